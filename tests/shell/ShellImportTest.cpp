// .import through the shell program: a load of many rows and one that stops at a bad line, each checked
// afterwards through a connection of its own (the rows, every index against the rows, the table closed
// properly).
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "tests/query/UpdateDeleteTestSupport.h"

namespace {

using Row = updel::Row;

const std::vector<std::string> SCHEMA = {
    "CREATE TABLE t (k INT PRIMARY KEY, name VARCHAR(12), score DOUBLE, d DATE, b BLOB(8))",
    "CREATE INDEX byName ON t (name)", "CREATE INDEX byScoreDate ON t (score, d)"};
const std::vector<std::string> LARGE_SCHEMA = {
    "CREATE TABLE t (k INT, name VARCHAR(12), score DOUBLE, d DATE, b BLOB(8))",
    "CREATE INDEX byName ON t (name)", "CREATE INDEX byScoreDate ON t (score, d)"};

struct ShellRun {
    int status;
    std::string out;
    std::string err;
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ShellImportTest : public updel::DataChangeFixture {
  protected:
    // Runs the shell on the fixture's folder (its own connection: the fixture's is closed meanwhile).
    ShellRun shell(const std::string& commands) {
        connection->closeAll();
        std::string out = folder.file("shell.out"), err = folder.file("shell.err");
        std::string command = std::string(VENDRAKE_SHELL) + " --app TEST " + folder.path() + " -c '" +
                              commands + "' >" + out + " 2>" + err;
        int status = std::system(command.c_str());
        connection.emplace(open());  // a table left not closed properly would refuse to open
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out), contents(err)};
    }
    // Rows 1..count; the row at `badRow` (if any) has a key that is not a number.
    std::string writeCsv(int count, int badRow = 0) {
        std::string path = folder.file("rows.csv");
        std::ofstream csv(path, std::ios::binary);
        csv << "d,b,k,name,score\n";  // any order, a column (rowid) left out
        for (int k = 1; k <= count; k++) {
            csv << "2020/01/" << (k % 28 + 1) << ",x'" << (k % 2 ? "0a0b" : "ff") << "',";
            if (k == badRow)
                csv << "bad";
            else
                csv << k;
            csv << ",\"n, " << k % 97 << "\"," << (k % 13 == 0 ? "" : std::to_string(k % 50) + ".5") << '\n';
        }
        return path;
    }

    // Loads `count` rows, the one at `badRow` (if any) bad, and checks the rows, the indexes and the error.
    void checkLoad(int count, int badRow) {
        std::string csv = writeCsv(count, badRow);
        ShellRun result = shell(".import " + csv + " t");
        int loaded = badRow ? badRow - 1 : count;
        EXPECT_EQ(result.status, badRow ? 1 : 0) << result.err;
        EXPECT_EQ(result.out, badRow ? "" : std::to_string(count) + "\n")
            << "nothing goes to standard output after a failure";
        std::string error = badRow ? "vendrake.SQLParseException: " + csv + " line " +
                                         std::to_string(badRow + 1) +
                                         ", column k: Value bad is not a valid number for the desired type: "
                                         "number. (" +
                                         std::to_string(loaded) + " rows loaded before it)\n"
                                   : "";
        EXPECT_EQ(result.err, error);
        EXPECT_EQ(liveRows("t"), loaded);
        EXPECT_EQ(query("SELECT max(k) AS m FROM t"),
                  (std::vector<Row>{updel::row({std::to_string(loaded)})}));
        expectIndexesConsistent("t");
        EXPECT_EQ(query("SELECT k, name, score, d FROM t WHERE k = 26"),
                  (std::vector<Row>{updel::row({"26", "n, 26", std::nullopt, "2020/01/27"})}));
        EXPECT_EQ(update("INSERT INTO t (k, name) VALUES (" + std::to_string(count + 1) + ", 'after')"), 1)
            << "the table works on";
    }
};

TEST_F(ShellImportTest, LoadsEveryRowWithItsIndexes) {
    run(SCHEMA);
    checkLoad(20000, 0);
    EXPECT_EQ(query("SELECT count(*) AS c FROM t WHERE name = 'n, 5'"),
              (std::vector<Row>{updel::row({"207"})}));
}

TEST_F(ShellImportTest, ABadLineLeavesExactlyTheRowsBeforeIt) {
    run(SCHEMA);
    checkLoad(12000, 10001);
}

// By hand (--gtest_also_run_disabled_tests), a few seconds each: a million rows, and a bad line at row
// 500,001. Without a primary key: a one-column index over a million ascending keys would outgrow the
// index's node limit.
TEST_F(ShellImportTest, DISABLED_LoadsAMillionRows) {
    run(LARGE_SCHEMA);
    checkLoad(1000000, 0);
}

TEST_F(ShellImportTest, DISABLED_ABadLineAtRow500001LeavesHalfAMillionRows) {
    run(LARGE_SCHEMA);
    checkLoad(1000000, 500001);
}

}  // namespace
