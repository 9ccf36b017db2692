// The statement frame and the dispatch of parse results: every SQL text gets a scratch heap armed for
// recovery, is parsed into the calling context's parser state and handed to the executor of its kind.
#include "VendrakeStatements.h"

#include <mutex>

#include "NativeMethods.h"
#include "Vendrake.h"
#include "base/Messages.h"
#include "parser/VendrakeParser.h"
#include "query/DataDefinition.h"
#include "query/QuerySizeCache.h"
#include "query/SQLDeleteStatement.h"
#include "query/SQLInsertStatement.h"
#include "query/SQLSelectEntry.h"
#include "query/SQLUpdateStatement.h"

namespace vendrake::engine {

namespace {
constexpr int32_t UPDATE_FAILED = -1;

void raiseOutOfMemory(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
}

// Runs one statement: creates and arms its heap, parses `sql` and calls `dispatch(state, heap, keepHeap)`.
// The heap is destroyed afterwards unless the dispatch set *keepHeap (a result set took it over). An
// exhausted heap anywhere below ends in "java.lang.OutOfMemoryError" with the heap destroyed; parserLock
// is held by parseStatement alone and released by its own scope, so it is free again here.
template <typename Result, typename Dispatch>
Result runStatement(Context context, const JChar* sql, int32_t length, bool wantAliasMap, Result failure,
                    Dispatch dispatch) {
    Heap heap = vm.privateHeapCreate();
    if (!heap || vm.privateHeapSetJump(heap) != 0) {
        raiseOutOfMemory(context);
        if (heap) vm.heapDestroyPrivate(heap);
        return failure;
    }
    Result result = failure;
    bool keepHeap = false;
    try {
        ParserState* state = parseStatement(context, sql, length, wantAliasMap, heap);
        if (state) result = dispatch(state, heap, &keepHeap);
    } catch (const HeapOutOfMemory&) {
        raiseOutOfMemory(context);
        result = failure;
        keepHeap = false;
    }
    if (!keepHeap) vm.heapDestroyPrivate(heap);
    return result;
}

int32_t insertFromParse(Context context, TCObject connection, ParserState* state) {
    InsertStatement* insert = bindInsert(context, connection, state);
    if (!insert || !checkInsert(context, insert)) return UPDATE_FAILED;
    if (insert->paramCount > 0) {  // a `?` has no value outside a prepared statement, as in UPDATE
        raiseError(context, DRIVER_EXCEPTION, Message::PARAMETER_NOT_SET, 0);
        return UPDATE_FAILED;
    }
    int32_t written = executeInsert(context, insert);
    return written > 0 ? written : UPDATE_FAILED;
}

int32_t dispatchUpdate(Context context, TCObject connection, ParserState* state, Heap heap) {
    switch (state->kind) {
        case COMMAND_DROP_TABLE:
            return dropTableFromParse(context, connection, state) ? 0 : UPDATE_FAILED;
        case COMMAND_DROP_INDEX:
            return dropIndexFromParse(context, connection, state);
        case COMMAND_DROP_PRIMARY_KEY:
        case COMMAND_ADD_PRIMARY_KEY:
        case COMMAND_RENAME_TABLE:
        case COMMAND_RENAME_COLUMN:
            return alterTableFromParse(context, connection, state) ? 0 : UPDATE_FAILED;
        case COMMAND_INSERT:
            return insertFromParse(context, connection, state);
        case COMMAND_UPDATE:
            return runUpdateStatement(context, connection, state, heap);
        case COMMAND_DELETE:
            return runDeleteStatement(context, connection, state, heap);
        default:  // CREATE TABLE, CREATE INDEX and SELECT change nothing here and raise nothing
            return UPDATE_FAILED;
    }
}

// Frees a result set that cannot be handed out, with everything it owns.
void discardResultSet(Context context, TCObject resultSet) {
    TCObject args[1] = {resultSet};
    NativeParams close{};
    close.objArgs = args;
    close.context = context;
    vRS_close(&close);
    vm.setObjectLock(resultSet, 0);
}

TCObject queryFromParse(Context context, TCObject connection, ParserState* state, Heap heap, bool* keepHeap) {
    int32_t queryHash = state->selectList.queryHash;
    TCObject resultSet = selectFromParse(context, connection, state, heap);
    if (!resultSet) return nullptr;
    *keepHeap = true;  // the result set owns the heap now, whatever happens below
    return rememberResultSizes(context, resultSet, queryHash) ? resultSet : nullptr;
}

}  // namespace

bool rememberResultSizes(Context context, TCObject resultSet, int32_t queryHash) {
    int32_t rowFileSize = 0;
    int32_t stringFileSize = 0;
    resultSetFileSizes(resultSet, &rowFileSize, &stringFileSize);
    if (querySizeCachePut(queryHash, rowFileSize, stringFileSize)) return true;
    discardResultSet(context, resultSet);
    raiseOutOfMemory(context);
    return false;
}

void runCreate(Context context, TCObject connection, const JChar* sql, int32_t length) {
    runStatement<bool>(context, sql, length, false, false, [&](ParserState* state, Heap, bool*) {
        switch (state->kind) {
            case COMMAND_CREATE_TABLE:
                return createTableFromParse(context, connection, state);
            case COMMAND_CREATE_INDEX:
                return createIndexFromParse(context, connection, state);
            default:
                raiseError(context, SQL_PARSE_EXCEPTION, Message::ONLY_CREATE);
                return false;
        }
    });
}

int32_t runUpdate(Context context, TCObject connection, const JChar* sql, int32_t length) {
    return runStatement<int32_t>(context, sql, length, false, UPDATE_FAILED,
                                 [&](ParserState* state, Heap heap, bool*) {
                                     return dispatchUpdate(context, connection, state, heap);
                                 });
}

TCObject runQuery(Context context, TCObject connection, const JChar* sql, int32_t length) {
    return runStatement<TCObject>(context, sql, length, true, nullptr,
                                  [&](ParserState* state, Heap heap, bool* keepHeap) -> TCObject {
                                      if (state->kind != COMMAND_SELECT) {
                                          raiseError(context, DRIVER_EXCEPTION, Message::NO_RESULT_SET);
                                          return nullptr;
                                      }
                                      return queryFromParse(context, connection, state, heap, keepHeap);
                                  });
}

}  // namespace vendrake::engine
