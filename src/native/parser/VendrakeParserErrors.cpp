// Composition of the parser's error texts.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Messages.h"
#include "parser/VendrakeParser.h"

namespace vendrake::engine {

namespace {

constexpr size_t ERROR_BUFFER_SIZE = 1024;

// Appends `text` to the format being built, never past the buffer.
void appendText(char* buffer, const char* text) {
    size_t used = strlen(buffer);
    if (used + 1 >= ERROR_BUFFER_SIZE) return;
    snprintf(buffer + used, ERROR_BUFFER_SIZE - used, "%s", text);
}

// Formats `format` and raises it. The host gets the finished text through "%s", so no character of it is
// taken for a directive a second time.
void raiseFormatted(Context context, const char* format, va_list arguments) {
    char text[ERROR_BUFFER_SIZE];
    vsnprintf(text, sizeof text, format, arguments);
    vm.throwExceptionNamed(context, SQL_PARSE_EXCEPTION, "%s", text);
}

void raiseWith(Context context, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    raiseFormatted(context, format, arguments);
    va_end(arguments);
}

// Where parsing stopped, for the API's position(): the lexer's position, or the text's length once the
// lexer has passed the end (it then starts again at 0).
void noteErrorPosition(ParserState* state) {
    int32_t position = state->lexer.position;
    if (position == 0) position = state->lexer.length;
    state->errorPosition = position + 1;
}

}  // namespace

void parseError(Message message, ParserState* state) {
    noteErrorPosition(state);
    char format[ERROR_BUFFER_SIZE] = "";
    appendText(format, messageText(Message::ERROR_PREFIX));
    appendText(format, messageText(message));
    appendText(format, messageText(Message::NEAR_POSITION));
    raiseWith(state->context, format, static_cast<int32_t>(state->lexer.position));
}

void parseErrorWith(Message message, ParserState* state, ...) {
    char format[ERROR_BUFFER_SIZE] = "";
    appendText(format, messageText(Message::ERROR_PREFIX));
    appendText(format, messageText(message));
    if (message == Message::FIELDS_VALUES_MISMATCH) appendText(format, "(%d != %d)");
    va_list arguments;
    va_start(arguments, state);
    raiseFormatted(state->context, format, arguments);
    va_end(arguments);
}

void syntaxError(ParserState* state) {
    noteErrorPosition(state);
    vm.throwExceptionNamed(state->context, SQL_PARSE_EXCEPTION, "syntax error");
}

}  // namespace vendrake::engine
