// Entry of the parser: the per-context parser state, its preparation, and the lock around a parse.
#include "parser/VendrakeParser.h"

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
        context->parserState = state;
    }
    return state;
}

void prepareState(ParserState* state, Context context, const JChar* text, int32_t length, Heap heap) {
    memset(static_cast<void*>(state), 0, sizeof(ParserState));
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
        value->chars = static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar)));
        value->chars[0] = PARAMETER_MARKER[0];
        value->setLength(1);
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
