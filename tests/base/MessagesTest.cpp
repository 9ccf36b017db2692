// The bilingual message table: slots, the choice of language through the connection class, exact texts,
// placeholders, and the raising of formatted messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Messages.h"
#include "host/Host.h"
#include "tests/support/PendingException.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace {

// Windows-1252 accented letters are Latin-1 code points; the host reports messages in UTF-8.
std::string latin1ToUtf8(const char* text) {
    std::string out;
    // Bytes are read as unsigned because a plain char may be signed, and then 0xE3 would be
    // negative, pass the test below 0x80 and be copied unconverted. A byte of 0x80 or more becomes
    // two: 0xE3 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x23 = 0xA3.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        if (*c < 0x80) {
            out += static_cast<char>(*c);
        } else {
            out += static_cast<char>(0xC0 | (*c >> 6));
            out += static_cast<char>(0x80 | (*c & 0x3F));
        }
    }
    return out;
}

// The %s and %d directives of a text, in order.
std::string placeholders(const char* text) {
    std::string found;
    for (const char* c = text; *c; c++) {
        // The test of c[1] keeps a final '%' from pairing with the terminator. The extra step
        // forward consumes the directive's letter, so "%%" counts once, as '%', and its second
        // sign can't start another directive.
        if (c[0] == '%' && c[1]) {
            found += c[1];
            c++;
        }
    }
    return found;
}

// The language the installed source reports; the frame's source reads the connection class's field.
int32_t testLanguage = 1;
// The engine is given this function rather than a value, so a change of testLanguage takes effect
// without installing the source again.
int32_t testLanguageSource() {
    return testLanguage;
}

// Fixture that puts the message table under a language the test controls. Each test sets
// language(), then either looks texts up directly or raises an error and checks the exception left
// pending in the host context.
class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::bindHost();
        fillMessageTable();
        context = host::currentContext();
        // An exception still pending from earlier code would otherwise be taken for the one a test
        // raises.
        host::clearPendingException(context);
        // testLanguage is a global that outlives the fixture, so its value is kept here and put
        // back in TearDown; a test may leave any language set.
        savedLanguage = testLanguage;
        setLanguageSource(testLanguageSource);
    }
    void TearDown() override {
        testLanguage = savedLanguage;
        setLanguageSource(nullptr);
        host::clearPendingException(context);
        host::sweep();
    }

    // Returns a reference, so assigning to it changes what the installed source reports at the
    // next lookup.
    int32_t& language() { return testLanguage; }

    // Checks class and text, then clears the exception, which lets one test raise several errors
    // in a row.
    void expectRaised(const char* className, const std::string& message) {
        testsupport::expectPendingThenClear(context, className, message);
    }

    Context context = nullptr;
    int32_t savedLanguage = 0;
};

// Of the values tried, only 2 selects Portuguese; 0, 1 and 3 all give English.
TEST_F(MessagesTest, InstalledLanguageSelectsTheBlockAtEveryLookup) {
    language() = 0;
    EXPECT_STREQ(messageText(2), "Syntax error.");
    language() = 2;
    EXPECT_EQ(currentLanguage(), PORTUGUESE);
    EXPECT_STREQ(messageText(2), "Erro de sintaxe.");
    language() = 1;
    EXPECT_STREQ(messageText(2), "Syntax error.");
    language() = 3;
    EXPECT_STREQ(messageText(0), "Error: ");
    setLanguageSource(nullptr);  // before start-up: English
    EXPECT_EQ(currentLanguage(), ENGLISH);
    EXPECT_STREQ(messageText(1), " Near position %d.");
}

// Texts are compared byte for byte, spelling and trailing spaces included, so rewording one of
// these messages means changing its row here too.
TEST_F(MessagesTest, EnglishTextsAreExact) {
    language() = 1;
    struct Case {
        int32_t index;
        const char* text;
    };
    const Case cases[] = {
        {0, "Error: "},
        {1, " Near position %d."},
        {6, "Table name too big: must be <= 23."},
        {12, "The following column(s) does (do) not have an associated index %s."},
        {20, "Field size must be a positive interger value."},
        {21, "Value %s is not a valid number for the desired type: %s."},
        {22, "Incompatible data type for the function call: %s"},
        {23, "The number of fields does not match the number of values "},
        {26, "This driver instance was closed and cannot be used anymore. Please get a new instance of it."},
        {41, "Invalid parameter index."},
        {47, "Only CREATE TABLE and CREATE INDEX can be used in Vendrake.execute()."},
        {54,
         "%s was not listed in the SELECT clause. All fields present in a HAVING clause must be listed in "
         "the "
         "SELECT clause as aliased aggregation funtions."},
        {59, "Can't drop a primary key index withdrop index."},
        {72, "The table format (%d) is incompatible with Vendrake version. Please update your tables."},
        {78, "The total size of a blob can't be greater then 10 Mb."},
        {86, "It is only possible to insert or update a BLOB through prepared statements using setBlob()."},
        {87, "Table is in use by another connection or process: %s."},
        {88, "Invalid application id: %s."},
        {89, "A folder name can't contain ';': %s."},
        {90, "Statement interrupted."},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the streamed index tells
    // which slot differed.
    for (const Case& c : cases) EXPECT_STREQ(messageText(c.index), c.text) << c.index;
}

// The expected texts are single-byte, as the table stores them, not UTF-8. A hex escape takes in
// every hex digit that follows it, so the literal for slot 50 is split after \xF5: the next
// letter, 'e', would otherwise become part of the escape.
TEST_F(MessagesTest, PortugueseRowsOfTheirOwnForm) {
    language() = 2;
    struct Case {
        int32_t index;
        const char* text;
    };
    const Case cases[] = {
        {0, "Erro: "},
        {1, " Pr\xF3ximo \xE0 posi\xE7\xE3o %d."},
        {2, "Erro de sintaxe."},
        {6, "Nome da tabela muito grande: deve ser <= 23"},
        {23, "O n\xFAmero de campos \xE9 diferente do n\xFAmero de valores "},
        {41, "Invalid parameter index."},
        {47, "Apenas CREATE TABLE e CREATE INDEX s\xE3o permitidos no Vendrake.execute()"},
        {50,
         "Todas colunas que n\xE3os\xE3o fun\xE7\xF5"
         "es de agrega\xE7\xE3o na cl\xE1usula SELECT devem estar na cl\xE1usula GROUP BY."},
        {87, "A tabela est\xE1 em uso por outra conex\xE3o ou processo: %s."},
        {88, "Identificador de aplica\xE7\xE3o inv\xE1lido: %s."},
        {89, "O nome de uma pasta n\xE3o pode conter ';': %s."},
        {90, "Comando interrompido."},
    };
    for (const Case& c : cases) EXPECT_STREQ(messageText(c.index), c.text) << c.index;
}

// A caller passes the same arguments whatever the language, so both texts of a slot must have the
// same directives in the same order.
TEST_F(MessagesTest, EverySlotHasTextAndBothBlocksTheSamePlaceholders) {
    for (int32_t i = 0; i < MESSAGE_COUNT; i++) {
        language() = 1;
        std::string english = messageText(i);
        language() = 2;
        std::string portuguese = messageText(i);
        EXPECT_FALSE(english.empty()) << i;
        EXPECT_FALSE(portuguese.empty()) << i;
        EXPECT_EQ(placeholders(portuguese.c_str()), placeholders(english.c_str())) << i;
        // Slot 41 has the same English text in both blocks, as the exact-text tests also expect.
        if (i != 41) {
            EXPECT_NE(portuguese, english) << "slot " << i << " is not translated";
        }
    }
    language() = 1;
    // The loop would still pass if both blocks lost a directive, so this fixes the count and order
    // for one slot.
    EXPECT_EQ(placeholders(messageText(21)), "ss");  // the one message with two arguments
}

TEST_F(MessagesTest, RaiseErrorFormatsStringAndIntArguments) {
    language() = 1;
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_NOT_FOUND, "Person");
    expectRaised("vendrake.DriverException", "Table name not found: Person.");
    raiseError(context, SQL_PARSE_EXCEPTION, Message::NOT_A_NUMBER, "12x", "int");
    expectRaised("vendrake.SQLParseException", "Value 12x is not a valid number for the desired type: int.");
    raiseError(context, ILLEGAL_ARGUMENT_EXCEPTION, Message::INVALID_COLUMN_NUMBER, -7);
    expectRaised("java.lang.IllegalArgumentException", "Invalid column number: -7.");
    raiseError(context, DRIVER_EXCEPTION, Message::NO_RESULT_SET, "ignored",
               5);  // no placeholder: arguments are ignored
    expectRaised("vendrake.DriverException", "Query does not return result set.");
}

// The argument contains directives itself and must come out unchanged, which would fail if the
// finished message were used as a format again.
TEST_F(MessagesTest, RaisedArgumentsAreNotReadAsDirectives) {
    language() = 1;
    raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, "/tmp/%s%d%n");
    expectRaised("vendrake.DriverException", "Invalid path: /tmp/%s%d%n.");
}

TEST_F(MessagesTest, RaisedTextFollowsTheLanguage) {
    language() = 2;
    raiseError(context, ILLEGAL_STATE_EXCEPTION, Message::CONNECTION_CLOSED);
    // The expected text is looked up while the language is still 2 and converted, since the table
    // holds single bytes and the host reports UTF-8.
    expectRaised("java.lang.IllegalStateException", latin1ToUtf8(messageText(26)));
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_NOT_FOUND, "Pessoa");
    expectRaised("vendrake.DriverException", "Nome de tabela n\u00e3o encontrado: Pessoa.");
    language() = 0;
    raiseError(context, ILLEGAL_STATE_EXCEPTION, Message::CONNECTION_CLOSED);
    expectRaised(
        "java.lang.IllegalStateException",
        "This driver instance was closed and cannot be used anymore. Please get a new instance of it.");
}

TEST_F(MessagesTest, OverlongArgumentsAreCutNotOverrun) {
    language() = 1;
    std::string longName(5000, 'n');
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED, longName.c_str());
    // The message is read directly because only its start and length are checked, not the full
    // text. The prefix "Table is corrupted: " takes 20 of the 1023 bytes, leaving at most 1003 for
    // the 5000-character name.
    std::string message = host::pendingExceptionMessage(context);
    EXPECT_EQ(message.rfind("Table is corrupted: nnn", 0), 0u);
    EXPECT_EQ(message.size(), 1023u);
    // Cleared by hand, as expectRaised, which does it in the other tests, isn't used here.
    host::clearPendingException(context);
}

}  // namespace
