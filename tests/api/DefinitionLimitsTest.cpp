// CREATE TABLE at each limit of a table file and one past it: what CREATE accepts opens again after the
// connection is closed, and what the open would refuse is refused at CREATE, leaving no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;

// errorClass decides which way a case runs: when it is set, errorText is compared and insert is
// unused; when it is null, insert has to add exactly one row.
struct LimitCase {
    const char* name;
    std::string definition;  // the column list of CREATE TABLE t (...)
    const char* errorClass;  // null: accepted
    std::string errorText;
    std::string insert = "";  // a row for an accepted table
};

std::string repeated(char c, int count) {
    return std::string(static_cast<size_t>(count), c);
}

// A header of exactly `length` bytes: columns rowid and cc (CHAR(L) with a default of L characters) take
// 52 + 2L bytes.
std::string headerOfLength(int length) {
    // The length has to be even, or the division drops a byte. 32704 gives 16326 characters and
    // 32706 gives 16327, so one more character crosses the limit.
    int characters = (length - 52) / 2;
    return "cc CHAR(" + std::to_string(characters) + ") DEFAULT '" + repeated('d', characters) + "'";
}

// For 2 this gives c1 SHORT, c2 SHORT. The table also gets its rowid column, so 254 listed columns
// make 255.
std::string manyColumns(int count) {
    std::string list;
    for (int i = 1; i <= count; i++) list += (i > 1 ? ", c" : "c") + std::to_string(i) + " SHORT";
    return list;
}

std::string numbers(int count) {
    std::string list;
    for (int i = 1; i <= count; i++) list += (i > 1 ? ", " : "") + std::to_string(i);
    return list;
}

const char* const DRIVER = "vendrake.DriverException";
const char* const PARSE = "vendrake.SQLParseException";

// The positions in the two parser messages are the full length of the CREATE text, closing
// parenthesis included: 16 characters before the list, 16 of list and 1 after make 33 for the
// blob, and 16 + 2950 + 1 make 2967 for the 255 columns. Changing the table name or the wording of
// the statement moves both. 10 M is 10485760 bytes, so the refused blob is one byte larger.
std::vector<LimitCase> limitCases() {
    return {
        {"VarcharAtLimit", "c VARCHAR(65535)", nullptr, "", "INSERT INTO t VALUES ('ab')"},
        {"VarcharPastLimit", "c VARCHAR(65536)", DRIVER,
         "Column size too large: c has size 65536, at most 65535: t."},
        {"NocaseCharPastLimit", "c CHAR(65536) NOCASE", DRIVER,
         "Column size too large: c has size 65536, at most 65535: t."},
        {"VarcharOfAGigaCharacter", "c VARCHAR(1073741824)", DRIVER,
         "Column size too large: c has size 1073741824, at most 65535: t."},
        {"BlobAtLimit", "c BLOB(10 M)", nullptr, "", "INSERT INTO t VALUES (null)"},
        {"BlobPastLimit", "c BLOB(10485761)", PARSE,
         "Error: The total size of a blob can't be greater then 10 Mb. Near position 33."},
        {"HeaderAtLimit", headerOfLength(32704), nullptr, "", "INSERT INTO t VALUES ('x')"},
        {"HeaderPastLimit", headerOfLength(32706), DRIVER,
         "Table definition too large: its header needs 32706 bytes, at most 32704 fit: t."},
        {"ColumnsAtLimit", manyColumns(254), nullptr, "", "INSERT INTO t VALUES (" + numbers(254) + ")"},
        {"ColumnsPastLimit", manyColumns(255), PARSE,
         "Error: Maximum number of different fields was reached. Near position 2967."},
    };
}

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.name;
}

class DefinitionLimitsTest : public ::testing::TestWithParam<LimitCase> {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        vendrake::setLanguage(1);
    }
    testsupport::TempFolder folder;
};

TEST_P(DefinitionLimitsTest, WhatCreateAcceptsOpensAgain) {
    const LimitCase& c = GetParam();
    Connection connection = Connection::open("LIMT", folder.path());
    std::string create = "CREATE TABLE t (" + c.definition + ")";
    if (c.errorClass) {
        apitest::expectError([&] { connection.execute(create); }, c.errorClass, c.errorText);
        // Each test has its own folder, so a file found here could come from nothing but the
        // refused CREATE.
        EXPECT_FALSE(std::filesystem::exists(folder.file("LIMT-t.db")));
        connection.closeAll();
        return;
    }
    connection.execute(create);
    EXPECT_EQ(connection.executeUpdate(c.insert), 1);
    // Closing first makes the second connection read the definition back from the file, where the
    // limits of the open apply.
    connection.closeAll();
    Connection reopened = Connection::open("LIMT", folder.path());
    EXPECT_EQ(reopened.getRowCount("t"), 1);
    // Selecting every column reads the stored row through the reloaded definition, which the row
    // count alone would not do.
    vendrake::ResultSet result = reopened.executeQuery("SELECT * FROM t");
    EXPECT_TRUE(result.next());
    result.close();
    reopened.closeAll();
}

INSTANTIATE_TEST_SUITE_P(Cases, DefinitionLimitsTest, ::testing::ValuesIn(limitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
