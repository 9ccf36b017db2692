// Fixture of the UPDATE, DELETE and index-consistency tests: answers of queries, stored row bytes and
// states, and the rows every index of a table holds compared with the rows it should hold.
#pragma once

#include <set>

#include "index/Index.h"
#include "tests/query/StatementsTestSupport.h"

using namespace vendrake::engine;

namespace updel {

using statements::Row;

inline const char* const PARSE = "vendrake.SQLParseException";
inline const char* const DRIVER = "vendrake.DriverException";
inline const char* const PK_VIOLATION = "vendrake.PrimaryKeyViolationException";

class DataChangeFixture : public statements::StatementsFixture {
  protected:
    int update(const std::string& sql) { return conn().executeUpdate(sql); }

    // Every answer row of a query as texts, sorted, so answers compare whatever the order.
    std::vector<Row> query(const std::string& sql) {
        vendrake::ResultSet result = conn().executeQuery(sql);
        std::vector<Row> rows;
        if (result.next()) rows = result.getStrings(-1);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The bytes of a stored row slot.
    std::vector<uint8_t> rawRow(const char* name, int32_t row) {
        Table* t = table(name);
        if (!t || !loadRow(host::currentContext(), &t->store, row)) return {};
        return std::vector<uint8_t>(t->store.rowBuffer, t->store.rowBuffer + t->store.recordLength);
    }

    // Rewrites the state bits of a stored row, as a synchronisation would.
    void setRowState(const char* name, int32_t row, uint32_t state) {
        Table* t = table(name);
        ASSERT_TRUE(t && loadRow(host::currentContext(), &t->store, row));
        uint32_t word = (getLE32(t->store.rowBuffer) & ROW_ID_MASK) | state;
        putLE32(t->store.rowBuffer, word);
        ASSERT_TRUE(storeRow(host::currentContext(), &t->store, row));
    }

    int32_t rowIdOf(const char* name, int32_t row) {
        std::vector<uint8_t> bytes = rawRow(name, row);
        return bytes.empty() ? -1 : static_cast<int32_t>(getLE32(bytes.data()) & ROW_ID_MASK);
    }

    // Rows every index holds must be exactly the live rows whose key columns are all non-null, and walking
    // an index must meet their stored key values in ascending order.
    void expectIndexesConsistent(const char* name) {
        Table* t = table(name);
        ASSERT_TRUE(t);
        std::vector<std::vector<uint8_t>> nulls(t->store.rowCount);
        std::vector<bool> live(t->store.rowCount);
        for (int32_t row = 0; row < t->store.rowCount; row++) {
            std::vector<uint8_t> bytes = rawRow(name, row);
            ASSERT_FALSE(bytes.empty());
            live[row] = rowIsLive(bytes.data());
            nulls[row].assign(bytes.begin() + t->colOffsets[t->colCount],
                              bytes.begin() + t->colOffsets[t->colCount] + (t->colCount + 7) / 8);
        }
        auto expected = [&](const std::vector<int32_t>& columns) {
            std::multiset<int32_t> rows;
            for (int32_t row = 0; row < t->store.rowCount; row++) {
                bool keyed = live[row];
                for (int32_t c : columns) keyed = keyed && !(nulls[row][c / 8] >> (c % 8) & 1);
                if (keyed) rows.insert(row);
            }
            return rows;
        };
        for (int32_t c = 0; c < t->colCount; c++) {
            if (!t->colIndexes[c]) continue;
            EXPECT_EQ(indexRows(t->colIndexes[c]), expected({c})) << "index of column " << c;
            expectKeysAscend(t, t->colIndexes[c], {c});
        }
        for (int32_t k = 0; k < t->composedCount; k++) {
            std::vector<int32_t> columns(t->composed[k]->columns,
                                         t->composed[k]->columns + t->composed[k]->colCount);
            EXPECT_EQ(indexRows(t->composed[k]->index), expected(columns)) << "composed index " << k;
            expectKeysAscend(t, t->composed[k]->index, columns);
        }
    }

    // The stored values of the key columns of the rows an index lists, in the order of its walk, must
    // ascend: a key placed by a text the row does not store shows here.
    void expectKeysAscend(Table* t, Index* index, const std::vector<int32_t>& columns) {
        Context context = host::currentContext();
        Heap heap = host::privateHeapCreate();
        std::vector<FieldValue> before(t->colCount), current(t->colCount);
        std::vector<FieldValue*> values(t->colCount);
        std::vector<uint8_t> nulls((t->colCount + 7) / 8);
        bool first = true;
        for (int32_t row : indexRowsInOrder(index)) {
            for (int32_t c = 0; c < t->colCount; c++) values[c] = &(current[c] = FieldValue{});
            if (!loadRow(context, &t->store, row) ||
                !readRowValues(context, t, values.data(), row, nulls.data(), nullptr, 0, true, heap,
                               nullptr)) {
                ADD_FAILURE() << "row " << row << " cannot be read";
                host::clearPendingException(context);
                break;
            }
            int32_t order = 0;
            for (size_t i = 0; i < columns.size() && order == 0 && !first; i++)
                order = compareValues(&before[columns[i]], &current[columns[i]], t->colTypes[columns[i]],
                                      false, false);
            EXPECT_LE(order, 0) << "index walk meets row " << row << " out of key order";
            before.swap(current);
            first = false;
        }
        host::heapDestroyPrivate(heap);
    }

    // Runs `sql` with the n-th allocation failing, n = 1, 2, ... until it succeeds: every failure must be
    // "java.lang.OutOfMemoryError" and leave the indexes in step with the rows. The number of failures.
    int runUnderFailures(const std::string& sql, const char* tableName, void (*arm)(int64_t)) {
        int failures = 0;
        for (int64_t n = 1; n < 2000; n++) {
            arm(n);
            bool done = false;
            try {
                update(sql);
                done = true;
            } catch (const vendrake::OutOfMemoryError&) {
                failures++;
            } catch (const vendrake::Exception& other) {
                ADD_FAILURE() << "allocation " << n << ": " << other.className() << ": " << other.what();
            }
            arm(0);
            expectIndexesConsistent(tableName);
            if (done || HasFailure()) break;
        }
        return failures;
    }

    static std::vector<int32_t> indexRowsInOrder(Index* index) {
        std::vector<int32_t> rows;
        auto visit = [](Context, void* argument, int32_t row) {
            static_cast<std::vector<int32_t>*>(argument)->push_back(row);
            return true;
        };
        EXPECT_TRUE(walkAscending(host::currentContext(), index, nullptr, visit, &rows));
        return rows;
    }
    static std::multiset<int32_t> indexRows(Index* index) {
        std::vector<int32_t> rows = indexRowsInOrder(index);
        return std::multiset<int32_t>(rows.begin(), rows.end());
    }
};

inline Row row(std::initializer_list<std::optional<std::string>> values) {
    return Row(values);
}

}  // namespace updel
