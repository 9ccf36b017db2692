// Fixture of the parser tests: a bound host, the message and keyword tables, a statement heap per test and
// helpers that parse UTF-8 text and read the outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "base/Messages.h"
#include "host/Host.h"
#include "parser/VendrakeParser.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace grammartest {

inline void startParser() {
    static std::once_flag once;
    std::call_once(once, [] {
        testsupport::bindHost();
        fillMessageTable();
        buildKeywordTable();
    });
}

inline std::string utf8(const JChar* text, int32_t length) {
    return host::utf16ToUtf8(text, length);
}
inline std::string utf8(const JChar* text) {
    return text ? utf8(text, vm.JCharPLen(text)) : "<null>";
}
inline std::string str(const char* text) {
    return text ? text : "<null>";
}

// The text of a parse error raised by parseError: prefix, message and position.
inline std::string positioned(int32_t message, int32_t position) {
    return std::string("Error: ") + messageText(message) + " Near position " + std::to_string(position) + ".";
}
// The text of a parse error raised by parseErrorWith with a name argument.
inline std::string named(int32_t message, const std::string& name) {
    std::string text = std::string("Error: ") + messageText(message);
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
}
// The lexer position once the token that ends where the last occurrence of `marker` ends has been read:
// one past the character after it, or the text length when it ends the text.
inline int32_t after(std::string_view sql, std::string_view marker) {
    size_t at = sql.rfind(marker);
    EXPECT_NE(at, std::string_view::npos) << marker;
    size_t end = at + marker.size() + 1;
    return static_cast<int32_t>(end < sql.size() ? end : sql.size());
}

class ParserFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        startParser();
        context = host::currentContext();
        heap = vm.privateHeapCreate();
    }
    void TearDown() override {
        host::clearPendingException(context);
        host::sweep();
        vm.heapDestroyPrivate(heap);
        freeParserState(context);
    }

    ParserState* parse(std::string_view sql, bool wantAliasMap = false) {
        host::clearPendingException(context);
        host::sweep();
        text = host::utf8ToUtf16(sql);
        return parseStatement(context, text.data(), static_cast<int32_t>(text.size()), wantAliasMap, heap);
    }
    ParserState* parseOk(std::string_view sql, bool wantAliasMap = false) {
        ParserState* state = parse(sql, wantAliasMap);
        EXPECT_NE(state, nullptr) << sql.substr(0, 200) << ": " << errorText();
        EXPECT_FALSE(host::hasPendingException(context)) << sql.substr(0, 200);
        return state;
    }
    // The exception text of a refused parse ("" when it was accepted), checking its class.
    std::string refusal(std::string_view sql, bool wantAliasMap = false) {
        ParserState* state = parse(sql, wantAliasMap);
        if (state) return "";
        EXPECT_TRUE(host::hasPendingException(context)) << sql.substr(0, 200);
        EXPECT_EQ(host::pendingExceptionClass(context), "vendrake.SQLParseException") << sql.substr(0, 200);
        return errorText();
    }
    std::string errorText() {
        return host::hasPendingException(context) ? host::pendingExceptionMessage(context) : "";
    }

    Context context = nullptr;
    Heap heap = nullptr;
    std::u16string text;
};

}  // namespace grammartest
