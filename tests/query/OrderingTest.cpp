// ORDER BY through the public API: nulls last ascending and first descending, several columns and
// directions, text with and without case, and index walks that must give exactly the rows of a sort.
#include "Vendrake.h"
#include "query/SQLSelectOrdering.h"
#include "src/api/ApiInternal.h"
#include "table/Table.h"
#include "tests/api/OrderingTestSupport.h"

using namespace vendrake::engine;

namespace {

using orderingtest::OrderingFixture;
using orderingtest::Rows;

class Ordering : public OrderingFixture {};

TEST_F(Ordering, NullsComeLastAscendingAndFirstDescending) {
    run({"CREATE TABLE t (a INT, b CHAR(8))", "INSERT INTO t VALUES (3, 'c')",
         "INSERT INTO t (b) VALUES ('n')", "INSERT INTO t VALUES (1, 'a')", "INSERT INTO t VALUES (2, 'b')"});
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass ? "with an index on a" : "without an index");
        EXPECT_EQ(query("SELECT a FROM t ORDER BY a"), (Rows{{"1"}, {"2"}, {"3"}, {"NULL"}}));
        EXPECT_EQ(query("SELECT a, b FROM t ORDER BY a DESC"),
                  (Rows{{"NULL", "n"}, {"3", "c"}, {"2", "b"}, {"1", "a"}}));
        EXPECT_EQ(query("SELECT b FROM t WHERE a > 1 ORDER BY a DESC"), (Rows{{"c"}, {"b"}}));
        if (!pass) db().execute("CREATE INDEX i ON t (a)");
    }
}

TEST_F(Ordering, SeveralColumnsDirectionsAndHiddenSortColumns) {
    run({"CREATE TABLE t (a INT, b CHAR(8), c DOUBLE)", "INSERT INTO t VALUES (1, 'x', 1.5)",
         "INSERT INTO t VALUES (2, 'y', 0.5)", "INSERT INTO t VALUES (1, 'z', 2.5)",
         "INSERT INTO t VALUES (2, 'w', 3.5)"});
    // b is not selected: it sorts through a hidden column that the result never shows.
    EXPECT_EQ(query("SELECT c FROM t ORDER BY a DESC, b"), (Rows{{"3.5"}, {"0.5"}, {"1.5"}, {"2.5"}}));
    EXPECT_EQ(query("SELECT a, b FROM t ORDER BY a, b DESC"),
              (Rows{{"1", "z"}, {"1", "x"}, {"2", "y"}, {"2", "w"}}));
    vendrake::ResultSet rs = db().executeQuery("SELECT c FROM t ORDER BY b");
    EXPECT_EQ(rs.getMetaData().getColumnCount(), 1);
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getDouble("c"), 3.5);
}

TEST_F(Ordering, TextOrdersWithAndWithoutCase) {
    run({"CREATE TABLE t (s VARCHAR(10), n VARCHAR(10) NOCASE)", "INSERT INTO t VALUES ('b', 'b')",
         "INSERT INTO t VALUES ('B', 'A')", "INSERT INTO t VALUES ('a', 'C')"});
    EXPECT_EQ(query("SELECT s FROM t ORDER BY s"), (Rows{{"B"}, {"a"}, {"b"}}));
    EXPECT_EQ(query("SELECT n FROM t ORDER BY n"), (Rows{{"A"}, {"b"}, {"C"}}));
}

// An index holds no row with a null in any of its columns: a walk over it may not stand in for a sort
// unless every selected row is in it.
TEST_F(Ordering, IndexWalkNeverDropsARowWithANullKeyColumn) {
    run({"CREATE TABLE t (a INT NOT NULL, b INT, c INT)", "CREATE INDEX ab ON t (a, b)",
         "CREATE INDEX c ON t (c)", "INSERT INTO t VALUES (2, 1, 1)", "INSERT INTO t (a, c) VALUES (1, 5)",
         "INSERT INTO t (a) VALUES (3)"});
    EXPECT_EQ(query("SELECT a FROM t ORDER BY a"), (Rows{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(query("SELECT a, b FROM t ORDER BY a DESC, b DESC"),
              (Rows{{"3", "NULL"}, {"2", "1"}, {"1", "NULL"}}));
    EXPECT_EQ(query("SELECT c FROM t ORDER BY c"), (Rows{{"1"}, {"5"}, {"NULL"}}));
    EXPECT_EQ(query("SELECT a FROM t GROUP BY a"), (Rows{{"1"}, {"2"}, {"3"}}));
}

// Keys that every row has: the primary key, a NOT NULL column with its own index, a composed index of NOT
// NULL columns. The walk gives the order of the sort, restricted by index conditions.
TEST_F(Ordering, IndexWalksGiveTheOrderOfASort) {
    run({"CREATE TABLE t (k INT PRIMARY KEY, a INT NOT NULL, b CHAR(4) NOT NULL, c INT)",
         "CREATE INDEX a ON t (a)", "CREATE INDEX ab ON t (a, b)"});
    for (int i = 0; i < 40; i++)
        db().executeUpdate("INSERT INTO t VALUES (" + std::to_string((i * 17) % 40) + ", " +
                           std::to_string(i % 7) + ", '" + std::string(1, static_cast<char>('a' + i % 5)) +
                           "', " + std::to_string(i) + ")");
    db().executeUpdate("DELETE FROM t WHERE c = 3");
    Rows byKey = query("SELECT k FROM t ORDER BY k DESC");
    ASSERT_EQ(byKey.size(), 39u);
    for (size_t i = 1; i < byKey.size(); i++) EXPECT_GT(std::stoi(byKey[i - 1][0]), std::stoi(byKey[i][0]));
    Rows ab = query("SELECT a, b FROM t WHERE a > 2 ORDER BY a, b");
    Rows sorted = ab;
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
        return std::stoi(x[0]) != std::stoi(y[0]) ? std::stoi(x[0]) < std::stoi(y[0]) : x[1] < y[1];
    });
    EXPECT_EQ(ab, sorted);
    EXPECT_EQ(ab.size(), 21u);  // a in 3..6, less the deleted row
    Rows groups = query("SELECT a, b FROM t GROUP BY a, b");
    EXPECT_EQ(groups.size(), 35u);
}

// Which index findOrderIndex and findMinMaxIndex pick, on lists built against the open table.
TEST_F(Ordering, IndexChoiceFollowsNullability) {
    run({"CREATE TABLE t (k INT PRIMARY KEY, a INT NOT NULL, b INT NOT NULL, c INT, d INT)",
         "CREATE INDEX ab ON t (a, b)", "CREATE INDEX ac ON t (a, c)", "CREATE INDEX d ON t (d)",
         "CREATE INDEX cd ON t (c, d)", "INSERT INTO t VALUES (1, 1, 1, 1, 1)"});
    TCObject engine = vendrake::detail::ConnectionAccess::object(db());
    auto* table = static_cast<Table*>(vm.htGetPtr(connTables(engine), vm.hashCode("t")));
    ASSERT_NE(table, nullptr);
    Heap heap = vm.privateHeapCreate();
    auto listOf = [&](std::vector<int> columns, bool ascending = true) {
        auto* list = static_cast<ColumnList*>(vm.heapAlloc(heap, sizeof(ColumnList)));
        list->count = static_cast<int32_t>(columns.size());
        list->columns = static_cast<ListColumn**>(vm.heapAlloc(heap, sizeof(ListColumn*) * columns.size()));
        for (size_t i = 0; i < columns.size(); i++) {
            ListColumn* column = newSelectItem(heap);
            column->table = table;
            column->tableIndex = 0;
            column->columnIndex = static_cast<uint8_t>(columns[i]);
            column->isAscending = ascending;
            list->columns[i] = column;
        }
        IndexChoice choice;
        findOrderIndex(list, &choice);
        return std::pair<int, bool>(choice.number, choice.isComposed);
    };
    EXPECT_EQ(listOf({1}), (std::pair<int, bool>(1, false)));  // the primary key
    EXPECT_EQ(listOf({2}).second, true);                       // (a, b): every column NOT NULL
    EXPECT_EQ(listOf({2, 3}, false).second, true);
    EXPECT_EQ(listOf({2, 4}).first, -1);  // (a, c): c may be null
    // d may be null but has its own index: the walk places the rows without a key around its rows.
    EXPECT_EQ(listOf({5}), (std::pair<int, bool>(5, false)));
    EXPECT_EQ(listOf({5}, false), (std::pair<int, bool>(5, false)));
    EXPECT_EQ(listOf({4, 5}).first, -1);
    auto minMaxOf = [&](int column) {
        SelectItem* item = newSelectItem(heap);
        item->argument = newSelectItem(heap);
        item->argument->table = table;
        item->argument->columnIndex = static_cast<uint8_t>(column);
        item->argument->type = INT;
        IndexChoice choice;
        findMinMaxIndex(item, &choice);
        return std::pair<int, bool>(choice.number, choice.isComposed);
    };
    EXPECT_EQ(minMaxOf(5), (std::pair<int, bool>(5, false)));  // nulls never count for MIN and MAX
    EXPECT_EQ(minMaxOf(2).second, true);                       // (a, b)
    EXPECT_EQ(minMaxOf(4).first, -1);                          // (c, d): d may be null
    vm.heapDestroyPrivate(heap);
}

}  // namespace
