// Tables of a connection opened with chars_type=ascii keep one byte per character, the low byte of each: a
// character above 255 is stored as another one. Index keys must be made of the stored text on every path
// (insert, update, delete, build, composed and NOCASE indexes), so an indexed table and its unindexed twin
// answer every query alike, and walking an index meets the stored texts in order.
#include "tests/query/UpdateDeleteTestSupport.h"

using namespace vendrake::engine;

namespace updel {
namespace {

const char* const COLUMNS = " (k INT PRIMARY KEY, s VARCHAR(4), c VARCHAR(4) NOCASE, n INT)";
const char* const INDEXES[] = {"CREATE INDEX i1 ON ix (s)", "CREATE INDEX i2 ON ix (c)",
                               "CREATE INDEX i3 ON ix (s, n)", "CREATE INDEX i4 ON ix (c, s)"};
// '€' (U+20AC) is stored as '¬' (U+00AC), 'Ő' (U+0150) as 'P', 'ő' (U+0151) as 'Q', 'ŕ' (U+0155) as 'U'.
const char* const ROWS[] = {"(1, 'ü', 'Ő', 1)", "(2, '€', 'ő', 2)",  "(3, 'z', 'P', 3)",
                            "(4, '¬', 'q', 4)", "(5, 'ŕ€', 'U', 5)", "(6, NULL, 'ő', NULL)"};

class AsciiTextKeysTest : public DataChangeFixture {
  protected:
    vendrake::Connection open() override {
        return vendrake::Connection::open("TEST", "path=" + folder.path() + ";chars_type=ascii");
    }

    void createTables(bool indexesFirst) {
        conn().execute(std::string("CREATE TABLE ix") + COLUMNS);
        conn().execute(std::string("CREATE TABLE plain") + COLUMNS);
        if (indexesFirst) createIndexes();
    }
    void createIndexes() {
        for (const char* sql : INDEXES) conn().execute(sql);
    }

    // `sql` with every "$t" replaced by the table name.
    static std::string on(std::string sql, const std::string& name) {
        for (size_t at; (at = sql.find("$t")) != std::string::npos;) sql.replace(at, 2, name);
        return sql;
    }
    void both(const std::string& sql) {
        int changed = update(on(sql, "ix"));
        EXPECT_EQ(update(on(sql, "plain")), changed) << sql;
    }

    // Every answer row in the order the query gives.
    std::vector<Row> ordered(const std::string& sql) {
        vendrake::ResultSet result = conn().executeQuery(sql);
        return result.next() ? result.getStrings(-1) : std::vector<Row>{};
    }

    void expectSameAnswers() {
        const char* const conditions[] = {"s = '¬'",         "s = '€'",           "s > 'z'",
                                          "s < 'ü'",         "s >= '¬'",          "s <> '¬'",
                                          "s LIKE '¬%'",     "s LIKE '€%'",       "s LIKE 'U%'",
                                          "s NOT LIKE '¬%'", "c = 'p'",           "c = 'Ő'",
                                          "c = 'ő'",         "c > 'P'",           "c <= 'q'",
                                          "c LIKE 'q%'",     "s = '¬' AND n = 2", "c = 'q' AND s = '¬'",
                                          "s IS NULL",       "s = 'ü' OR c = 'u'"};
        for (const char* condition : conditions) {
            std::string tail = std::string(" WHERE ") + condition;
            EXPECT_EQ(query("SELECT k, s, c, n FROM ix" + tail), query("SELECT k, s, c, n FROM plain" + tail))
                << condition;
        }
        EXPECT_EQ(ordered("SELECT s FROM ix WHERE s IS NOT NULL ORDER BY s"),
                  ordered("SELECT s FROM plain WHERE s IS NOT NULL ORDER BY s"));
        EXPECT_EQ(ordered("SELECT s, n FROM ix ORDER BY s DESC, n"),
                  ordered("SELECT s, n FROM plain ORDER BY s DESC, n"));
        EXPECT_EQ(rows("ix"), rows("plain"));
        expectIndexesConsistent("ix");
    }
};

TEST_F(AsciiTextKeysTest, IssueExampleOrdersAndUpdatesByStoredText) {
    for (const char* name : {"t", "u"}) {
        conn().execute(std::string("CREATE TABLE ") + name + " (v VARCHAR(5))");
        if (name[0] == 't') conn().execute("CREATE INDEX i ON t (v)");
        for (const char* text : {"'ü'", "'€'", "'z'"})
            update(std::string("INSERT INTO ") + name + " VALUES (" + text + ")");
        std::string select = std::string("SELECT v FROM ") + name + " ORDER BY v";
        EXPECT_EQ(ordered(select), (std::vector<Row>{row({"z"}), row({"¬"}), row({"ü"})})) << name;
        EXPECT_EQ(update(std::string("UPDATE ") + name + " SET v = 'b' WHERE rowid = 2"), 1) << name;
        EXPECT_EQ(ordered(select), (std::vector<Row>{row({"b"}), row({"z"}), row({"ü"})})) << name;
        // A constant is compared as written, with and without the index: '€' is not the stored '¬'.
        EXPECT_EQ(query(std::string("SELECT v FROM ") + name + " WHERE v = 'ü'"),
                  std::vector<Row>{row({"ü"})});
    }
    update("INSERT INTO t VALUES ('€')");
    EXPECT_EQ(query("SELECT v FROM t WHERE v = '¬'"), std::vector<Row>{row({"¬"})});
    EXPECT_TRUE(query("SELECT v FROM t WHERE v = '€'").empty());
    expectIndexesConsistent("t");
}

struct KeyCase {
    const char* name;
    bool indexesFirst;                // false: the indexes are built over the rows the first statements leave
    std::vector<std::string> before;  // run before the indexes exist when !indexesFirst
    std::vector<std::string> after;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class AsciiKeyCaseTest : public AsciiTextKeysTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(AsciiKeyCaseTest, IndexedTableAnswersAsItsTwin) {
    const KeyCase& c = GetParam();
    createTables(c.indexesFirst);
    for (const char* values : ROWS) both(std::string("INSERT INTO $t VALUES ") + values);
    for (const std::string& sql : c.before) both(sql);
    if (!c.indexesFirst) createIndexes();
    for (const std::string& sql : c.after) both(sql);
    expectSameAnswers();
    reopen();
    expectSameAnswers();
    both("UPDATE $t SET s = 'ő€', c = 'Ŕ' WHERE k < 4");  // keys read back from the files
    both("DELETE FROM $t WHERE s = 'Q¬'");
    expectSameAnswers();
}

const KeyCase KEY_CASES[] = {
    {"Insert", true, {}, {"INSERT INTO $t VALUES (7, '€€', 'ŕ', 7)"}},
    {"UpdateIntoAndOutOf",
     true,
     {},
     {"UPDATE $t SET s = '€ŕ', c = 'Ŕ' WHERE k = 3", "UPDATE $t SET s = 'a' WHERE k = 2",
      "UPDATE $t SET s = '€' WHERE s = '¬'", "UPDATE $t SET n = 9 WHERE k = 1",
      "UPDATE $t SET c = 'ŕ' WHERE c = 'q'", "UPDATE $t SET s = NULL WHERE s = 'ŕ€'"}},
    {"Delete",
     true,
     {},
     {"DELETE FROM $t WHERE k = 2", "DELETE FROM $t WHERE s = 'ü'", "DELETE FROM $t WHERE c = 'q'",
      "INSERT INTO $t VALUES (8, '€', 'Ő', 8)", "DELETE FROM $t WHERE s = '¬'"}},
    {"BuildOverRows",
     false,
     {"UPDATE $t SET s = 'ŕ' WHERE k = 1", "INSERT INTO $t VALUES (9, '€', 'ő', 9)"},
     {"INSERT INTO $t VALUES (10, '¬', 'Q', 10)", "UPDATE $t SET s = '€ü' WHERE k = 9",
      "DELETE FROM $t WHERE k = 4"}},
    {"NocaseTwins",
     true,
     {},
     {"INSERT INTO $t VALUES (11, 'P', 'p', 11)", "INSERT INTO $t VALUES (12, 'Ő', 'Ő', 12)",
      "UPDATE $t SET c = 'Ő' WHERE c = 'p'", "DELETE FROM $t WHERE c = 'P' AND n > 11"}},
};

INSTANTIATE_TEST_SUITE_P(Paths, AsciiKeyCaseTest, ::testing::ValuesIn(KEY_CASES),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_F(AsciiTextKeysTest, PrimaryKeyComparesStoredText) {
    conn().execute("CREATE TABLE p (s VARCHAR(3) PRIMARY KEY, n INT)");
    update("INSERT INTO p VALUES ('€', 1)");
    statements::expectError([&] { update("INSERT INTO p VALUES ('¬', 2)"); }, PK_VIOLATION,
                            "Statement creates a duplicated primary key in TEST-p.");
    update("INSERT INTO p VALUES ('a', 3)");
    statements::expectError([&] { update("UPDATE p SET s = '€' WHERE n = 3"); }, PK_VIOLATION,
                            "Statement creates a duplicated primary key in TEST-p.");
    EXPECT_EQ(update("UPDATE p SET s = '€', n = 4 WHERE n = 1"), 1);  // its own key, as stored
    EXPECT_EQ(query("SELECT s, n FROM p"), (std::vector<Row>{row({"a", "3"}), row({"¬", "4"})}));
    expectIndexesConsistent("p");
}

}  // namespace
}  // namespace updel
