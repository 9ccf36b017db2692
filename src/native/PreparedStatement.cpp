// Preparing a statement: the connection's cache by SQL text, parsing and binding into the statement's own
// heap, the parameter records, and closing.
#include "PreparedStatement.h"

#include <cstring>
#include <mutex>

#include "Vendrake.h"
#include "VendrakeLog.h"
#include "VendrakeStatements.h"
#include "base/Messages.h"
#include "parser/SQLBooleanClauseTree.h"
#include "parser/VendrakeParser.h"
#include "query/SQLDeleteStatement.h"
#include "query/SQLInsertStatement.h"
#include "query/SQLSelectBinding.h"
#include "query/SQLUpdateStatement.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

// Width of the text window announcedKind searches. The longest keyword has six letters, so one
// still matches with up to two other characters before it, as in "(select ".
constexpr int32_t KIND_TEXT_CHARS = 8;
constexpr int64_t STATEMENT_LOG_LEVEL = 16;
constexpr int32_t ANNOUNCED_PARSED = -2;   // a text that is parsed and bound: the parse tells its kind
constexpr int32_t ANNOUNCED_NOTHING = -1;  // an empty text

// Leaves the exception pending and returns normally, so each caller has to return its own failure
// value afterwards.
void raiseOutOfMemory(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
}

// A count of 0 still allocates one element, so a statement without parameters gets real arrays.
// The result is not checked here; parseAndBind turns HeapOutOfMemory into a pending exception.
template <typename T>
T* heapArray(Heap heap, int32_t count) {
    return static_cast<T*>(vm.heapAlloc(heap, sizeof(T) * static_cast<size_t>(count > 0 ? count : 1)));
}

// ---------------------------------------------------------------------------------------------------------
// The connection's cache: SQL hash -> first statement, the others of that hash chained through their records.

int32_t sqlHash(TCObject sql) {
    // The hash only selects a chain. Different texts can share one, so cachedStatement also
    // compares the texts themselves.
    return vm.JCharPHashCode(stringChars(sql), stringLength(sql));
}

bool sameText(TCObject a, TCObject b) {
    return vm.JCharPEqualsJCharP(stringChars(a), stringChars(b), stringLength(a), stringLength(b));
}

TCObject cachedStatement(TCObject connection, TCObject sql) {
    auto* first = static_cast<TCObject>(vm.htGetPtr(connPreparedStatements(connection), sqlHash(sql)));
    for (TCObject s = first; s; s = preparedRecord(s)->nextSameHash)
        if (!preparedIsClosed(s) && sameText(preparedSql(s), sql)) return s;
    return nullptr;
}

// Puts the statement at the head of its hash's chain: with A cached, adding B gives B -> A. The
// link is set before the map entry is replaced, so the older statements stay reachable through the
// new head.
bool cacheStatement(TCObject connection, TCObject statement) {
    HashTable* cache = connPreparedStatements(connection);
    int32_t hash = sqlHash(preparedSql(statement));
    preparedRecord(statement)->nextSameHash = static_cast<TCObject>(vm.htGetPtr(cache, hash));
    return vm.htPutPtr(cache, hash, statement);
}

// Unlinks the statement from its hash's chain. It reads the SQL text and the record's
// nextSameHash, so it must run before the record is freed.
void uncacheStatement(TCObject statement) {
    TCObject connection = preparedConnection(statement);
    HashTable* cache = connection ? connPreparedStatements(connection) : nullptr;
    if (!cache) return;
    int32_t hash = sqlHash(preparedSql(statement));
    auto* first = static_cast<TCObject>(vm.htGetPtr(cache, hash));
    TCObject next = preparedRecord(statement)->nextSameHash;
    if (first == statement) {
        if (next)
            vm.htPutPtr(cache, hash, next);  // replaces the entry in place: cannot fail
        else
            vm.htRemove(cache, hash);
        return;
    }
    // Not the head, so find the predecessor and bypass the statement: removing B from A -> B -> C
    // leaves A -> C. A statement that is not in the chain changes nothing.
    for (TCObject s = first; s; s = preparedRecord(s)->nextSameHash)
        if (preparedRecord(s)->nextSameHash == statement) {
            preparedRecord(s)->nextSameHash = next;
            return;
        }
}

// ---------------------------------------------------------------------------------------------------------
// Parsing and binding

// The kind the first eight characters after the leading spaces announce.
int32_t announcedKind(TCObject sql) {
    const JChar* text = stringChars(sql);
    int32_t length = stringLength(sql), start = 0;
    while (start < length && text[start] == u' ') start++;
    // Only spaces are skipped above, so this covers both an empty text and one made of spaces;
    // prepareStatement reports it as a syntax error. A leading tab or line break is not skipped
    // and takes up a place in the window.
    if (start == length) return ANNOUNCED_NOTHING;
    // The extra zeroed element keeps the text terminated for strstr, even when all eight places
    // are filled.
    char head[KIND_TEXT_CHARS + 1] = {};
    for (int32_t i = 0; i < KIND_TEXT_CHARS && start + i < length; i++) {
        JChar c = text[start + i];
        // Without the range test the cast could turn a wide character into a letter: U+0163 would
        // be cut to 0x63, which is 'c'.
        head[i] = static_cast<char>(c < 256 ? c : '?');
    }
    vm.CharPToLower(head);
    // The word may stand anywhere in the window, and "create" is tested before the parsed kinds.
    // "drop table t" gives the window "drop tab", matches nothing and becomes PREPARED_OTHER
    // without being parsed.
    if (strstr(head, "create")) return PREPARED_CREATE;
    for (const char* word : {"delete", "insert", "select", "update"})
        if (strstr(head, word)) return ANNOUNCED_PARSED;
    return PREPARED_OTHER;
}

// A null table counts as success. A refused registration is reported as out of memory, and the
// caller only has to pass the failure on.
bool addUser(Context context, Table* table, TCObject statement) {
    if (!table || addPreparedUser(table, statement)) return true;
    raiseOutOfMemory(context);
    return false;
}

// Condition parameters of a clause, appended to the record's list of condition parameter types.
void noteConditionParameters(PreparedRecord* record, const WhereClause* clause, int32_t first) {
    // `first` is where the clause's parameters begin in the list: with two WHERE parameters, the
    // first HAVING parameter goes to entry 2. A null clause adds nothing.
    for (int32_t i = 0; clause && i < clause->paramCount; i++)
        record->conditionTypes[first + i] = clause->params[i]->valueType;
}

// Without a WHERE clause the count is 0, which makes HAVING parameters start at entry 0 in
// makeParameterArrays.
void keepWhere(PreparedRecord* record, WhereClause* where) {
    record->where = where;
    record->whereMaster = where ? where->root : nullptr;
    record->whereCount = where ? where->paramCount : 0;
}

// The per-parameter arrays of set parameters; `nulls` are the marks of binding, copied into the statement's
// own array so that another statement on the table cannot change them.
void makeSetParameters(PreparedRecord* record, Table* table, FieldValue** values, const uint8_t* paramColumns,
                       int32_t count, const uint8_t* nulls) {
    Heap heap = record->heap;
    record->setTable = table;
    // The values array is shared with the bound statement, not copied, so a value stored through
    // the record is what the statement sees.
    record->values = values;
    record->setCount = count;
    record->paramColumns = heapArray<uint8_t>(heap, count);
    memcpy(record->paramColumns, paramColumns, static_cast<size_t>(count));
    record->filled = heapArray<uint8_t>(heap, count);
    record->fromText = heapArray<uint8_t>(heap, count);
    // Sized and indexed by column, unlike the arrays above, which have one entry per parameter.
    record->explicitNulls = heapArray<uint8_t>(heap, table->colCount);
    memcpy(record->explicitNulls, nulls, table->colCount);
    for (int32_t n = 0; n < count; n++) {
        // Goes from parameter to column: with paramColumns {1, 3}, parameter 1 resets values[3].
        // Columns without a `?` keep the values that binding gave them.
        FieldValue* value = values[paramColumns[n]];
        *value = FieldValue{};
        value->setNull(true);
    }
}

bool bindPreparedInsert(Context context, TCObject connection, ParserState* state, PreparedRecord* record) {
    InsertStatement* insert = bindInsert(context, connection, state);
    if (!insert || !checkInsert(context, insert)) return false;
    record->insert = insert;
    makeSetParameters(record, insert->table, insert->values, insert->paramColumns, insert->paramCount,
                      insert->explicitNulls);
    // From here on the statement and the record share these arrays, so a mark made through one is
    // seen through the other. This must follow makeSetParameters, which still copies from the
    // marks of binding.
    insert->explicitNulls = record->explicitNulls;
    insert->filled = record->filled;
    return true;
}

bool bindPreparedUpdate(Context context, TCObject connection, ParserState* state, PreparedRecord* record) {
    UpdateStatement* update = bindUpdate(context, connection, state, true);
    if (!update || !checkUpdate(context, update)) return false;
    record->update = update;
    makeSetParameters(record, update->tableEntry->table, update->values, update->paramColumns,
                      update->paramCount, update->explicitNulls);
    update->explicitNulls = record->explicitNulls;
    update->filled = record->filled;
    // WHERE parameters are numbered after the SET ones. For "update t set a = ?, b = ? where c =
    // ?" setCount is 2 and whereCount is 1, so parameter 2 is the condition.
    keepWhere(record, update->where);
    return true;
}

bool bindPreparedDelete(Context context, TCObject connection, ParserState* state, PreparedRecord* record) {
    DeleteStatement* remove = makeDelete(state, true);
    if (!bindDelete(context, connection, remove)) return false;
    record->remove = remove;
    // DELETE has condition parameters only, so makeSetParameters is not called.
    keepWhere(record, remove->where);
    return true;
}

// Keeps each column's index as it stands after binding, so a later change to columnIndex does not
// affect the saved value. A query without the list is left alone.
void saveListIndexes(ColumnList* list, Heap heap) {
    if (!list) return;
    list->savedIndexes = heapArray<uint8_t>(heap, list->count);
    for (int32_t i = 0; i < list->count; i++) list->savedIndexes[i] = list->columns[i]->columnIndex;
}

// Copies a clause's field and parameter arrays into the statement heap (they may belong to the parse).
void ownClauseArrays(WhereClause* clause, Heap heap) {
    if (!clause) return;
    // Copies the full fixed capacity, not just the entries in use, so the source arrays must be
    // that long. Only the pointers are copied; the items and nodes they point to stay shared.
    auto* fields = heapArray<SelectItem*>(heap, MAX_CLAUSE_FIELDS);
    memcpy(fields, clause->fields, sizeof(SelectItem*) * MAX_CLAUSE_FIELDS);
    clause->fields = fields;
    auto* params = heapArray<ExprNode*>(heap, MAX_CLAUSE_PARAMS);
    memcpy(params, clause->params, sizeof(ExprNode*) * MAX_CLAUSE_PARAMS);
    clause->params = params;
}

bool bindPreparedSelect(Context context, TCObject connection, ParserState* state, PreparedRecord* record) {
    // The clause arrays are replaced before bindSelect, so binding already works on the
    // statement's own copies. The list indexes can be saved only after it.
    SelectQuery* query = newSelectQueryFromParse(state, record->heap);
    ownClauseArrays(query->where, record->heap);
    ownClauseArrays(query->having, record->heap);
    if (!bindSelect(context, connection, query)) return false;
    saveListIndexes(query->groupBy, record->heap);
    saveListIndexes(query->orderBy, record->heap);
    query->selectList->ownedByPrepared = true;
    record->select = query;
    keepWhere(record, query->where);
    record->having = query->having;
    record->havingMaster = query->having ? query->having->root : nullptr;
    return true;
}

// Parses and binds the text into the record's heap; the parse's kind becomes the statement's type.
bool bindParsed(Context context, TCObject connection, ParserState* state, PreparedRecord* record) {
    // The parsed kind replaces the provisional ANNOUNCED_PARSED. Each binder stores its statement
    // in the record only after binding has succeeded, so after a failure usedTables does not meet
    // a half-bound one.
    switch (state->kind) {
        case COMMAND_SELECT:
            record->type = PREPARED_SELECT;
            return bindPreparedSelect(context, connection, state, record);
        case COMMAND_INSERT:
            record->type = PREPARED_INSERT;
            return bindPreparedInsert(context, connection, state, record);
        case COMMAND_UPDATE:
            record->type = PREPARED_UPDATE;
            return bindPreparedUpdate(context, connection, state, record);
        case COMMAND_DELETE:
            record->type = PREPARED_DELETE;
            return bindPreparedDelete(context, connection, state, record);
        default:
            record->type = PREPARED_OTHER;
            return true;
    }
}

// The tables the statement uses, as bound.
int32_t usedTables(const PreparedRecord* record, Table** tables, int32_t capacity) {
    // Reads the bound statement, so it works only while the record's heap exists. A table named
    // twice in a FROM list is returned twice.
    int32_t count = 0;
    if (record->insert) tables[count++] = record->insert->table;
    if (record->update) tables[count++] = record->update->tableEntry->table;
    if (record->remove) tables[count++] = record->remove->tableEntry->table;
    if (record->select)
        for (int32_t i = 0; i < record->select->selectList->tableCount && count < capacity; i++)
            tables[count++] = record->select->selectList->fromList[i]->table;
    return count;
}

bool registerUsers(Context context, TCObject statement, PreparedRecord* record) {
    Table* tables[MAX_LIST_ENTRIES];
    int32_t count = usedTables(record, tables, MAX_LIST_ENTRIES);
    // A failure part-way leaves the earlier registrations in place; closing the statement removes
    // them through releaseUsers.
    for (int32_t i = 0; i < count; i++)
        if (!addUser(context, tables[i], statement)) return false;
    return true;
}

// The per-parameter arrays every bound kind shares.
void makeParameterArrays(PreparedRecord* record) {
    // Needs the counts set by binding. A SELECT with two WHERE parameters and one HAVING parameter
    // gets conditionCount 3, types at 0 to 2 and three buffers.
    int32_t having = record->having ? record->having->paramCount : 0;
    record->conditionCount = record->whereCount + having;
    record->conditionTypes = heapArray<int8_t>(record->heap, record->conditionCount);
    noteConditionParameters(record, record->where, 0);
    noteConditionParameters(record, record->having, record->whereCount);
    // Set parameters come first, then condition parameters. freeRecord walks the array by the same
    // sum.
    record->buffers = heapArray<ParameterBuffer>(record->heap, record->setCount + record->conditionCount);
}

// Steps 7 and the parameter arrays: true with the record filled (kind 0 when the parse was of another
// kind), false with an exception pending. The record's heap stays with the record either way.
bool parseAndBind(Context context, TCObject connection, TCObject statement, TCObject sql,
                  PreparedRecord* record) {
    Heap heap = vm.privateHeapCreate();
    if (!heap || vm.privateHeapSetJump(heap) != 0) {
        if (heap) vm.heapDestroyPrivate(heap);
        raiseOutOfMemory(context);
        return false;
    }
    // The record owns the heap from here, so the failure returns below do not destroy it;
    // closePrepared does that through freeRecord.
    record->heap = heap;
    try {
        ParserState* state = parseStatement(context, stringChars(sql), stringLength(sql), true, heap);
        if (!state || !bindParsed(context, connection, state, record)) return false;
        if (record->type == PREPARED_OTHER) {
            vm.heapDestroyPrivate(heap);  // a parse of another kind keeps nothing
            // Keeps freeRecord from destroying the heap a second time, and tells
            // newPreparedStatement that there are no parameter texts to create.
            record->heap = nullptr;
            return true;
        }
        // Registration comes last, once the statement is bound and its parameter arrays exist.
        makeParameterArrays(record);
        return registerUsers(context, statement, record);
    } catch (const HeapOutOfMemory&) {
        raiseOutOfMemory(context);
        return false;
    }
}

// Counts every question mark, including those inside quoted texts, so the result can exceed the
// number of bound parameters: "insert into t values ('?', ?)" gives 2.
int32_t countQuestionMarks(TCObject sql) {
    int32_t count = 0;
    for (int32_t i = 0; i < stringLength(sql); i++) count += stringChars(sql)[i] == u'?';
    return count;
}

bool logPreparation(Context context, TCObject sql) {
    if (!loggingOn()) return true;
    std::lock_guard<std::recursive_mutex> guard(logLock);
    // loggingOn was asked before the lock was taken, so the logger may be gone by now; that is not
    // an error.
    TCObject logger = currentLogger();
    if (!logger) return true;
    static const JChar prefix[] = u"prepareStatement ";
    // The array includes its terminator: 18 elements, less 1, leaves 17 characters to copy.
    int32_t prefixLength = static_cast<int32_t>(sizeof prefix / sizeof(JChar)) - 1;
    TCObject line = vm.createStringObjectWithLen(context, prefixLength + stringLength(sql));
    if (!line) return false;
    memcpy(stringChars(line), prefix, sizeof(JChar) * prefixLength);
    memcpy(stringChars(line) + prefixLength, stringChars(sql), sizeof(JChar) * stringLength(sql));
    const int64_t args[3] = {STATEMENT_LOG_LEVEL, reinterpret_cast<int64_t>(line), 0};
    vm.executeMethod(context, logger, "log", args, 3);
    // The line is unpinned only after the call, so it stays alive while the logger uses it.
    vm.setObjectLock(line, 0);
    // An exception thrown by the logger makes the whole preparation fail.
    return context->pendingException == nullptr;
}

// Steps 4 to 10 for a text not in the cache; the pinned statement or null.
TCObject newPreparedStatement(Context context, TCObject connection, TCObject sql, int32_t announced) {
    TCObject statement = vm.createObject(context, managed::PREPARED_STATEMENT_CLASS);
    if (!statement) return nullptr;
    preparedConnection(statement) = connection;
    preparedSql(statement) = sql;
    auto* record = static_cast<PreparedRecord*>(vm.privateXmalloc(sizeof(PreparedRecord)));
    preparedRecord(statement) = record;
    bool ok = record != nullptr;
    if (!ok) raiseOutOfMemory(context);
    // For texts that are not parsed this is already the final type; otherwise bindParsed
    // overwrites it.
    if (ok) record->type = announced;
    if (ok && announced == ANNOUNCED_PARSED) ok = parseAndBind(context, connection, statement, sql, record);
    if (ok) {
        preparedType(statement) = record->type;
        int32_t marks = countQuestionMarks(sql);
        preparedParamObjects(statement) = vm.createArrayObject(context, "[java.lang.Object", marks);
        ok = preparedParamObjects(statement) != nullptr;
        if (ok) vm.setObjectLock(preparedParamObjects(statement), 0);  // reached through the statement
        if (ok && record->heap && loggingOn()) ok = createParameterTexts(statement, marks);
        // Caching is the last step that can fail, so an incomplete statement is never found by a
        // later prepareStatement. This is also why the cleanup below closes without uncaching.
        if (ok && !cacheStatement(connection, statement)) ok = false;
        // Some of these steps fail without raising anything, and a null result must always come
        // with a pending exception.
        if (!ok && !context->pendingException) raiseOutOfMemory(context);
    }
    if (ok) return statement;
    closePrepared(context, statement, false);
    return nullptr;
}

void releaseUsers(TCObject statement, PreparedRecord* record) {
    Table* tables[MAX_LIST_ENTRIES];
    int32_t count = usedTables(record, tables, MAX_LIST_ENTRIES);
    for (int32_t i = 0; i < count; i++)
        if (tables[i]) removePreparedUser(tables[i], statement);
}

void freeRecord(TCObject statement, PreparedRecord* record) {
    if (!record) return;
    // Must precede the heap's destruction, because the list of tables is read from the bound
    // statement inside that heap.
    releaseUsers(statement, record);
    int32_t parameters = record->setCount + record->conditionCount;
    // The buffer array lives in the statement's heap but its data comes from the plain allocator,
    // so the data is freed first. The array is null when preparation stopped before
    // makeParameterArrays.
    for (int32_t i = 0; record->buffers && i < parameters; i++) vm.privateXfree(record->buffers[i].data);
    if (record->heap) vm.heapDestroyPrivate(record->heap);
    if (record->executionHeap) vm.heapDestroyPrivate(record->executionHeap);
    vm.privateXfree(record);
}

}  // namespace

// Also uncaches, so the next preparation of the same text parses and binds it again. The statement
// leaves the table's list of users during this call, which a caller walking that list must allow
// for.
void releasePreparedFromTable(Context context, TCObject statement) {
    closePrepared(context, statement, true);
}

TCObject prepareStatement(Context context, TCObject connection, TCObject sql) {
    // Logged before the cache lookup, so a repeated preparation is logged too.
    if (!logPreparation(context, sql)) return nullptr;
    if (TCObject cached = cachedStatement(connection, sql)) {
        // The cached object is shared: preparing the same text again discards values set earlier
        // but not yet executed.
        clearPreparedParameters(cached);
        return cached;
    }
    int32_t announced = announcedKind(sql);
    if (announced == ANNOUNCED_NOTHING) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::SYNTAX_ERROR);
        return nullptr;
    }
    return newPreparedStatement(context, connection, sql, announced);
}

void closePrepared(Context context, TCObject statement, bool uncache) {
    (void)context;
    if (preparedIsClosed(statement)) return;
    // Comes first because it needs the record that freeRecord releases below.
    if (uncache) uncacheStatement(statement);
    freeParameterTexts(statement);
    freeRecord(statement, preparedRecord(statement));
    preparedRecord(statement) = nullptr;
    preparedIsClosed(statement) = 1;
    // Unpinned last, since the lines above still use the object.
    vm.setObjectLock(statement, 0);
}

void closeCachedStatement(Context context, void* statement) {
    for (auto s = static_cast<TCObject>(statement); s;) {
        // The link is read before closing, because closePrepared frees the record that holds it.
        PreparedRecord* record = preparedRecord(s);
        TCObject next = record ? record->nextSameHash : nullptr;
        closePrepared(context, s, false);
        s = next;
    }
}

bool checkPreparedOpen(Context context, TCObject statement) {
    TCObject connection = preparedConnection(statement);
    // Tested before the statement's own state: closing a connection also closes its cached
    // statements, and the caller is then told about the connection.
    if (connection && connIsClosed(connection)) {
        raiseError(context, ILLEGAL_STATE_EXCEPTION, Message::CONNECTION_CLOSED);
        return false;
    }
    if (!preparedIsClosed(statement)) return true;
    raiseError(context, ILLEGAL_STATE_EXCEPTION, Message::PREPARED_STATEMENT_CLOSED);
    return false;
}

}  // namespace vendrake::engine
