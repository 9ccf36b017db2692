// Edge cases of data definition, INSERT, UPDATE and the catalogue calls that the other API tests leave
// out: defaults of every kind of refusal, date texts of statements, keys with defaults, composed keys and
// their indexes, qualified SET targets, and table names as the caller wrote them.
#include "tests/query/StatementsTestSupport.h"

using namespace vendrake::engine;

namespace statements {
namespace {

const char* const PARSE = "vendrake.SQLParseException";
const char* const DRIVER = "vendrake.DriverException";
const char* const CREATED = "vendrake.AlreadyCreatedException";
const char* const PK_VIOLATION = "vendrake.PrimaryKeyViolationException";
const char* const ACCEPTED = nullptr;

const std::string NINES_39(39, '9');  // fits the 39-character limit, beyond the float range

struct EdgeCase {
    const char* name;
    std::vector<std::string> setup;
    std::string sql;
    const char* className;  // ACCEPTED: the statement runs and answers `result`
    std::string text;
    int32_t result;
};

// gtest shows a case by its name (not its bytes) in its messages.
void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::string> DATES = {"CREATE TABLE d (x DATE, y DATETIME, s SHORT, f FLOAT, n INT)"};
const std::vector<std::string> COMPOSED = {"CREATE TABLE t (a INT, b INT, c INT, PRIMARY KEY (a, b))"};

const EdgeCase CASES[] = {
    // Defaults: the limit is the column size for texts, converted by type otherwise.
    {"CharDefaultOfExactlyTheSize", {}, "CREATE TABLE t (c CHAR(3) DEFAULT 'abc')", ACCEPTED, "", 0},
    {"NocaseDefaultTooLong",
     {},
     "CREATE TABLE t (c VARCHAR(3) NOCASE DEFAULT 'abcd')",
     PARSE,
     "Length of default value is bigger than column size.",
     0},
    {"DateDefaultNotADate",
     {},
     "CREATE TABLE t (d DATE DEFAULT '2005/02/29')",
     PARSE,
     "Value is not a DATE: 2005/02/29.",
     0},
    {"DateTimeDefaultNotADateTime",
     {},
     "CREATE TABLE t (d DATETIME DEFAULT '2005/12/31 24:00')",
     PARSE,
     "Value is not a DATETIME: 2005/12/31 24:00.",
     0},
    {"FloatDefaultBeyondRange",
     {},
     "CREATE TABLE t (f FLOAT DEFAULT " + NINES_39 + ")",
     PARSE,
     "Value " + NINES_39 + " is not a valid number for the desired type: number.",
     0},
    {"DoubleDefaultOfTheSameText", {}, "CREATE TABLE t (f DOUBLE DEFAULT " + NINES_39 + ")", ACCEPTED, "", 0},
    {"LongDefaultOverflow",
     {},
     "CREATE TABLE t (l LONG DEFAULT 9223372036854775808)",
     PARSE,
     "Value 9223372036854775808 is not a valid number for the desired type: number.",
     0},
    // DROP INDEX and the composed primary key.
    {"DropIndexExactlyTheComposedKey", COMPOSED, "DROP INDEX a, b ON t", DRIVER,
     "Can't drop a primary key index withdrop index.", 0},
    {"DropIndexKeyColumnsInAnotherOrder", COMPOSED, "DROP INDEX b, a ON t", DRIVER,
     "The following column(s) does (do) not have an associated index b, a.", 0},
    {"DropIndexShorterThanTheComposedKey", COMPOSED, "DROP INDEX a ON t", DRIVER,
     "The following column(s) does (do) not have an associated index a.", 0},
    {"DropOneColumnIndexOfAKeyColumn",
     {COMPOSED[0], "CREATE INDEX i ON t (a)"},
     "DROP INDEX a ON t",
     ACCEPTED,
     "",
     1},
    {"AddKeyOverAComposedKey", COMPOSED, "ALTER TABLE t ADD PRIMARY KEY (c)", CREATED,
     "A primary key was already defined for this table.", 0},
    {"DropPrimaryKeyOfAnAbsentTable",
     {},
     "ALTER TABLE nothere DROP PRIMARY KEY",
     DRIVER,
     "Table name not found: nothere.",
     0},
    // Value texts of INSERT and UPDATE, converted to the column types.
    {"InsertNotADate", DATES, "INSERT INTO d (x) VALUES ('2005/02/29')", PARSE,
     "Value is not a DATE: 2005/02/29.", 0},
    {"InsertNotADateTime", DATES, "INSERT INTO d (y) VALUES ('2005/12/31 24:00')", PARSE,
     "Value is not a DATETIME: 2005/12/31 24:00.", 0},
    {"InsertShortOutOfRange", DATES, "INSERT INTO d (s) VALUES (32768)", PARSE,
     "Value 32768 is not a valid number for the desired type: number.", 0},
    {"InsertFloatBeyondRange", DATES, "INSERT INTO d (f) VALUES (" + NINES_39 + ")", PARSE,
     "Value " + NINES_39 + " is not a valid number for the desired type: number.", 0},
    {"InsertNumberWithSuffixIntoInt", DATES, "INSERT INTO d (n) VALUES (5L)", PARSE,
     "Value 5L is not a valid number for the desired type: number.", 0},
    {"UpdateNotADate",
     {DATES[0], "INSERT INTO d (n) VALUES (1)"},
     "UPDATE d SET x = '2005/13/01'",
     PARSE,
     "Value is not a DATE: 2005/13/01.",
     0},
    {"UpdateNotADateMatchingNoRow", DATES, "UPDATE d SET y = 'noon' WHERE n = 1", PARSE,
     "Value is not a DATETIME: noon.", 0},
    // Keys with defaults, composed keys with a missing part.
    {"MissingKeyTakesItsDefault",
     {"CREATE TABLE p (k INT PRIMARY KEY DEFAULT 7, v INT)"},
     "INSERT INTO p (v) VALUES (1)",
     ACCEPTED,
     "",
     1},
    {"SecondMissingKeyDuplicatesTheDefault",
     {"CREATE TABLE p (k INT PRIMARY KEY DEFAULT 7, v INT)", "INSERT INTO p (v) VALUES (1)"},
     "INSERT INTO p (v) VALUES (2)",
     PK_VIOLATION,
     "Statement creates a duplicated primary key in TEST-p.",
     0},
    {"ExplicitNullKeyDespiteItsDefault",
     {"CREATE TABLE p (k INT PRIMARY KEY DEFAULT 7, v INT)"},
     "INSERT INTO p VALUES (NULL, 1)",
     DRIVER,
     "Primary key can't have null.",
     0},
    {"ComposedKeyWithAMissingPart", COMPOSED, "INSERT INTO t (a, c) VALUES (1, 2)", DRIVER,
     "Primary key can't have null.", 0},
    {"DefaultNullLeavesANotNullColumnWithoutDefault",
     {"CREATE TABLE n (a INT DEFAULT NULL NOT NULL, b INT)"},
     "INSERT INTO n (b) VALUES (1)",
     DRIVER,
     "Field can't be null: a.",
     0},
    {"UpdateNullIntoNotNullWithDefault",
     {"CREATE TABLE n (a INT DEFAULT 3 NOT NULL, b INT)", "INSERT INTO n (b) VALUES (1)"},
     "UPDATE n SET a = NULL",
     DRIVER,
     "Field can't be null: a.",
     0},
    {"UpdateKeyToNullMatchingNoRow",
     {"CREATE TABLE p (k INT PRIMARY KEY, v INT)", "INSERT INTO p VALUES (1, 1)"},
     "UPDATE p SET k = NULL WHERE k = 99",
     DRIVER,
     "Primary key can't have null.",
     0},
    // SET targets qualified by the alias or, without one, by the table name.
    {"UpdateQualifiedByTheAlias",
     {"CREATE TABLE u (a INT, b INT)", "INSERT INTO u VALUES (1, 1)", "INSERT INTO u VALUES (2, 2)"},
     "UPDATE u x SET x.a = 5, b = 6 WHERE x.b = 2",
     ACCEPTED,
     "",
     1},
    {"UpdateQualifiedByTheTableName",
     {"CREATE TABLE u (a INT, b INT)", "INSERT INTO u VALUES (1, 1)", "INSERT INTO u VALUES (2, 2)"},
     "UPDATE u SET u.a = 5",
     ACCEPTED,
     "",
     2},
    {"UpdateQualifiedByTheTableDespiteAnAlias",
     {"CREATE TABLE u (a INT, b INT)"},
     "UPDATE u x SET u.a = 5",
     PARSE,
     "Error: Invalid column name: u.a.",
     0},
};

class StatementEdgeCasesTest : public StatementsFixture, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(StatementEdgeCasesTest, RaisesItsExactMessageOrRuns) {
    const EdgeCase& c = GetParam();
    run(c.setup);
    bool create = c.sql.rfind("CREATE", 0) == 0;
    auto statement = [&] {
        if (create) {
            conn().execute(c.sql);
            return 0;
        }
        return conn().executeUpdate(c.sql);
    };
    if (c.className) {
        std::vector<std::string> before = files();
        expectError([&] { statement(); }, c.className, c.text);
        if (create) {
            EXPECT_EQ(files(), before);
        }
    } else {
        EXPECT_EQ(statement(), c.result);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatementEdgeCasesTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

class StatementValuesTest : public StatementsFixture {};

TEST_F(StatementValuesTest, DateTextsOfStatementsAndDefaultsReadBack) {
    run({"CREATE TABLE d (x DATE DEFAULT '19/1/1', y DATETIME DEFAULT '2005.12.31 23:59', n INT)",
         "INSERT INTO d (n) VALUES (1)", "INSERT INTO d VALUES ('2004-2-29', '2005/12/31', 2)",
         "INSERT INTO d VALUES (' 20/1/1 ', '2005/01/02 03:04:05:006', 3)"});
    EXPECT_EQ(rows("d"), (std::vector<Row>{row({"20190101", "20051231 235900000", "1"}),
                                           row({"20040229", "20051231 0", "2"}),
                                           row({"19200101", "20050102 30405006", "3"})}));
    EXPECT_EQ(conn().executeUpdate("UPDATE d SET y = '2000/2/29 1' WHERE n = 3"), 1);
    EXPECT_EQ(rows("d")[2], row({"19200101", "20000229 10000000", "3"}));
}

TEST_F(StatementValuesTest, MissingKeyTakesItsDefaultAndNumbersMayBeQuoted) {
    run({"CREATE TABLE p (k INT PRIMARY KEY DEFAULT 7, v SHORT, c CHAR(4))",
         "INSERT INTO p (v, c) VALUES ('-32768', 12)"});
    EXPECT_EQ(rows("p"), (std::vector<Row>{row({"7", "-32768", "12"})}));
}

// As in INSERT, a quoted single question mark is a text: a text column receives the one character, a
// number column refuses it. A '?' written as such is refused.
TEST_F(StatementValuesTest, QuotedQuestionMarkIsStoredByUpdateAsByInsert) {
    run({"CREATE TABLE q (a CHAR(4), n INT, d DATE)", "INSERT INTO q VALUES ('x', 5, '2005/1/1')"});
    EXPECT_EQ(conn().executeUpdate("UPDATE q SET a = '?' WHERE n = 5"), 1);
    expectError([&] { conn().executeUpdate("UPDATE q SET a = 'y', n = '?'"); }, PARSE,
                "Value ? is not a valid number for the desired type: number.");
    expectError([&] { conn().executeUpdate("UPDATE q SET a = 'y', d = ?"); }, DRIVER,
                "A value was not defined for the parameter 0.");
    EXPECT_EQ(rows("q"), (std::vector<Row>{row({"?", "5", "20050101"})}));
}

// The catalogue calls name a missing table as the caller wrote it; SQL names are lower-cased by the lexer.
TEST_F(StatementValuesTest, MissingTablesAreNamedAsWritten) {
    expectError([&] { conn().getCurrentRowId("NoTable"); }, DRIVER, "Table name not found: NoTable.");
    expectError([&] { conn().getRowCountDeleted("NoTable"); }, DRIVER, "Table name not found: NoTable.");
    expectError([&] { conn().executeUpdate("DROP TABLE NoTable"); }, DRIVER,
                "Table name not found: notable.");
    expectError([&] { conn().executeUpdate("DELETE FROM NoTable"); }, DRIVER,
                "Table name not found: notable.");
}

// Parse errors composed of the prefix, the message and the position follow the language as a whole; a
// grammar error stays "syntax error".
TEST_F(StatementValuesTest, ParseErrorsInPortuguese) {
    vendrake::setLanguage(2);
    expectError([&] { conn().execute("CREATE TABLE t (a CHAR(0))"); }, PARSE,
                "Erro: O tamanho do campo deve ser um valor inteiro positivo. Pr\u00f3ximo \u00e0 "
                "posi\u00e7\u00e3o 26.");
    expectError([&] { conn().executeUpdate("INSERT INTO t (a, b) VALUES (1)"); }, PARSE,
                "Erro: O n\u00famero de campos \u00e9 diferente do n\u00famero de valores (2 != 1)");
    expectError([&] { conn().executeUpdate("DROP TABLE"); }, PARSE, "syntax error");
    expectError([&] { conn().execute("CREATE TABLE abcdefghijklmnopqrstuvwx (a INT)"); }, PARSE,
                "Nome da tabela muito grande: deve ser <= 23");
    vendrake::setLanguage(1);
}

}  // namespace
}  // namespace statements
