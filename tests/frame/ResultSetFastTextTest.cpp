// getStringView and getString read texts as UTF-8 written straight from the row: the same texts as the host
// String path (getStrings still takes it), views that stay valid until the next move, and the same errors.
#include <string>
#include <string_view>
#include <vector>

#include "NativeMethods.h"
#include "src/api/ApiInternal.h"
#include "tests/api/ResultSetTestSupport.h"

using namespace vendrake::engine;

namespace resultsets {
namespace {

using Texts = std::vector<std::optional<std::string>>;

// Copies a view into a string that owns its bytes, so it can be compared with the optional strings
// of the host path. A null stays empty and so differs from an empty text.
std::optional<std::string> copied(std::optional<std::string_view> view) {
    return view ? std::optional<std::string>(std::string(*view)) : std::nullopt;
}

// Compares the two read paths cell by cell. Since both could be wrong in the same way, a test can
// also pass literal texts that the host path has to match first.
class ResultSetFastText : public ResultSetFixture {
  protected:
    // Every row of the query: getStringView and getString of each column equal the host String texts.
    void expectSameTextsAsHostStrings(const std::string& sql, const std::vector<Texts>& expected = {}) {
        // first() must succeed before getStrings can read from there on. A query without rows
        // gives an empty list, the loop below is then skipped, and the final next() has to fail at
        // once.
        ResultSet byStrings = db().executeQuery(sql);
        std::vector<Texts> hostTexts = byStrings.first() ? byStrings.getStrings() : std::vector<Texts>{};
        // Without literal texts only the agreement of the two paths is checked, which suits values
        // whose exact form is not the point of a test.
        if (!expected.empty()) {
            EXPECT_EQ(hostTexts, expected) << sql;
        }
        // A second run of the query, so the row-by-row walk has a cursor of its own and starts
        // before the first row.
        ResultSet rs = db().executeQuery(sql);
        for (size_t row = 0; row < hostTexts.size(); row++) {
            // A failed ASSERT leaves only this helper. The calling test goes on with its next
            // statement.
            ASSERT_TRUE(rs.next()) << sql;
            for (size_t c = 0; c < hostTexts[row].size(); c++) {
                // Columns count from 1, the texts from 0.
                int column = static_cast<int>(c) + 1;
                std::string what =
                    sql + ", row " + std::to_string(row) + ", column " + std::to_string(column);
                EXPECT_EQ(copied(rs.getStringView(column)), hostTexts[row][c]) << what;
                EXPECT_EQ(rs.getString(column), hostTexts[row][c]) << what;
            }
        }
        // The host path may not have returned fewer rows than the walk finds.
        EXPECT_FALSE(rs.next()) << sql;
    }

    // Runs an update from UTF-16 text, for characters UTF-8 cannot carry (lone surrogates).
    void runUtf16(const std::u16string& sql) {
        vendrake::detail::NativeCall call;
        // The length counts UTF-16 units, not characters, so a surrogate pair counts as 2 and a
        // lone surrogate as 1. The cast keeps the units as they are, with no conversion that could
        // replace a lone one.
        TCObject text = host::createStringObjectFromTCHARP(
            call.context(), reinterpret_cast<const JChar*>(sql.data()), static_cast<int32_t>(sql.size()));
        ASSERT_NE(text, nullptr);
        // The native method takes its connection from slot 0 and the SQL text from slot 1, so both
        // must be filled before run.
        call.objs[0] = vendrake::detail::ConnectionAccess::object(db());
        call.objs[1] = text;
        call.run(vVC_executeUpdate_s);
        // The lock goes only after the native call has returned, so the string stays held while
        // the statement is being read.
        host::setObjectLock(text, 0);
    }
};

// The rows cover UTF-8 lengths of one to four bytes: é takes two, 漢 three, and 😀 four from a
// surrogate pair. The last two rows keep empty texts apart from nulls.
TEST_F(ResultSetFastText, TextsOfEveryKindOfCharacter) {
    run({"create table t (n int, s varchar(40), c char(10) nocase)",
         "insert into t values (1, 'plain ascii', 'MiXeD')", "insert into t values (2, 'café crème', 'ÄÖü')",
         "insert into t values (3, '漢字とかな', '€‰')", "insert into t values (4, 'pair 😀 end', '𝄞')",
         "insert into t values (5, '', '')", "insert into t values (6, null, null)"});
    expectSameTextsAsHostStrings("select s, c from t", {{"plain ascii", "MiXeD"},
                                                        {"café crème", "ÄÖü"},
                                                        {"漢字とかな", "€‰"},
                                                        {"pair 😀 end", "𝄞"},
                                                        {"", ""},
                                                        {std::nullopt, std::nullopt}});
    // Function results have to take the same route as stored columns. The filter n < 4 keeps the
    // first three rows, where case changes touch accented letters and leave 漢字 and €‰ alone.
    expectSameTextsAsHostStrings("select upper(s) as us, lower(c) as lc from t where n < 4",
                                 {{"PLAIN ASCII", "mixed"}, {"CAFÉ CRÈME", "äöü"}, {"漢字とかな", "€‰"}});

    ResultSet rs = db().executeQuery("select s, c from t where n = 2");
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getString("s"), "café crème");
    // The column was created as c, so this lookup also shows that names match whatever their case.
    EXPECT_EQ(rs.getString("C"), "ÄÖü");
}

// A surrogate without its partner becomes U+FFFD, as the host's conversion of a String does.
TEST_F(ResultSetFastText, LoneSurrogatesBecomeReplacementCharacters) {
    run({"create table u (n int, s varchar(20))"});
    // The hex escape ends at z because z is no hex digit. A letter from a to f in its place would
    // be taken into the escape.
    runUtf16(u"insert into u values (1, 'a\xD800z')");
    runUtf16(u"insert into u values (2, '\xDC00')");
    runUtf16(u"insert into u values (3, 'x\xD83D')");
    // D83D and DE00 pair up as U+1F600, the bytes F0 9F 98 80. The second DE00 has no partner left
    // and becomes EF BF BD, so a good pair must not swallow what follows it.
    runUtf16(u"insert into u values (4, '\xD83D\xDE00\xDE00')");
    expectSameTextsAsHostStrings(
        "select s from u",
        {{"a\xEF\xBF\xBDz"}, {"\xEF\xBF\xBD"}, {"x\xEF\xBF\xBD"}, {"\xF0\x9F\x98\x80\xEF\xBF\xBD"}});
}

TEST_F(ResultSetFastText, NumbersDatesAndBlobsAsText) {
    // The first row holds the smallest int and the largest long, where a digit buffer or a
    // negation is most likely to fail. The second row holds zeros and the third nulls, which must
    // not be mixed up.
    run({"create table v (s short, i int, l long, f float, d double, dt date, tm datetime, b blob(8))",
         "insert into v values (-7, -2147483648, 9223372036854775807, 1.5, -0.125, '2024/03/05', "
         "'2024/03/05 13:07:08:009', null)",
         "insert into v values (0, 0, 0, 0, 0, '1999/12/31', '1999/12/31 00:00:00:000', null)",
         "insert into v values (null, null, null, null, null, null, null, null)"});
    // Date and time texts depend on these host settings, which are shared state and stay in force
    // for later reads until they are assigned again. Both paths have to follow them.
    host::settings() = HostSettings{3, '-', ':', 1};
    expectSameTextsAsHostStrings("select * from v");
    // No literal texts are given here, so abs(i) of the smallest int only has to come out the same
    // on both paths.
    expectSameTextsAsHostStrings(
        "select abs(s) as a1, abs(i) as a2, abs(l) as a3, abs(d) as a4, year(dt) as y, month(dt) as mo, "
        "day(tm) as dd, hour(tm) as h, minute(tm) as mi, second(tm) as se, millis(tm) as ms from v");
    host::settings() = HostSettings{2, '.', '.', 0};
    expectSameTextsAsHostStrings("select dt, tm from v");

    ResultSet rs = db().executeQuery("select * from v");
    ASSERT_TRUE(rs.next());
    // Columns 4 and 5 hold placeholders, as the loop below skips the float and the double. Column
    // 8 is a real expectation: a null blob reads as null. The dates follow the settings assigned
    // last, so 13:07 appears as 01.07 PM.
    const Texts first = {"-7",         "-2147483648", "9223372036854775807",        std::nullopt,
                         std::nullopt, "05.03.2024",  "05.03.2024 01.07.08.009 PM", std::nullopt};
    for (int column : {1, 2, 3, 6, 7, 8}) EXPECT_EQ(copied(rs.getStringView(column)), first[column - 1]);
    rs.setDecimalPlaces(5, 3);
    EXPECT_EQ(rs.getStringView(5), "-0.125");
    EXPECT_EQ(rs.getString(5), "-0.125");
    // One decimal cannot hold -0.125 exactly, so the rounded text is taken from the host path of
    // the same result set, where the same decimal places apply. [0][4] is its first row, fifth
    // column.
    rs.setDecimalPlaces(5, 1);
    EXPECT_EQ(rs.getString(5), rs.getStrings(1)[0][4]);
}

// Views of several columns stay valid across other getters on the same row, and across a read that needs a
// bigger buffer for the same column; a later move rewrites the buffers.
TEST_F(ResultSetFastText, ViewsStayValidUntilTheNextMove) {
    // The double has 30 digits before the point, so 40 decimals later make a text of about 71
    // characters, while with 0 decimals it fits the first buffer. The 250 characters of row 2 also
    // exceed 64.
    run({"create table w (a int, s varchar(300), d double)",
         "insert into w values (1, 'first row text', 123456789012345678901234567890.0)",
         "insert into w values (2, '" + std::string(250, 'x') + "', 2.5)",
         "insert into w values (3, 'short', 3)"});
    ResultSet rs = db().executeQuery("select a, s, d from w");
    ASSERT_TRUE(rs.next());
    std::string_view a = *rs.getStringView(1);
    std::string_view s = *rs.getStringView(2);
    rs.setDecimalPlaces(3, 0);
    std::string_view shortDouble = *rs.getStringView(3);
    // An owned copy, so the checks below compare the view with bytes that no later read can touch.
    const std::string shortDoubleText(shortDouble);
    EXPECT_EQ(rs.getInt(1), 1);
    EXPECT_EQ(rs.getString(2), "first row text");
    EXPECT_EQ(rs.getStringView(2), "first row text");
    // Only the decimal places change, not the row, so the longer text must go to a new buffer
    // while shortDouble still points into the old one.
    rs.setDecimalPlaces(3, 40);
    std::string_view longDouble = *rs.getStringView(3);
    ASSERT_GT(longDouble.size(), 64u) << "the second read must outgrow the column's first buffer";
    EXPECT_EQ(longDouble.substr(0, shortDoubleText.size()), shortDoubleText);
    EXPECT_EQ(a, "1");
    EXPECT_EQ(s, "first row text");
    EXPECT_EQ(shortDouble, shortDoubleText);  // the outgrown buffer still holds the earlier view

    // The views taken so far end here. None of them is read again after this move.
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getStringView(2), std::string(250, 'x'));
    EXPECT_EQ(rs.getStringView(1), "2");
    // Moving the result set takes its row position along: the new object reads row 2 without
    // another next(), and rs is not used again.
    ResultSet moved = std::move(rs);
    std::string_view kept = *moved.getStringView(2);
    EXPECT_EQ(kept, std::string(250, 'x'));
    ASSERT_TRUE(moved.next());
    EXPECT_EQ(moved.getStringView(2), "short");
    // Going back from "short" to 250 characters shows that the length is set anew for each row and
    // not kept from the row read before.
    ASSERT_TRUE(moved.prev());
    EXPECT_EQ(moved.getStringView(2), std::string(250, 'x'));
    // absolute counts rows from 0, unlike columns, so this is the first row.
    ASSERT_TRUE(moved.absolute(0));
    EXPECT_EQ(moved.getStringView(2), "first row text");
}

// Errors of getStringView and getString are those the host String path raised, a bad column first included.
TEST_F(ResultSetFastText, ErrorsMatchGetString) {
    run({"create table e (a int, s varchar(5))", "insert into e values (1, 'one')"});
    ResultSet rs = db().executeQuery("select a, s from e");
    // Columns 0 and 3 do not exist, yet the error names position -1: the row position is checked
    // before the column.
    for (int column : {1, 0, 3}) {
        expectError([&] { rs.getStringView(column); }, DRIVER, invalidPosition(-1), "before the first row");
        expectError([&] { rs.getString(column); }, DRIVER, invalidPosition(-1), "before the first row");
    }
    ASSERT_TRUE(rs.next());
    // On a valid row the column check decides. The table has two columns, so 3 is the first one
    // too high.
    for (int column : {0, -1, 3, 1000000}) {
        expectError([&] { rs.getStringView(column); }, ILLEGAL_ARGUMENT, invalidColumn(column), "view");
        expectError([&] { rs.getString(column); }, ILLEGAL_ARGUMENT, invalidColumn(column), "string");
    }
    EXPECT_EQ(rs.getStringView(2), "one");
    expectError([&] { rs.getString("nope"); }, ILLEGAL_ARGUMENT, invalidColumnName("nope"), "unknown name");
    // With one row, the position after the last is 1, the row count.
    rs.afterLast();
    expectError([&] { rs.getStringView(2); }, DRIVER, invalidPosition(1), "after the last row");
    // Once closed, the state error comes before position and column errors, even for a read by
    // name.
    rs.close();
    expectError([&] { rs.getStringView(1); }, ILLEGAL_STATE, CLOSED, "closed");
    expectError([&] { rs.getString(1); }, ILLEGAL_STATE, CLOSED, "closed");
    expectError([&] { rs.getString("a"); }, ILLEGAL_STATE, CLOSED, "closed, by name");

    ResultSet open = db().executeQuery("select a, s from e");
    ASSERT_TRUE(open.next());
    // The result set itself was never closed here, so the message names the connection instead.
    closeConnection();
    expectError([&] { open.getStringView(2); }, ILLEGAL_STATE, CONNECTION_CLOSED, "connection closed");
}

// A long walk: every view equals its row's value, whatever the earlier rows held.
TEST_F(ResultSetFastText, WalkOverManyRowsOfChangingLengths) {
    run({"create table m (i int, s varchar(120))"});
    std::vector<std::string> texts;
    for (int i = 0; i < 300; i++) {
        // Lengths jump about as 0, 37, 74, 111, 28, so long and short texts follow each other. The
        // longest is 119, which leaves room in varchar(120) for the é added below, one character
        // but two bytes in UTF-8.
        std::string text(static_cast<size_t>(i * 37 % 120), static_cast<char>('a' + i % 26));
        if (i % 7 == 0) text += "é";
        texts.push_back(text);
        run({"insert into m values (" + std::to_string(i) + ", '" + text + "')"});
    }
    // The predicate holds for every row, so nothing is filtered out and the texts can be compared
    // in insert order.
    ResultSet rs = db().executeQuery("select s, i from m where i >= 0");
    for (const std::string& text : texts) {
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.getStringView(1), text);
        // The element's offset in the vector is its row number, which works only because the loop
        // takes references and not copies.
        EXPECT_EQ(rs.getStringView(2), std::to_string(&text - texts.data()));
    }
    EXPECT_FALSE(rs.next());
}

// By-name reads make host strings for the names; the calls still sweep them once a batch waits.
TEST_F(ResultSetFastText, GarbageOfByNameReadsIsStillSwept) {
    run({"create table g (i int, s varchar(20))", "insert into g values (1, 'one')"});
    ResultSet rs = db().executeQuery("select i, s from g");
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getString("s"), "one");
    // Counted after a first by-name read, so what that read leaves behind is already in the
    // baseline.
    int64_t before = host::liveObjectCount();
    // Each round reads two columns by name, 4000 in all, so names that were never swept would pile
    // up round after round.
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(rs.getString("s"), "one");
        ASSERT_EQ(rs.getInt("i"), 1);
        ASSERT_EQ(rs.getStringView(2), "one");
    }
    // At most one batch may be waiting for its sweep, plus one object.
    EXPECT_LE(host::liveObjectCount(), before + static_cast<int64_t>(host::SWEEP_BATCH) + 1);
}

// Result sets walking the same table in step: a direct one, one marked by a predicate, and an ordered one
// on a result table of its own; each reads its own row whatever the others read last.
TEST_F(ResultSetFastText, InterleavedWalksReadTheirOwnRows) {
    run({"create table p (i int, s varchar(20))"});
    const int ROWS = 50;
    for (int i = 0; i < ROWS; i++)
        run({"insert into p values (" + std::to_string(i) + ", 'text " + std::to_string(i) + "')"});
    ResultSet direct = db().executeQuery("select s, i from p");
    ResultSet marked = db().executeQuery("select s, i from p where i >= 0");
    ResultSet ordered = db().executeQuery("select s, i from p order by i desc");
    // The cursors move one after another before any of them is read, so each read follows a move
    // of some other cursor on the same table. The ordered walk runs the other way: at i = 0 it
    // stands on 49.
    for (int i = 0; i < ROWS; i++) {
        ASSERT_TRUE(direct.next());
        ASSERT_TRUE(ordered.next());
        ASSERT_TRUE(marked.next());
        int down = ROWS - 1 - i;
        EXPECT_EQ(ordered.getStringView(1), "text " + std::to_string(down));
        EXPECT_EQ(direct.getStringView(1), "text " + std::to_string(i));
        EXPECT_EQ(ordered.getInt(2), down);
        EXPECT_EQ(marked.getStringView(1), "text " + std::to_string(i));
        EXPECT_EQ(direct.getInt(2), i);
        // A second read of the same cell, after the other two cursors have read rows of their own.
        EXPECT_EQ(ordered.getString(1), "text " + std::to_string(down));
        EXPECT_EQ(marked.getInt(2), i);
    }
}

// Every read after a row's first one takes the quick path (under the connection's lock alone): in a one-byte
// and a two-byte store, on direct, marked and sorted answers (texts kept in the result table and texts
// longer than 64 characters read through their reference), numbers that are 0 beside NULLs, and the errors
// that the full getter raises once the quick one has answered.
TEST_F(ResultSetFastText, QuickReadsAgreeWithTheFullGetters) {
    // Declared before the connection, so it is destroyed after it and the folder outlasts the
    // store inside it.
    testsupport::TempFolder asciiFolder;
    Connection ascii = Connection::open("RsTa", "path=" + asciiFolder.path() + ";chars_type=ascii");
    // 90 characters: over the 64 that a result table keeps itself, yet within varchar(100).
    const std::string longText = "long " + std::string(80, 'q') + " ende";
    for (Connection* c : {&db(), &ascii}) {
        c->execute("create table q (n int, s varchar(100), c char(8) nocase, l long, dt date)");
        // Row 0 has zeros in n and l while row 1 has a null in l, so a quick read that took 0 for
        // null would show. 9000000000 does not fit 32 bits, and the accented letters fit the
        // one-byte store.
        for (const std::string& values :
             std::vector<std::string>{"0, 'café', 'Zeta', 0, '2024/03/05'", "1, null, null, null, null",
                                      "2, '" + longText + "', 'ÄlPHA', -5, '1999/12/31'",
                                      "3, '', 'beta', 9000000000, '2000/01/01'"})
            c->executeUpdate("insert into q values (" + values + ")");
        for (const char* sql :
             {"select * from q", "select * from q where n >= 0", "select * from q order by s desc",
              "select s, n, dt, c, l from q order by c, n"}) {
            ResultSet byStrings = c->executeQuery(sql);
            ASSERT_TRUE(byStrings.first()) << sql;
            std::vector<Texts> texts = byStrings.getStrings();
            ResultSet rs = c->executeQuery(sql);
            // The queries return the columns in different orders, so the getter is chosen by the
            // column's type and not by its number.
            vendrake::ResultSetMetaData meta = rs.getMetaData();
            for (const Texts& row : texts) {
                ASSERT_TRUE(rs.next()) << sql;
                // The first pass begins with the row's full read, and the second repeats every
                // column, so the first column also gets a quick read.
                for (int read = 0; read < 2; read++) {
                    for (int k = 1; k <= static_cast<int>(row.size()); k++) {
                        std::string what = std::string(sql) + ", column " + std::to_string(k);
                        const std::optional<std::string>& text = row[k - 1];
                        switch (static_cast<vendrake::SqlType>(meta.getColumnType(k))) {
                            case vendrake::SqlType::Int:
                                // Null is mapped to an empty optional before the comparison, so a
                                // 0 must read as "0" and not as null.
                                EXPECT_EQ(text, rs.getInt(k) ? std::optional(std::to_string(*rs.getInt(k)))
                                                             : std::nullopt)
                                    << what;
                                break;
                            case vendrake::SqlType::Long:
                                EXPECT_EQ(text, rs.getLong(k) ? std::optional(std::to_string(*rs.getLong(k)))
                                                              : std::nullopt)
                                    << what;
                                break;
                            case vendrake::SqlType::Date:
                                // Presence is compared first, since only a date that exists can be
                                // dereferenced below.
                                EXPECT_EQ(text.has_value(), rs.getDate(k).has_value()) << what;
                                if (text) {
                                    EXPECT_EQ(text->substr(0, 4), std::to_string(rs.getDate(k)->year))
                                        << what;
                                }
                                break;
                            default:
                                EXPECT_EQ(copied(rs.getStringView(k)), text) << what;
                                break;
                        }
                    }
                }
            }
            EXPECT_FALSE(rs.next()) << sql;
        }
    }
    // The filter leaves n = 2 and 3. In descending order the long text comes before the empty one,
    // so first() lands on n = 2.
    ResultSet kept = ascii.executeQuery("select s, n from q where n > 1 order by s desc");
    ASSERT_TRUE(kept.first());
    EXPECT_EQ(kept.getStringView(1), longText);
    EXPECT_EQ(kept.getStringView(1), longText);
    EXPECT_EQ(kept.getInt(2), 2);
    // The quick path has already answered for this row, so the next reads must notice the dropped
    // table instead of repeating their earlier answers.
    ascii.executeUpdate("drop table q");
    expectError([&] { kept.getStringView(1); }, DRIVER, "Can't read from table q.", "dropped");
    expectError([&] { kept.getInt(2); }, DRIVER, "Can't read from table q.", "dropped");
    // After close the error changes from the missing table to the closed state, so that check
    // comes first.
    kept.close();
    expectError([&] { kept.getInt(2); }, ILLEGAL_STATE, CLOSED, "closed");
    ascii.closeAll();
}

}  // namespace
}  // namespace resultsets
