// Entry of the parser: the per-context parser state, its preparation, and the lock around a parse.
#include "parser/VendrakeParser.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "base/Messages.h"
#include "parser/VendrakeParserGrammar.h"

namespace vendrake::engine {

const JChar PARAMETER_MARKER[] = u"?";

namespace {

// The context's state, allocated zero-filled on its first parse; null when the allocator fails.
ParserState* contextState(Context context) {
    auto* state = static_cast<ParserState*>(context->parserState);
    if (!state) {
        state = static_cast<ParserState*>(vm.privateXmalloc(sizeof(ParserState)));
        if (state) memset(static_cast<void*>(state), 0, sizeof(ParserState));
        context->parserState = state;
    }
    return state;
}

// Calls `visit` with each list of the state (a pointer to its first entry).
template <typename State, typename Visit>
void forEachList(State* state, Visit visit) {
    visit(state->values);
    visit(state->valueLengths);
    visit(state->fieldNames);
    visit(state->fromList);
    visit(state->columnDefs);
    visit(state->items);
    visit(state->orderByColumns);
    visit(state->groupByColumns);
    visit(state->whereFields);
    visit(state->whereParams);
    visit(state->havingFields);
    visit(state->havingParams);
}

// Zeroes the state: the fields before the lists whole, and of each list the entries the previous parse
// wrote (noted before each write, so also when an exception ended that parse). Debug builds first check
// that every write was noted: nothing at or after listExtent.
void clearState(ParserState* state) {
    int32_t used = state->listExtent;
#ifndef NDEBUG
    forEachList(static_cast<const ParserState*>(state), [used](const auto* list) {
        for (int32_t i = used; i < MAX_LIST_ENTRIES; i++) assert(!list[i]);
    });
#endif
    memset(static_cast<void*>(state), 0, offsetof(ParserState, values));
    forEachList(state, [used](auto* list) {
        memset(static_cast<void*>(list), 0, sizeof(*list) * static_cast<size_t>(used));
    });
}

void prepareState(ParserState* state, Context context, const JChar* text, int32_t length, Heap heap) {
    clearState(state);
    state->heap = heap;
    state->text = text;
    state->context = context;
    state->inWhere = 1;
    state->lexer.text = text;
    state->lexer.length = static_cast<uint16_t>(length);
    state->lexer.current = ' ';
    state->lexer.heap = heap;
}

}  // namespace

std::recursive_mutex parserLock;

ParserState* parseStatement(Context context, const JChar* text, int32_t length, bool wantAliasMap,
                            Heap heap) {
    std::lock_guard<std::recursive_mutex> guard(parserLock);
    ParserState* state = contextState(context);
    if (!state) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return nullptr;
    }
    if (!text || length < 0 || length > MAX_STATEMENT_LENGTH) {
        // Positions and lengths are 16-bit; such a text is refused before it is read.
        prepareState(state, context, nullptr, 0, heap);
        syntaxError(state);
        return nullptr;
    }
    prepareState(state, context, text, length, heap);
    if (wantAliasMap) state->aliasMap = newKeyMap(heap);
    return runGrammar(state) ? state : nullptr;
}

FieldValue* newStatementValue(Heap heap, const JChar* text, int32_t length) {
    auto* value = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue)));
    if (isParameterMarker(text)) {
        value->isParameter = 1;
        return value;
    }
    value->chars = const_cast<JChar*>(text);
    value->setLength(static_cast<uint32_t>(length));
    return value;
}

int32_t takeParseErrorPosition(Context context) {
    auto* state = context ? static_cast<ParserState*>(context->parserState) : nullptr;
    if (!state || state->errorPosition == 0) return -1;
    int32_t position = state->errorPosition - 1;
    state->errorPosition = 0;
    return position;
}

void freeParserState(Context context) {
    if (!context || !context->parserState) return;
    vm.privateXfree(context->parserState);
    context->parserState = nullptr;
}

}  // namespace vendrake::engine
