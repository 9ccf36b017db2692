// Binding of a SELECT: opens the FROM tables, resolves every select item, WHERE column and GROUP BY or
// ORDER BY column to a table column, builds the name map the result set answers names with, and enforces
// the rules on aggregates, GROUP BY, HAVING and ORDER BY. Execution never looks a name up again.
#include "query/SQLSelectBinding.h"

#include <cstring>

#include "base/Messages.h"
#include "parser/SQLSelectStatement.h"
#include "query/QueryConnection.h"
#include "query/SQLBooleanClauseTreeExecution.h"
#include "query/SQLSelectJoin.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

// Raises the parse error and yields false, so a caller can refuse and leave in one statement:
// `return refuse(...)`. In the binding functions here false means that an exception is pending.
bool refuse(Context context, Message message, const char* text) {
    raiseError(context, SQL_PARSE_EXCEPTION, message, text);
    return false;
}

// hash(a "." b) without building the text: the host hash is h = 31 h + c over the characters.
int32_t dottedHash(const char* a, const char* b) {
    // Unsigned arithmetic makes the overflow of long names wrap, as the host's 32-bit hash does.
    // For "a" and "b": 97, then 31 * 97 + 46 = 3053, then 31 * 3053 + 98 = 94741, the hash of
    // "a.b".
    uint32_t h = 0;
    for (const char* c = a; *c; c++) h = 31 * h + static_cast<uint8_t>(*c);
    h = 31 * h + '.';
    for (const char* c = b; *c; c++) h = 31 * h + static_cast<uint8_t>(*c);
    return static_cast<int32_t>(h);
}

// Column of `table` whose name hash is `hash`, or -1.
int32_t columnOf(Table* table, int32_t hash) {
    return vm.htGet32Inv(&table->nameToColumn, hash);
}

// Has to run before the other binding steps, which read entry->table without testing it. Stops at
// the first table that cannot be opened.
bool openFromTables(Context context, TCObject connection, SelectList* list) {
    for (int32_t i = list->tableCount - 1; i >= 0; i--) {
        FromEntry* entry = list->fromList[i];
        entry->table = getTable(context, tableSpaceOf(connection), entry->tableName);
        if (!entry->table) return false;
    }
    return true;
}

// SELECT *: one item per column of every FROM table, the row id left out.
bool expandStar(Context context, SelectList* list) {
    // Column 0 of a table is its row id, hence the minus one: tables with colCount 4 and 3 give 3
    // + 2 = 5 items. The limit is tested before the first item is created, so items is not written
    // past MAX_LIST_ENTRIES.
    int32_t total = 0;
    for (int32_t i = 0; i < list->tableCount; i++) total += list->fromList[i]->table->colCount - 1;
    if (total > MAX_LIST_ENTRIES) return refuse(context, Message::TOO_MANY_SELECT_FIELDS, "");
    Heap heap = list->heap;
    // k numbers the items across all tables while c starts again at 1 for each table.
    int32_t k = 0;
    for (int32_t i = 0; i < list->tableCount; i++) {
        FromEntry* entry = list->fromList[i];
        Table* table = entry->table;
        for (int32_t c = 1; c < table->colCount; c++, k++) {
            SelectItem* item = newSelectItem(heap);
            item->columnIndex = static_cast<uint8_t>(c);
            item->type = table->colTypes[c];
            item->size = table->colSizes[c];
            item->columnHash = item->nameHash = table->colNameHashes[c];
            item->name = item->columnName = table->colNames[c];
            item->table = table;
            item->tableIndex = static_cast<uint8_t>(i);
            item->qualifier = entry->tableName;
            list->items[k] = item;
            nameMapPut(list->nameMap, dottedHash(entry->tableName, table->colNames[c]), k, false);
            // Tables of a join may share a bare column name, so this key can turn up again with
            // another k. That is why it is put with a different flag than the dotted name above.
            nameMapPut(list->nameMap, item->columnHash, k, true);
        }
    }
    // Set last. An itemCount of 0 is what marks the statement as SELECT * in bindSelectItems.
    list->itemCount = static_cast<uint8_t>(total);
    return true;
}

// Finds the FROM entry and column of item i, filling the name map entries that the lookup decides.
bool findItemColumn(Context context, SelectList* list, SelectItem* item, int32_t i, int32_t* entryOut,
                    int32_t* columnOut) {
    NameMap* map = list->nameMap;
    int32_t found = -1, column = -1;
    // Without a qualifier the search goes on after a hit, because a second table with the same
    // column makes the name ambiguous: `k` is refused when both a and b have a column k.
    if (!item->qualifier) {
        for (int32_t e = list->tableCount - 1; e >= 0; e--) {
            int32_t c = columnOf(list->fromList[e]->table, item->columnHash);
            if (c < 0) continue;
            if (found >= 0) return refuse(context, Message::AMBIGUOUS_COLUMN, item->name);
            found = e;
            column = c;
        }
        if (found < 0) return refuse(context, Message::UNKNOWN_COLUMN, item->name);
        // Several keys lead to item i: the table name with the item's name, the item's name alone,
        // and the bare column name. When name and column name are the same text, the last two are
        // one key.
        nameMapPut(map, dottedHash(list->fromList[found]->tableName, item->name), i, false);
        nameMapPut(map, item->nameHash, i, false);
        nameMapPut(map, item->columnHash, i, false);
    } else {
        // With a qualifier only the FROM entry whose alias hash matches is asked for the column.
        // If it lacks the column, the item is refused even though another table may have it.
        int32_t qualifierHash = vm.hashCode(item->qualifier);
        for (int32_t e = list->tableCount - 1; e >= 0 && found < 0; e--)
            if (list->fromList[e]->aliasHash == qualifierHash) found = e;
        if (found >= 0) column = columnOf(list->fromList[found]->table, item->columnHash);
        if (found < 0 || column < 0) return refuse(context, Message::UNKNOWN_COLUMN, item->name);
        nameMapPut(map, item->nameHash, i, false);
        // Tells whether the item's name is just its dotted column text. With qualifier a and
        // column k, the name "a.k" adds the bare key "k"; a different name such as "x" adds "a.x"
        // instead.
        if (item->nameHash == dottedHash(item->qualifier, item->columnName))
            nameMapPut(map, item->columnHash, i, true);
        else
            nameMapPut(map, dottedHash(item->qualifier, item->name), i, false);
    }
    *entryOut = found;
    *columnOut = column;
    return true;
}

// Binds the column to the function's argument, not to the function item itself, then derives the
// item's result type and size where they depend on the argument. The caller must have set
// item->tableIndex before, since it is copied to the argument here.
bool bindFunctionItem(Context context, SelectItem* item, Table* table, int32_t column) {
    SelectItem* argument = item->argument;
    if (!argument) return true;
    argument->columnIndex = static_cast<uint8_t>(column);
    argument->type = table->colTypes[column];
    argument->size = table->colSizes[column];
    argument->table = table;
    argument->tableIndex = item->tableIndex;
    if (item->isDataFunction) {
        // A data function takes over its argument's size. The type follows the argument for ABS
        // alone; other functions keep the type the item came with.
        item->size = argument->size;
        if (item->function == FUNCTION_ABS) item->type = argument->type;
        if (!isDataFunctionAllowed(item->function, argument->type))
            return refuse(context, Message::FUNCTION_NOT_ALLOWED, dataFunctionName(item->function));
        return true;
    }
    bool summed = item->function == AGGREGATE_AVG || item->function == AGGREGATE_SUM;
    // Text and blobs have no sum: CHARS_NOCASE and BLOB are refused like CHARS.
    if (summed && (isTextType(argument->type) || argument->type == BLOB))
        return refuse(context, Message::FUNCTION_NOT_ALLOWED, aggregateFunctionName(item->function));
    // The largest or smallest value is one of the column's own values, so type and size are those
    // of the column. The other aggregates keep the type and size they came with.
    if (item->function == AGGREGATE_MAX || item->function == AGGREGATE_MIN) {
        item->type = argument->type;
        item->size = argument->size;
    }
    return true;
}

// An aggregate without an argument has no column to resolve, so bindSelectItems must sort it out
// before findItemColumn would refuse it as unknown.
bool isCountStar(const SelectItem* item) {
    return item->isAggregate && !item->argument;
}

// The same column of the same FROM entry (a.k and b.k of a join are different columns).
bool sameColumn(const SelectItem* a, const SelectItem* b) {
    return a->columnIndex == b->columnIndex && a->tableIndex == b->tableIndex;
}

// Validation with a GROUP BY list.
bool validateGrouped(Context context, SelectQuery* query) {
    SelectList* list = query->selectList;
    ColumnList* groupBy = query->groupBy;
    if (ColumnList* orderBy = query->orderBy) {
        // ORDER BY must repeat the GROUP BY columns in the same order: GROUP BY a, b with ORDER BY
        // b, a is refused. Comparing the counts first also keeps the loop from reading past the
        // end of the shorter list.
        bool same = orderBy->count == groupBy->count;
        for (int32_t i = 0; same && i < groupBy->count; i++)
            same = sameColumn(orderBy->columns[i], groupBy->columns[i]);
        if (!same) return refuse(context, Message::LISTS_MUST_MATCH, "");
    }
    for (int32_t i = list->itemCount - 1; i >= 0; i--) {
        SelectItem* item = list->items[i];
        // Aggregates are computed over the group and need no entry in GROUP BY. Any other item
        // must be a plain column that the list names, since otherwise its value could differ
        // within one group.
        if (item->isAggregate) continue;
        if (item->isDataFunction) return refuse(context, Message::VIRTUAL_IN_GROUP_BY, "");
        bool grouped = false;
        for (int32_t g = 0; !grouped && g < groupBy->count; g++)
            grouped = sameColumn(groupBy->columns[g], item);
        if (!grouped) return refuse(context, Message::NOT_IN_GROUP_BY, "");
    }
    WhereClause* having = query->having;
    // Without HAVING the start value -1 skips the loop.
    for (int32_t f = having ? having->fieldCount - 1 : -1; f >= 0; f--) {
        SelectItem* field = having->fields[f];
        // HAVING fields are matched with the names of the select items, not with table columns. In
        // `SELECT a, SUM(b) AS s ... GROUP BY a`, HAVING may use s; a is refused because it is not
        // an aggregate, and b because no item has that name.
        int32_t hash = vm.hashCode(field->name);
        const SelectItem* named = nullptr;
        for (int32_t i = 0; !named && i < list->itemCount; i++)
            if (list->items[i]->nameHash == hash) named = list->items[i];
        if (!named) return refuse(context, Message::HAVING_NOT_LISTED, field->name);
        if (!named->isAggregate) return refuse(context, Message::HAVING_NOT_AGGREGATE, field->name);
    }
    return true;
}

// Applies the rules that hold without GROUP BY, after handing grouped queries to validateGrouped.
// `SELECT a, MAX(b) FROM t` is refused here, as there is no single a to go with the maximum.
bool validateSelect(Context context, SelectQuery* query) {
    SelectList* list = query->selectList;
    if (query->groupBy) return validateGrouped(context, query);
    if (list->hasRealColumns && list->hasAggregates) return refuse(context, Message::MIXED_AGGREGATES, "");
    if (list->hasAggregates && query->orderBy) return refuse(context, Message::AGGREGATES_WITH_ORDER, "");
    return true;
}

// The alias part of a qualified list column (`alias.col`): length of the text before the dot, or -1.
int32_t qualifierLength(const char* name) {
    // The first dot counts: "t.price" gives 1, "price" gives -1.
    const char* dot = strchr(name, '.');
    return dot ? static_cast<int32_t>(dot - name) : -1;
}

}  // namespace

// An empty list stands for SELECT *. Otherwise the items are resolved in order, and the index i
// becomes the value stored in the name map.
bool bindSelectItems(Context context, SelectList* list) {
    if (list->itemCount == 0) return expandStar(context, list);
    for (int32_t i = 0; i < list->itemCount; i++) {
        SelectItem* item = list->items[i];
        if (isCountStar(item)) {
            // COUNT(*) gets its name map entry here because it skips findItemColumn, which adds
            // the entries of the other items.
            nameMapPut(list->nameMap, item->nameHash, i, false);
            continue;
        }
        int32_t entry, column;
        if (!findItemColumn(context, list, item, i, &entry, &column)) return false;
        FromEntry* from = list->fromList[entry];
        // Table and table index are set before the function branch because bindFunctionItem passes
        // item->tableIndex on to the argument.
        item->table = from->table;
        item->tableIndex = static_cast<uint8_t>(entry);
        nameMapPut(list->nameMap, item->nameHash, i, false);
        if (item->isFunction) {
            if (!bindFunctionItem(context, item, from->table, column)) return false;
            continue;
        }
        item->columnIndex = static_cast<uint8_t>(column);
        item->type = from->table->colTypes[column];
        item->size = from->table->colSizes[column];
        // Replaces the qualifier as written by the table's name. This has to wait until
        // findItemColumn has compared the written one with the FROM aliases.
        item->qualifier = from->tableName;
    }
    return true;
}

bool bindColumnList(Context context, ColumnList* list, FromEntry** fromList, int32_t tableCount) {
    for (int32_t k = list->count - 1; k >= 0; k--) {
        ListColumn* column = list->columns[k];
        // For "ab.k" this is 2, so the alias "ab" passes the test below while "a" fails on its
        // length. With -1 the test is skipped and each table is tried.
        int32_t qualified = qualifierLength(column->name);
        int32_t found = -1, index = -1;
        for (int32_t e = tableCount - 1; e >= 0 && found < 0; e--) {
            FromEntry* entry = fromList[e];
            // A qualifier names its FROM alias exactly, never by prefix.
            if (qualified >= 0 && (static_cast<int32_t>(strlen(entry->alias)) != qualified ||
                                   strncmp(column->name, entry->alias, static_cast<size_t>(qualified)) != 0))
                continue;
            int32_t c = columnOf(entry->table, column->columnHash);
            if (c < 0) continue;
            found = e;
            index = c;
        }
        if (found < 0) return refuse(context, Message::UNKNOWN_COLUMN, column->columnName);
        Table* table = fromList[found]->table;
        column->table = table;
        column->tableIndex = static_cast<uint8_t>(found);
        column->columnIndex = static_cast<uint8_t>(index);
        column->type = table->colTypes[index];
        column->size = table->colSizes[index];
        // A blob column can be neither grouped nor sorted by.
        if (column->type == BLOB) return refuse(context, Message::BLOB_IN_LIST, "");
    }
    return true;
}

// A column that the table does not have is skipped and keeps its earlier binding. The tableIndex
// and size fields are left as they were for the others too.
void bindColumnListToTable(ColumnList* list, Table* table) {
    for (int32_t k = 0; k < list->count; k++) {
        ListColumn* column = list->columns[k];
        int32_t index = columnOf(table, column->columnHash);
        if (index < 0) continue;
        column->columnIndex = static_cast<uint8_t>(index);
        column->type = table->colTypes[index];
        column->table = table;
    }
}

// The order matters: tables are opened first because the other steps look columns up in them, and
// validation comes last because it compares the table and column indexes that bindColumnList and
// bindSelectItems fill in. HAVING is not bound to tables; validateGrouped checks it by name.
bool bindSelect(Context context, TCObject connection, SelectQuery* query) {
    SelectList* list = query->selectList;
    if (!openFromTables(context, connection, list) || !bindSelectItems(context, list)) return false;
    if (query->where && !bindToTables(context, query->where, list->fromList, list->tableCount, list->heap))
        return false;
    if (query->groupBy && !bindColumnList(context, query->groupBy, list->fromList, list->tableCount))
        return false;
    if (query->orderBy && !bindColumnList(context, query->orderBy, list->fromList, list->tableCount))
        return false;
    orderJoinTables(query);
    return validateSelect(context, query);
}

}  // namespace vendrake::engine
