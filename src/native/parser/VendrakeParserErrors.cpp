// Composition of the parser's error texts.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "parser/VendrakeParser.h"
#include "parser/VendrakeParserMessages.h"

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

void parseError(int32_t index, ParserState* state) {
    noteErrorPosition(state);
    char format[ERROR_BUFFER_SIZE] = "";
    appendText(format, messageText(0));
    appendText(format, messageText(index));
    appendText(format, messageText(1));
    raiseWith(state->context, format, static_cast<int32_t>(state->lexer.position));
}

void parseErrorWith(int32_t index, ParserState* state, ...) {
    char format[ERROR_BUFFER_SIZE] = "";
    appendText(format, messageText(0));
    appendText(format, messageText(index));
    if (index == 23) appendText(format, "(%d != %d)");
    va_list arguments;
    va_start(arguments, state);
    raiseFormatted(state->context, format, arguments);
    va_end(arguments);
}

void syntaxError(ParserState* state) {
    noteErrorPosition(state);
    vm.throwExceptionNamed(state->context, SQL_PARSE_EXCEPTION, "syntax error");
}
