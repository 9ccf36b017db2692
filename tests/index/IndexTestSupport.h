// Helpers of the index tests: an index over a fake table whose .dbo texts live in memory, raw file reads,
// and a pending-exception check.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/Host.h"
#include "index/Index.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace indextest {

// Stands in for the table: texts by .dbo offset, and a count of header rewrites.
struct FakeTable {
    std::unordered_map<int32_t, std::u16string> texts;
    // The first text gets offset 16, and each later one follows directly after the text before it.
    int32_t nextPosition = 16;
    int32_t headerSaves = 0;
    int32_t textLoads = 0;

    // Appends a text as the table would and returns its offset.
    int32_t addText(const std::u16string& text) {
        int32_t position = nextPosition;
        texts[position] = text;
        // Offsets grow as they would for two bytes plus two per UTF-16 unit. A three-letter text
        // at 16 takes 2 + 6 = 8, so the next one gets 24.
        nextPosition += 2 + 2 * static_cast<int32_t>(text.size());
        return position;
    }
};

inline bool fakeLoadText(Context context, Table* table, int32_t position, JChar* buffer, int32_t capacity,
                         int32_t* length) {
    // The pointer is really the FakeTable that owner() disguised as a Table, so it must never be
    // used as a real one.
    FakeTable* fake = reinterpret_cast<FakeTable*>(table);
    // Counted before the lookup, so failed loads count too.
    fake->textLoads++;
    auto found = fake->texts.find(position);
    // Capacity is in characters, and a text of exactly that length still fits. A missing and an
    // oversized text raise the same exception and leave buffer and length untouched.
    if (found == fake->texts.end() || static_cast<int32_t>(found->second.size()) > capacity) {
        vm.throwExceptionNamed(context, "vendrake.DriverException", "Table is corrupted: %s.", "fake");
        return false;
    }
    // The size is in bytes, and no terminator is written; the reader has to rely on the length.
    memcpy(buffer, found->second.data(), found->second.size() * sizeof(JChar));
    *length = static_cast<int32_t>(found->second.size());
    return true;
}

inline bool fakeHeaderSaved(Context, Table* table) {
    reinterpret_cast<FakeTable*>(table)->headerSaves++;
    return true;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    return testsupport::readFileBytes(path);
}

inline int32_t le16(const std::vector<uint8_t>& b, size_t at) {
    // The cast to 16 bits brings the sign back: bytes FF FF give -1, not 65535.
    return static_cast<int16_t>(b[at] | b[at + 1] << 8);
}
inline int32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is shifted as unsigned, because a value of 0x80 or more would otherwise reach
    // the sign bit of an int.
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}
inline int32_t be24(const std::vector<uint8_t>& b, size_t at) {
    // The high byte comes first and the result is never negative: 01 02 03 gives 66051.
    return b[at] << 16 | b[at + 1] << 8 | b[at + 2];
}

// Base fixture: a started engine, a temporary folder and a fake table.
class IndexFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        context = host::currentContext();
        host::clearPendingException(context);
    }
    void TearDown() override {
        // Closing comes before the check, so an exception raised by closing an index also fails
        // the test.
        closeAll();
        EXPECT_FALSE(host::hasPendingException(context)) << host::pendingExceptionMessage(context);
        host::clearPendingException(context);
        host::sweep();  // frees the exception objects the test raised
    }

    IndexOwner owner() {
        IndexOwner o{};
        o.table = reinterpret_cast<Table*>(&fake);
        o.sourcePath = folder.path().c_str();
        o.slot = 0;
        o.tableName = "TEST-items";
        o.loadText = fakeLoadText;
        o.duplicatesCreated = fakeHeaderSaved;
        return o;
    }

    Index* open(const std::vector<int8_t>& types, const std::vector<int32_t>& sizes, bool filesExist = false,
                bool hasDupFile = false, const char* name = "TEST-items$1") {
        // openIndex takes hasDupFile before filesExist, the reverse of this helper. Both are bool,
        // so a mix-up would still compile.
        Index* index =
            openIndex(context, owner(), types.data(), sizes.data(), name, static_cast<int32_t>(types.size()),
                      hasDupFile, filesExist, vm.privateHeapCreate());
        if (index) opened.push_back(index);
        return index;
    }

    bool close(Index* index) {
        // Forgotten before closing, whatever closeIndex returns, so that closeAll() cannot close
        // it a second time.
        std::erase(opened, index);
        return closeIndex(context, index);
    }

    void closeAll() {
        for (Index* index : opened) closeIndex(context, index);
        opened.clear();
    }

    // The pending exception's message, cleared; empty when none is pending.
    std::string takeError() {
        if (!host::hasPendingException(context)) return "";
        std::string message = host::pendingExceptionMessage(context);
        host::clearPendingException(context);
        return message;
    }

    Context context = nullptr;
    testsupport::TempFolder folder;
    FakeTable fake;
    // Indexes that close() has not yet taken. TearDown closes them while the folder and the fake
    // table still exist.
    std::vector<Index*> opened;
};

inline FieldValue intValue(int32_t v) {
    FieldValue value{};
    value.asInt = v;
    return value;
}

inline RowBitset makeBitset(std::vector<uint32_t>& words, int64_t rows) {
    // One word more than whole words need, so zero rows still get a word and 64 rows get three.
    // The bitset points into words, which must outlive it and not be resized.
    words.assign(static_cast<size_t>(rows / 32 + 1), 0);
    return RowBitset{words.data(), static_cast<int64_t>(words.size())};
}

inline std::vector<int32_t> bitsetRows(const RowBitset& set) {
    std::vector<int32_t> rows;
    // A negative result ends the loop; starting again at r + 1 yields the rows in ascending order.
    for (int64_t r = nextSetBit(&set, 0); r >= 0; r = nextSetBit(&set, r + 1))
        rows.push_back(static_cast<int32_t>(r));
    return rows;
}

inline bool collectRow(Context, void* argument, int32_t row) {
    static_cast<std::vector<int32_t>*>(argument)->push_back(row);
    return true;
}

}  // namespace indextest
