// Opening a table whose header has one damaged field: each is refused as "Table is corrupted: t." before
// anything of it is used, and the files are left as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;

// Header of the fixture table: t (rowid, a INT PRIMARY KEY, b VARCHAR(10), c BLOB(100)), composed indexes
// 1 on (a, b) and 2 on (b, a), three rows, no defaults.
constexpr int DELETED_COUNT = 9;
constexpr int SAVED_NEXT_ROW_ID = 13;
constexpr int PK_COLUMN = 17;
constexpr int PK_COMPOSED_SLOT = 19;
constexpr int COLUMN_COUNT = 21;
// One flag byte for each column, rowid included, at 23 to 26. The four type bytes follow at 27 to
// 30.
constexpr int FLAGS = 23;                                 // 4 columns
// This is 31. Column 2, b, therefore has its size at 31 + 8 = 39, and column 3, c, at 43.
constexpr int SIZES = 23 + 2 * 4;                         // 4 bytes each
// Flags, types and sizes take 6 bytes a column, then come 2 more bytes and the names, each with a
// 2-byte length: 7 for rowid and 3 each for a, b and c. The sum is 65. A default value would be
// stored before this point and shift it.
constexpr int COMPOSED = 23 + 6 * 4 + 2 + 7 + 3 + 3 + 3;  // after the names
constexpr int FIRST_NUMBER = COMPOSED + 1;
// An index entry is its number, its column count, one flag byte and then the column numbers, so
// the first entry's columns are at 69 and 70.
constexpr int FIRST_COLUMNS = COMPOSED + 4;
// The first entry takes 3 + 2 bytes from 66, so the second starts at 71 and ends at 75, and the
// count of key columns follows at 76.
constexpr int SECOND_NUMBER = COMPOSED + 6;
constexpr int PK_COLS_COUNT = COMPOSED + 11;

// The bytes replace those at an offset counted from the start of the file, so the file keeps its
// length.
struct Patch {
    int offset;
    std::vector<uint8_t> bytes;
};

struct DamageCase {
    const char* name;
    std::vector<Patch> patches;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// place of its raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

// The lowest byte comes first: 0x10000 gives 00 00 01 00.
std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Values are picked against the fixture's header. It has three rows, so 4 deleted is one too many.
// It has columns 0 to 3, so a key on 4 is past the end, a key on 2 names b, which has no index of
// its own, and 3 is the blob. Two cases need two patches, because one field is wrong only in
// combination with the other. A new case must damage the header in a way that gives the same
// corruption message.
std::vector<DamageCase> damageCases() {
    return {
        {"DeletedCountAboveTheRows", {{DELETED_COUNT, le32(4)}}},
        {"DeletedCountNearIntMax", {{DELETED_COUNT, le32(0x7FFFFFFF)}}},
        {"DeletedCountNegative", {{DELETED_COUNT, le32(0xFFFFFFFF)}}},
        {"SavedNextRowIdPastTheRowIds", {{SAVED_NEXT_ROW_ID, le32(0x40000000)}}},
        {"PrimaryKeyOnAColumnWithoutIndex", {{PK_COLUMN, {2}}}},
        {"PrimaryKeyOnABlob", {{PK_COLUMN, {3}}}},
        {"PrimaryKeyPastTheColumns", {{PK_COLUMN, {4}}}},
        {"IndexOnABlob", {{FLAGS + 3, {1}}}},
        {"ColumnCountZero", {{COLUMN_COUNT, {0, 0}}}},
        {"ColumnCountPastTheNames", {{COLUMN_COUNT, {5, 0}}}},
        {"ColumnCountPastTheArea", {{COLUMN_COUNT, {0xFF, 0xFF}}}},
        {"TextSizePastTheLimit", {{SIZES + 4 * 2, le32(0x10000)}}},
        {"BlobSizeNegative", {{SIZES + 4 * 3, le32(0xFFFFFFFF)}}},
        {"ComposedCountPastTheLimit", {{COMPOSED, {33}}}},
        {"ComposedCountPastTheArea", {{COMPOSED, {32}}}},
        {"ComposedNumberZero", {{FIRST_NUMBER, {0}}}},
        {"ComposedNumberTakenTwice", {{SECOND_NUMBER, {1}}}},
        {"ComposedColumnIsABlob", {{FIRST_COLUMNS, {3}}}},
        {"ComposedColumnPastTheColumns", {{FIRST_COLUMNS, {9}}}},
        {"ComposedKeySlotWithoutItsColumns", {{PK_COLUMN, {0xFF}}, {PK_COMPOSED_SLOT, {0}}}},
        {"ComposedKeySlotPastTheIndexes", {{PK_COMPOSED_SLOT, {2}}}},
        {"KeyColumnsPastTheColumns", {{PK_COLS_COUNT, {1}}, {PK_COLS_COUNT + 1, {9}}}},
        {"AreaSizeZero", {{4, {0, 0}}}},
        {"AreaSizeNotAPowerOfTwo", {{4, {0x00, 0x03}}}},
    };
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void patchFile(const std::string& path, const std::vector<Patch>& patches) {
    // Opening for both reading and writing keeps the existing content; an output stream opened for
    // writing alone would empty the file first.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const Patch& patch : patches) {
        file.seekp(patch.offset);
        file.write(reinterpret_cast<const char*>(patch.bytes.data()),
                   static_cast<std::streamsize>(patch.bytes.size()));
    }
}

class DamagedHeaderTest : public ::testing::TestWithParam<DamageCase> {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        // The tests compare whole message texts, so the language has to be set.
        vendrake::setLanguage(1);
        Connection connection = Connection::open("DAMG", folder.path());
        connection.execute("CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(10), c BLOB(100))");
        connection.execute("CREATE INDEX ab ON t (a, b)");
        connection.execute("CREATE INDEX ba ON t (b, a)");
        for (int a = 1; a <= 3; a++)
            connection.executeUpdate("INSERT INTO t (a, b) VALUES (" + std::to_string(a) + ", 'b')");
        // The file must be complete and closed before the test patches it from outside the engine.
        connection.closeAll();
    }
    testsupport::TempFolder folder;
};

TEST_P(DamagedHeaderTest, IsRefusedAsCorruptAndLeftAsItWas) {
    std::string path = folder.file("DAMG-t.db");
    {  // the fixture's layout is the one the offsets describe, and it opens undamaged
        std::string bytes = fileBytes(path);
        // Two indexes, the second numbered 2, no separate key columns, and the primary key on
        // column 1, a. If the layout ever shifts, the test stops here instead of patching some
        // other field.
        ASSERT_EQ(static_cast<uint8_t>(bytes[COMPOSED]), 2);
        ASSERT_EQ(static_cast<uint8_t>(bytes[SECOND_NUMBER]), 2);
        ASSERT_EQ(static_cast<uint8_t>(bytes[PK_COLS_COUNT]), 0);
        ASSERT_EQ(static_cast<uint8_t>(bytes[PK_COLUMN]), 1);
    }
    patchFile(path, GetParam().patches);
    // The copy is taken after the patch, since the damaged bytes are what must survive.
    std::string damaged = fileBytes(path);
    // Opening the connection succeeds; the damage is reported when the table is first used.
    Connection connection = Connection::open("DAMG", folder.path());
    apitest::expectError([&] { connection.getRowCount("t"); }, "vendrake.DriverException",
                         "Table is corrupted: t.");
    // A second attempt, this time a change, must be refused as well, so the first refusal may not
    // leave the table half open.
    apitest::expectError([&] { connection.executeUpdate("DELETE FROM t"); }, "vendrake.DriverException",
                         "Table is corrupted: t.");
    EXPECT_FALSE(connection.isOpen("t"));
    connection.closeAll();
    // Compared after closeAll, so that anything written while closing would show too.
    EXPECT_TRUE(fileBytes(path) == damaged) << "a refused header was rewritten";
}

// Without a patch the same definition opens again and accepts a DELETE, which ties the refusals in
// the other test to the patched bytes and not to the table itself.
TEST(DamagedHeaderFixtureTest, TheUndamagedFixtureOpens) {
    testsupport::startEngine();
    testsupport::TempFolder folder;
    Connection connection = Connection::open("DAMG", folder.path());
    connection.execute("CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(10), c BLOB(100))");
    connection.execute("CREATE INDEX ab ON t (a, b)");
    connection.execute("CREATE INDEX ba ON t (b, a)");
    connection.executeUpdate("INSERT INTO t (a, b) VALUES (1, 'b')");
    connection.closeAll();
    Connection reopened = Connection::open("DAMG", folder.path());
    EXPECT_EQ(reopened.executeUpdate("DELETE FROM t"), 1);
    EXPECT_EQ(reopened.getRowCountDeleted("t"), 1);
    reopened.closeAll();
}

// The case name becomes part of the test name, so it must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedHeaderTest, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
