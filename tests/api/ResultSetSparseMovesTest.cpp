// Moves over a marked result whose few rows lie far apart in a large table: every move, forward and back,
// must land on exactly the selected rows (the walk skips long runs of unselected rows), and numeric getters
// must still tell NULL from 0.
#include "tests/api/ResultSetTestSupport.h"

namespace {

using resultsets::ResultSet;
using resultsets::ResultSetFixture;

class ResultSetSparseMovesTest : public ResultSetFixture {
  protected:
    static constexpr int ROWS = 700;

    void SetUp() override {
        ResultSetFixture::SetUp();
        db().execute("CREATE TABLE sp (id INT, tag INT, d DOUBLE)");
        db().setRowInc("sp", ROWS);
        for (int i = 0; i < ROWS; i++) {
            bool picked = i == 0 || i == 63 || i == 64 || i == 127 || i == 300 || i == 511 || i == 699;
            std::string d = i == 300 ? "NULL" : i == 63 ? "0" : std::to_string(i) + ".5";
            db().executeUpdate("INSERT INTO sp VALUES (" + std::to_string(i) + ", " + (picked ? "1" : "0") +
                               ", " + d + ")");
        }
        db().setRowInc("sp", -1);
    }

    const std::vector<int> picked = {0, 63, 64, 127, 300, 511, 699};
};

TEST_F(ResultSetSparseMovesTest, MovesLandOnTheSelectedRowsOnly) {
    ResultSet rs = db().executeQuery("SELECT id, d FROM sp WHERE tag = 1");
    std::vector<int> forward;
    while (rs.next()) forward.push_back(rs.getInt(1).value());
    EXPECT_EQ(forward, picked);
    std::vector<int> backward;  // a failed next leaves the result set on its last row
    while (rs.prev()) backward.push_back(rs.getInt(1).value());
    EXPECT_EQ(backward, std::vector<int>(picked.rbegin() + 1, picked.rend()));
    ASSERT_TRUE(rs.last());
    EXPECT_EQ(rs.getInt(1), 699);
    ASSERT_TRUE(rs.first());
    EXPECT_EQ(rs.getInt(1), 0);
    for (int n = 0; n < static_cast<int>(picked.size()); n++) {
        ASSERT_TRUE(rs.absolute(n)) << n;
        EXPECT_EQ(rs.getInt(1), picked[static_cast<size_t>(n)]) << n;
    }
    ASSERT_TRUE(rs.absolute(1));
    ASSERT_TRUE(rs.relative(3));
    EXPECT_EQ(rs.getInt(1), 300);
    ASSERT_TRUE(rs.relative(-2));
    EXPECT_EQ(rs.getInt(1), 64);
    EXPECT_EQ(rs.getRowCount(), static_cast<int>(picked.size()));
}

TEST_F(ResultSetSparseMovesTest, NumericGettersTellNullFromZero) {
    ResultSet rs = db().executeQuery("SELECT id, d FROM sp WHERE tag = 1");
    while (rs.next()) {
        int id = rs.getInt(1).value();
        std::optional<double> d = rs.getDouble(2);
        if (id == 300) {
            EXPECT_FALSE(d.has_value());
        } else if (id == 63) {
            EXPECT_EQ(d, 0.0);
        } else {
            EXPECT_EQ(d, id + 0.5) << id;
        }
    }
}

}  // namespace
