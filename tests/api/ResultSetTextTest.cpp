// Texts of a result set: dates and times laid out by the host's date format, separators and 12- or 24-hour
// setting, and getStrings with its counts, positions and the rows it leaves the cursor on.
#include <string>
#include <vector>

#include "tests/api/ResultSetTestSupport.h"

namespace resultsets {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Adds nothing to the base fixture, whose TearDown puts back the host settings that the test
// overwrites, even when an ASSERT ends the test early.
class ResultSetText : public ResultSetFixture {};

// One host setup and the texts it must produce. The settings are listed as date format, date
// separator, time separator and 24-hour switch, so {3, '-', ':', 1} gives 2024-03-05 and
// 13:07:08:009.
struct SettingsCase {
    HostSettings settings;
    const char* date;
    std::vector<std::string> times;  // of the DATETIME rows, in row order
};

TEST_F(ResultSetText, DatesAndTimesFollowTheHostSettings) {
    run({"create table k (d date, t datetime)"});
    // The times sit around the 12-hour edges: 00:05 must become 12:05 AM, 12:30 stays 12:30 PM,
    // 13:07 becomes 01:07 PM and 11:59:59:999 is still AM.
    for (const char* time : {"00:05:00:000", "12:30:00:000", "13:07:08:009", "11:59:59:999", "23:00:00:001"})
        run({std::string("insert into k values ('2024/03/05', '2024/03/05 ") + time + "')"});
    // The rows are stored once and only their layout changes. Format 3 puts the year first, 1 the
    // month, and both 0 and 2 the day. The time separator also stands before the milliseconds.
    const std::vector<SettingsCase> cases = {
        {{3, '-', ':', 1},
         "2024-03-05",
         {"00:05:00:000", "12:30:00:000", "13:07:08:009", "11:59:59:999", "23:00:00:001"}},
        {{3, '/', ':', 0},
         "2024/03/05",
         {"12:05:00:000 AM", "12:30:00:000 PM", "01:07:08:009 PM", "11:59:59:999 AM", "11:00:00:001 PM"}},
        {{1, '/', '.', 1},
         "03/05/2024",
         {"00.05.00.000", "12.30.00.000", "13.07.08.009", "11.59.59.999", "23.00.00.001"}},
        {{2, '.', ':', 0},
         "05.03.2024",
         {"12:05:00:000 AM", "12:30:00:000 PM", "01:07:08:009 PM", "11:59:59:999 AM", "11:00:00:001 PM"}},
        {{0, '-', ':', 1},
         "05-03-2024",
         {"00:05:00:000", "12:30:00:000", "13:07:08:009", "11:59:59:999", "23:00:00:001"}},
    };
    for (const SettingsCase& c : cases) {
        host::settings() = c.settings;
        std::string what = "format " + std::to_string(c.settings.dateFormat) + ", 24 hours " +
                           std::to_string(c.settings.is24Hour);
        ResultSet rs = db().executeQuery("select d, t from k");
        // getStrings throws while the cursor is before the first row, so it has to be moved onto a
        // row first.
        ASSERT_TRUE(rs.first());
        Rows all = rs.getStrings();
        ASSERT_EQ(all.size(), c.times.size()) << what;
        // getStrings left the cursor on the last row; the getter loop must start again from the
        // top.
        ASSERT_TRUE(rs.first());
        for (size_t row = 0; row < c.times.size(); row++) {
            std::string dateTime = std::string(c.date) + " " + c.times[row];
            EXPECT_EQ(rs.getString(1), c.date) << what;
            EXPECT_EQ(rs.getString(2), dateTime) << what;
            // 10 date characters, a space and 12 time characters make 23; " AM" or " PM" adds 3.
            EXPECT_EQ(dateTime.size(), c.settings.is24Hour ? 23u : 26u) << what;
            EXPECT_EQ(all[row], (std::vector<std::optional<std::string>>{c.date, dateTime})) << what;
            // The result is not checked because this call fails after the last row, where the loop
            // ends by its own count.
            rs.next();
        }
    }
}

class ResultSetStrings : public ResultSetFixture {
  protected:
    void SetUp() override {
        ResultSetFixture::SetUp();
        run({"create table w (a int, s varchar(5), d double, b blob(8))",
             "insert into w values (1, 'x1', 0.5, null)", "insert into w values (2, 'x2', 1.25, null)",
             "insert into w values (3, null, null, null)"});
    }
    // The expected texts in the column order of LIST, with SQL NULL as nullopt; upper(s) of a null
    // s is null too. Any value other than 1 or 2 gets the row of a = 3.
    static std::vector<std::optional<std::string>> row(int a) {
        if (a == 1) return {"1", "x1", "0.5", std::nullopt, "X1"};
        if (a == 2) return {"2", "x2", "1.25", std::nullopt, "X2"};
        return {"3", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    }
    static constexpr const char* LIST = "select a, s, d, b, upper(s) as u from w";
};

// getStrings(count) from a starting answer row: the rows returned and the slot the cursor is left on.
struct StringsCase {
    int start;  // answer row, by absolute()
    // -1 takes all rows from the start on, and 0 takes none.
    int count;
    std::vector<int> rows;  // values of a
    int endSlot;
};

TEST_F(ResultSetStrings, CountsAndTheRowLeftOn) {
    // The cursor ends on the last row returned: from 0, count 2 ends on slot 1, while count 10 is
    // cut to three rows and ends on slot 2. Count 0 does not move it.
    const std::vector<StringsCase> cases = {
        {0, 2, {1, 2}, 1}, {2, -1, {3}, 2}, {0, -1, {1, 2, 3}, 2}, {0, 10, {1, 2, 3}, 2},
        {1, 1, {2}, 1},    {1, 0, {}, 1},   {2, 5, {3}, 2},
    };
    // The condition holds for every row, so the results with and without it must agree in rows and
    // slots.
    for (const char* where : {"", " where a > 0"}) {
        std::string sql = std::string(LIST) + where;
        for (const StringsCase& c : cases) {
            ResultSet rs = db().executeQuery(sql);
            ASSERT_TRUE(rs.absolute(c.start));
            Rows expected;
            for (int a : c.rows) expected.push_back(row(a));
            std::string what =
                sql + ": from " + std::to_string(c.start) + " count " + std::to_string(c.count);
            EXPECT_EQ(rs.getStrings(c.count), expected) << what;
            EXPECT_EQ(rs.getRow(), c.endSlot) << what;
        }
    }
}

// Over deleted and unselected rows getStrings returns only the answer rows, in a shorter array.
TEST_F(ResultSetStrings, SkipsRowsThatAreNotAnswers) {
    // Slots 0 to 3 now hold a = 1 to 4, with slot 1 deleted.
    run({"insert into w values (4, 'x4', 4.0, null)", "delete from w where a = 2"});
    struct Case {
        const char* where;
        std::vector<int> rows;
        // A table slot, not an answer index: the two rows of "a <> 3" end on slot 3.
        int endSlot;
    };
    for (const Case& c :
         std::vector<Case>{{"", {1, 3, 4}, 3}, {" where a <> 3", {1, 4}, 3}, {" where a < 4", {1, 3}, 2}}) {
        std::string sql = std::string(LIST) + c.where;
        ResultSet rs = db().executeQuery(sql);
        ASSERT_TRUE(rs.first());
        Rows expected;
        for (int a : c.rows)
            expected.push_back(
                a == 4 ? std::vector<std::optional<std::string>>{"4", "x4", "4", std::nullopt, "X4"}
                       : row(a));
        EXPECT_EQ(rs.getStrings(), expected) << sql;
        EXPECT_EQ(rs.getRow(), c.endSlot) << sql;
        EXPECT_FALSE(rs.next()) << sql;
    }
}

TEST_F(ResultSetStrings, PositionAndCountErrors) {
    ResultSet rs = db().executeQuery(LIST);
    expectError([&] { rs.getStrings(); }, DRIVER, invalidPosition(-1));
    // Position and count are both wrong here; the driver error shows which is checked first.
    expectError([&] { rs.getStrings(-2); }, DRIVER, invalidPosition(-1));  // the position first
    ASSERT_TRUE(rs.first());
    // The count error reuses the position text, with the count as its number, but has another
    // class.
    expectError([&] { rs.getStrings(-2); }, ILLEGAL_ARGUMENT, invalidPosition(-2));
    expectError([&] { rs.getStrings(-100); }, ILLEGAL_ARGUMENT, invalidPosition(-100));
    // The rejected calls have not moved the cursor.
    EXPECT_EQ(rs.getRow(), 0);
    rs.afterLast();
    // After the last of three slots the position is 3, and even a valid count fails there.
    expectError([&] { rs.getStrings(1); }, DRIVER, invalidPosition(3));
}

}  // namespace
}  // namespace resultsets
