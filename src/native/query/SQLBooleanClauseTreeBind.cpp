// Binding of a clause's column occurrences to the tables of its statement, the parameter check before a
// run, and the per-row entry point used by the walks over the rows.
#include "base/Messages.h"
#include "query/SQLBooleanClauseTreeInternal.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

// A null table gives a negative column just as an unknown name does, so callers need one test for
// both.
int32_t columnOfTable(Table* table, int32_t hash) {
    return table ? vm.htGet32Inv(&table->nameToColumn, hash) : -1;
}

// Ties an occurrence (and, for a data function, its argument) to column `column` of `table`, which stands
// at FROM position `position`.
void bindOccurrence(SelectItem* entry, Table* table, int32_t column, int32_t position) {
    SelectItem* target = const_cast<SelectItem*>(columnRecord(entry));
    // For a plain column both elements are the same record and the second pass rewrites the same
    // values; for a data function the argument and the function entry must agree on table and
    // column.
    SelectItem* records[2] = {target, entry};
    for (SelectItem* record : records) {
        record->table = table;
        record->tableIndex = static_cast<uint8_t>(position);
        record->columnIndex = static_cast<uint8_t>(column);
        record->size = table->colSizes[column];
    }
    target->type = table->colTypes[column];
    // The result of ABS has its argument's type, known only now that the column is found. Other
    // functions keep the type they already had.
    if (entry != target && entry->function == FUNCTION_ABS) entry->type = target->type;
}

bool unknownColumn(Context context, const SelectItem* entry) {
    raiseError(context, SQL_PARSE_EXCEPTION, Message::UNKNOWN_COLUMN, entry->name ? entry->name : "");
    return false;
}

bool makeRowSources(WhereClause* clause, int32_t count, Heap heap) {
    clause->rowSourceCount = static_cast<uint8_t>(count);
    // Only the array is made here, one slot per table; setClauseRow fills the slots as rows are
    // read.
    clause->rowSources =
        static_cast<const uint8_t**>(vm.heapAlloc(heap, static_cast<size_t>(count) * sizeof(uint8_t*)));
    return clause->rowSources != nullptr;
}

bool finishBinding(Context context, WhereClause* clause, int32_t tableCount, Heap heap) {
    if (!makeRowSources(clause, tableCount, heap)) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    // Runs last, once every occurrence has its table, column and type.
    return prepareTree(context, clause, heap);
}

// The FROM position of a qualified occurrence: the last entry whose alias hash is the qualifier's.
int32_t entryOfQualifier(const SelectItem* entry, FromEntry** fromList, int32_t count) {
    int32_t hash = vm.hashCode(entry->qualifier);
    for (int32_t i = count - 1; i >= 0; i--)
        if (fromList[i]->aliasHash == hash) return i;
    return -1;
}

bool bindToFromList(Context context, SelectItem* entry, FromEntry** fromList, int32_t count) {
    if (entry->qualifier) {
        int32_t position = entryOfQualifier(entry, fromList, count);
        Table* table = position >= 0 ? fromList[position]->table : nullptr;
        int32_t column = columnOfTable(table, entry->columnHash);
        // Covers both an unmatched qualifier (position -1, null table) and a matched table without
        // the column.
        if (column < 0) return unknownColumn(context, entry);
        bindOccurrence(entry, table, column, position);
        return true;
    }
    // An unqualified name must match exactly one table, so the scan goes on after a match. With
    // the column in tables 0 and 2, found becomes 0, and the match at i = 2 raises the ambiguity
    // error before anything is bound.
    int32_t found = -1, foundColumn = -1;
    for (int32_t i = 0; i < count; i++) {
        int32_t column = columnOfTable(fromList[i]->table, entry->columnHash);
        if (column < 0) continue;
        if (found >= 0) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::AMBIGUOUS_COLUMN,
                       entry->name ? entry->name : "");
            return false;
        }
        found = i;
        foundColumn = column;
    }
    if (found < 0) return unknownColumn(context, entry);
    bindOccurrence(entry, fromList[found]->table, foundColumn, found);
    return true;
}

}  // namespace

bool bindToTable(Context context, WhereClause* clause, FromEntry* entry, Heap heap) {
    Table* table = entry->table;
    for (int32_t i = clause->fieldCount - 1; i >= 0; i--) {
        SelectItem* occurrence = clause->fields[i];
        // A qualifier has to match the entry's alias hash even though there is only one table to
        // choose from.
        if (occurrence->qualifier && vm.hashCode(occurrence->qualifier) != entry->aliasHash)
            return unknownColumn(context, occurrence);
        int32_t column = columnOfTable(table, occurrence->columnHash);
        if (column < 0) return unknownColumn(context, occurrence);
        bindOccurrence(occurrence, table, column, 0);
    }
    return finishBinding(context, clause, 1, heap);
}

bool bindToTables(Context context, WhereClause* clause, FromEntry** fromList, int32_t count, Heap heap) {
    for (int32_t i = clause->fieldCount - 1; i >= 0; i--)
        if (!bindToFromList(context, clause->fields[i], fromList, count)) return false;
    // An empty FROM list still gets one row slot, so the allocation is never for zero bytes.
    return finishBinding(context, clause, count > 0 ? count : 1, heap);
}

bool bindToResultTable(Context context, WhereClause* clause, Table* table, Heap heap) {
    for (int32_t i = clause->fieldCount - 1; i >= 0; i--) {
        SelectItem* occurrence = clause->fields[i];
        // The item's own name is tried before the underlying column's, so a result column named by
        // an alias wins over one that merely shares the source column's name. Qualifiers are not
        // looked at here.
        int32_t column = columnOfTable(table, occurrence->nameHash);
        if (column < 0) column = columnOfTable(table, occurrence->columnHash);
        if (column < 0) return unknownColumn(context, occurrence);
        bindOccurrence(occurrence, table, column, 0);
    }
    return finishBinding(context, clause, 1, heap);
}

bool checkParametersSet(Context context, const WhereClause* clause) {
    // Runs from the last parameter down, so the error reports the highest unset index, counted
    // from 0: with 0 and 2 unset, it names 2.
    for (int32_t i = clause->paramCount - 1; i >= 0; i--) {
        if (clause->params[i]->isDefined) continue;
        raiseError(context, DRIVER_EXCEPTION, Message::PARAMETER_NOT_SET, i);
        return false;
    }
    return true;
}

int32_t evaluateForRow(Context context, WhereClause* clause, QueryCursor* cursor, Heap heap) {
    (void)heap;  // every buffer was allocated when the tree was bound
    clause->cursor = cursor;
    // A clause with no tree left has nothing to reject a row with, so every row passes with 1.
    return clause->root ? evaluateTree(context, clause->root) : 1;
}

// Stores the pointer, not the bytes, so the buffer must stay valid while the clause is evaluated
// on that row. Positions outside the bound tables are ignored.
void setClauseRow(WhereClause* clause, int32_t position, const uint8_t* rowBytes) {
    if (clause->rowSources && position >= 0 && position < clause->rowSourceCount)
        clause->rowSources[position] = rowBytes;
}

// Moves a bound clause to a new table order; newPositionOf is indexed by the old position and
// needs an entry for each one the clause uses.
void renumberClauseTables(WhereClause* clause, const uint8_t* newPositionOf) {
    for (int32_t i = 0; i < clause->fieldCount; i++) {
        SelectItem* entry = clause->fields[i];
        SelectItem* target = const_cast<SelectItem*>(columnRecord(entry));
        // Looked up once before either record is written, because entry and target may be the same
        // record. With the map {1, 0}, a second lookup would turn 0 into 1 and then back into 0.
        uint8_t position = newPositionOf[target->tableIndex];
        target->tableIndex = entry->tableIndex = position;
    }
    // The stored pointers were filed under the old positions, so each row must be set again before
    // the next evaluation.
    for (int32_t i = 0; i < clause->rowSourceCount; i++) clause->rowSources[i] = nullptr;
}

}  // namespace vendrake::engine
