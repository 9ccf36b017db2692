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

template <typename T>
void clearEntries(T* list, int32_t count) {
    memset(static_cast<void*>(list), 0, sizeof(T) * static_cast<size_t>(count));
}

#ifndef NDEBUG
// Debug builds check that every list write was noted: nothing at or after listExtent.
void assertListsNoted(const ParserState* state) {
    auto zeroFrom = [used = state->listExtent](const auto* list) {
        for (int32_t i = used; i < MAX_LIST_ENTRIES; i++) assert(!list[i]);
    };
    zeroFrom(state->values);
    zeroFrom(state->valueLengths);
    zeroFrom(state->fieldNames);
    zeroFrom(state->fromList);
    zeroFrom(state->columnDefs);
    zeroFrom(state->items);
    zeroFrom(state->orderByColumns);
    zeroFrom(state->groupByColumns);
    zeroFrom(state->whereFields);
    zeroFrom(state->whereParams);
    zeroFrom(state->havingFields);
    zeroFrom(state->havingParams);
}
#endif

// Zeroes the state: the fields before the lists whole, and of each list the entries the previous parse
// wrote (noted before each write, so also when an exception ended that parse).
void clearState(ParserState* state) {
#ifndef NDEBUG
    assertListsNoted(state);
#endif
    int32_t used = state->listExtent;
    memset(static_cast<void*>(state), 0, offsetof(ParserState, values));
    clearEntries(state->values, used);
    clearEntries(state->valueLengths, used);
    clearEntries(state->fieldNames, used);
    clearEntries(state->fromList, used);
    clearEntries(state->columnDefs, used);
    clearEntries(state->items, used);
    clearEntries(state->orderByColumns, used);
    clearEntries(state->groupByColumns, used);
    clearEntries(state->whereFields, used);
    clearEntries(state->whereParams, used);
    clearEntries(state->havingFields, used);
    clearEntries(state->havingParams, used);
    state->listExtent = 0;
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
