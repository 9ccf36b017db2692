// Row storage: rows at their offsets, growth and the cut at close, strings and blobs in the text file in
// both string formats, the checksum, the header area sizing and temporary stores.
#include <climits>

#include "tests/table/TableTestSupport.h"

using namespace vendrake::engine;

using storagetest::Column;
using storagetest::intValue;
using storagetest::le16;
using storagetest::le32;
using storagetest::nullValue;
using storagetest::readFile;
using storagetest::textValue;

namespace {

// Drives the row store through tables and, in places, directly: values are encoded into a row
// buffer and a text file, then checked by decoding them again or by reading the files byte by
// byte. A row holds a four-byte id with state bits, its columns, null bits and a checksum, while a
// string or blob leaves a four-byte position in the row and its content in the text file. Files
// are read after a close or an explicit write-back, because until then bytes may still be in
// memory. Decoding works on the row that loadRow last put in the row buffer. Failing calls return
// false, and some also leave an exception pending, which the test has to consume.
class PlainDBTest : public storagetest::StorageTest {};

TEST_F(PlainDBTest, RowsGrowByRowIncAndAreCutAtClose) {
    Table* table = create("grow", {{"n", INT}});
    ASSERT_NE(table, nullptr);
    // Row id, the INT column, one byte of null bits and the checksum, 13 bytes in all.
    const int32_t recordLength = 4 + 4 + 1 + 4;
    ASSERT_EQ(table->store.recordLength, recordLength);
    ASSERT_EQ(table->store.metaAreaSize, 512);
    for (int32_t r = 0; r < 11; r++) {
        // Slot 0 belongs to the row id and stays empty, as the id is passed to appendValues
        // separately; declared columns start at slot 1.
        std::vector<FieldValue> values = {{}, intValue(1000 + r)};
        ASSERT_TRUE(appendValues(table, r + 1, values));
        // Pushes buffered bytes to disk so that the size read next reflects this append.
        ASSERT_TRUE(writeBackWindow(context, &table->store.rowsFile));
        auto size = readFile(dbPath("grow")).size();
        if (r == 0) {
            // The first row reserves room for ten: 512 + 10 * 13 = 642 bytes.
            EXPECT_EQ(size, 512u + 10 * recordLength);
        }
        if (r == 10) {
            // The eleventh row no longer fits in the first ten places, so another ten are added:
            // 512 + 20 * 13 = 772 bytes.
            EXPECT_EQ(size, 512u + 20 * recordLength);
        }
    }
    closeTables(connection);
    auto bytes = readFile(dbPath("grow"));
    // Closing drops the nine unused places, leaving 512 + 11 * 13 = 655 bytes.
    ASSERT_EQ(bytes.size(), 512u + 11 * recordLength);
    for (uint32_t r = 0; r < 11; r++) {
        size_t at = 512 + r * recordLength;
        // The id was passed in plain, but the stored word also carries the ROW_NEW state bit.
        EXPECT_EQ(le32(bytes, at), (r + 1) | ROW_NEW);
        EXPECT_EQ(le32(bytes, at + 4), 1000 + r);
        // The checksum sits at offset 9 and covers the nine bytes before it: id with state bits,
        // column and null bits.
        EXPECT_EQ(le32(bytes, at + 9), storagetest::referenceCrc(bytes.data() + at, 9));
    }
    expectNoPending();
}

TEST_F(PlainDBTest, StringsInBothFormatsAreLengthThenCharacters) {
    struct Case {
        bool ascii;
        size_t charBytes;
    } cases[] = {{false, 2}, {true, 1}};
    for (const Case& c : cases) {
        TCObject conn = otherConnection(c.ascii);
        // Both runs look up their files by name alone, so each format needs its own table name.
        std::string name = c.ascii ? "sa" : "sw";
        Table* table = create(name, {{"s", CHARS, 10}, {"e", CHARS, 5}}, conn);
        ASSERT_NE(table, nullptr);
        // All characters here are below 256, so the one-byte format can hold them without loss and
        // one expected text serves both runs.
        std::u16string text = u"h\u00e9llo w\u00f6rld!!";  // cut to the column size, 10
        std::u16string empty;
        std::vector<FieldValue> values = {{}, textValue(text), textValue(empty)};
        ASSERT_TRUE(appendValues(table, 1, values));
        closeTables(conn);
        auto dbo = readFile(dboPath(name));
        // Two length bytes plus ten characters, then two bytes for the empty string: 24 bytes with
        // two-byte characters, 14 with one-byte ones.
        ASSERT_EQ(dbo.size(), 2 + 10 * c.charBytes + 2);
        EXPECT_EQ(le16(dbo, 0), 10u);
        for (size_t i = 0; i < 10; i++) {
            uint32_t stored = c.ascii ? dbo[2 + i] : le16(dbo, 2 + 2 * i);
            EXPECT_EQ(stored, text[i]);
        }
        EXPECT_EQ(le16(dbo, 2 + 10 * c.charBytes), 0u);  // an empty string is its length alone
        auto db = readFile(dbPath(name));
        // Byte 6 of the header records the string format: 1 for two-byte characters, 3 for
        // one-byte characters.
        EXPECT_EQ(db[6], c.ascii ? 3 : 1);
        EXPECT_EQ(le32(db, 512 + 4), 0u);
        // The second string starts right after the first, at 22 in the two-byte format and 12 in
        // the one-byte format.
        EXPECT_EQ(le32(db, 512 + 8), 2 + 10 * c.charBytes);

        // Read back, with and without a length limit.
        Table* again = getTable(context, tableSpaceOf(conn), name.c_str());
        ASSERT_NE(again, nullptr);
        ASSERT_TRUE(loadRow(context, &again->store, 0));
        JChar buffer[16];
        FieldValue value{};
        value.chars = buffer;
        // A limit of -1 means the whole string. The caller's buffer receives the characters, so it
        // must have room for the column's ten.
        ASSERT_TRUE(decodeColumn(context, &again->store, &value, again->colOffsets[1], CHARS,
                                 again->store.rowBuffer, DecodeFlags{}, -1, nullptr));
        EXPECT_EQ(std::u16string(buffer, value.length()), text.substr(0, 10));
        ASSERT_TRUE(decodeColumn(context, &again->store, &value, again->colOffsets[1], CHARS,
                                 again->store.rowBuffer, DecodeFlags{}, 3, nullptr));
        // The limit shortens the reported length to 3 although the stored length is still 10.
        EXPECT_EQ(value.length(), 3u);
        ASSERT_TRUE(decodeColumn(context, &again->store, &value, again->colOffsets[2], CHARS,
                                 again->store.rowBuffer, DecodeFlags{}, -1, nullptr));
        EXPECT_EQ(value.length(), 0u);
        FieldValue rowId{};
        // The row id is decoded as an INT at offset 0, like an ordinary column.
        ASSERT_TRUE(decodeColumn(context, &again->store, &rowId, 0, INT, again->store.rowBuffer,
                                 DecodeFlags{}, -1, nullptr));
        EXPECT_EQ(rowId.asInt, 1);  // the state bits never show
        expectNoPending();
    }
}

TEST_F(PlainDBTest, AsciiStoreRoundTripsEveryByteAndChecksumsWhatReadsBack) {
    TCObject conn = otherConnection(true);
    Table* table = create("bytes", {{"s", CHARS, 256}}, conn);
    ASSERT_NE(table, nullptr);
    std::u16string all;
    // Includes character 0, so a store that treated strings as zero-terminated would lose
    // everything.
    for (int c = 0; c < 256; c++) all.push_back(static_cast<char16_t>(c));
    std::vector<FieldValue> values = {{}, textValue(all)};
    ASSERT_TRUE(appendValues(table, 1, values));
    JChar buffer[256];
    FieldValue back{};
    back.chars = buffer;
    ASSERT_TRUE(loadRow(context, &table->store, 0));
    ASSERT_TRUE(decodeColumn(context, &table->store, &back, table->colOffsets[1], CHARS,
                             table->store.rowBuffer, DecodeFlags{}, -1, nullptr));
    EXPECT_EQ(std::u16string(buffer, back.length()), all);

    // A character above 255 is stored as its low byte: the checksum covers that, as it reads back.
    std::u16string wide = u"A\u0141B";  // U+0141 is stored as 0x41
    std::u16string readBack = u"AAB";
    // Three characters count as six bytes, even though the one-byte store keeps three.
    uint32_t expected = rowCrc(reinterpret_cast<const uint8_t*>(readBack.data()), 6, 0);
    EXPECT_EQ(textCrc(wide.data(), 3, true, 0), expected);
    // With the one-byte flag off, the high byte of U+0141 enters the checksum and the result
    // differs.
    EXPECT_NE(textCrc(wide.data(), 3, false, 0), expected);
    EXPECT_EQ(textCrc(readBack.data(), 3, false, 0), expected);
    expectNoPending();
}

TEST_F(PlainDBTest, ChecksumIsIeeeCrc32AndChains) {
    const uint8_t check[] = "123456789";
    // This is the standard check value of CRC-32 for these nine digits; the length 9 leaves out
    // the terminating zero.
    EXPECT_EQ(rowCrc(check, 9, 0), 0xCBF43926u);
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 31 + 7);
    uint32_t whole = storagetest::referenceCrc(data.data(), data.size());
    EXPECT_EQ(rowCrc(data.data(), 1000, 0), whole);
    // Passing the checksum of the first 300 bytes as the starting value for the other 700 must
    // give the checksum of all 1000.
    EXPECT_EQ(rowCrc(data.data() + 300, 700, rowCrc(data.data(), 300, 0)), whole);
}

// A text's checksum is that of its characters' bytes, low byte first, at every length (the characters go
// four at a time, then one by one) and from any running value; a one-byte store counts low bytes only.
TEST_F(PlainDBTest, TextChecksumIsTheCrcOfTheCharacterBytesAtEveryLength) {
    std::u16string text;
    // From the second character on the high byte is nonzero (0x20 + 977 = 0x03F1), so the wide and
    // narrow sums really cover different bytes.
    for (int i = 0; i < 19; i++) text.push_back(static_cast<char16_t>(0x20 + i * 977));
    // Lengths 0 to 19 cover the empty text, zero to four full groups of four, and every possible
    // remainder.
    for (int32_t length = 0; length <= 19; length++) {
        std::vector<uint8_t> wide, narrow;
        for (int32_t i = 0; i < length; i++) {
            wide.push_back(static_cast<uint8_t>(text[i] & 0xFF));
            wide.push_back(static_cast<uint8_t>(text[i] >> 8));
            narrow.push_back(static_cast<uint8_t>(text[i] & 0xFF));
            // The high byte is counted as zero, not skipped: a one-byte store still adds two bytes
            // per character to the checksum.
            narrow.push_back(0);
        }
        // A nonzero starting value shows that the text checksum continues a running one, and at
        // length 0 must return it unchanged.
        uint32_t running = rowCrc(reinterpret_cast<const uint8_t*>("ab"), 2, 0);
        SCOPED_TRACE(length);
        EXPECT_EQ(textCrc(text.data(), length, false, running), rowCrc(wide.data(), 2 * length, running));
        EXPECT_EQ(textCrc(text.data(), length, true, running), rowCrc(narrow.data(), 2 * length, running));
    }
}

TEST_F(PlainDBTest, BlobUpdatesInPlaceWhenShorterAndAppendWhenLonger) {
    Table* table = create("blobs", {{"b", BLOB, 100}});
    ASSERT_NE(table, nullptr);
    PlainDB* store = &table->store;
    uint8_t first[20], shorter[8], longer[40];
    memset(first, 0xA1, sizeof first);
    memset(shorter, 0xB2, sizeof shorter);
    memset(longer, 0xC3, sizeof longer);
    FieldValue v{};
    v.blob = first;
    v.setLength(20);
    std::vector<FieldValue> values = {{}, v};
    ASSERT_TRUE(appendValues(table, 1, values));
    // Points at the blob's position inside the row buffer, so what encodeColumn writes here
    // becomes part of the row that storeRow saves later.
    uint8_t* column = store->rowBuffer + table->colOffsets[1];
    // Update in place: read the old value (its seek leaves the position), then write over it.
    FieldValue old{};
    ASSERT_TRUE(loadRow(context, store, 0));
    ASSERT_TRUE(decodeColumn(context, store, &old, table->colOffsets[1], BLOB, store->rowBuffer,
                             DecodeFlags{}, -1, nullptr));
    EXPECT_EQ(old.length(), 20u);
    // An in-place update writes at the text file's current position, so that has to be the start
    // of the old blob.
    store->fileOps.seekTo(&store->textFile, static_cast<int32_t>(getLE32(column)));
    FieldValue small{};
    small.blob = shorter;
    small.setLength(8);
    ASSERT_TRUE(encodeColumn(context, store, &small, column, BLOB, 100, true, false, false, false));
    // Eight bytes fit in the old blob's twenty, so the position stays 0 and the content is
    // overwritten.
    EXPECT_EQ(getLE32(column), 0u);
    FieldValue big{};
    big.blob = longer;
    big.setLength(40);
    ASSERT_TRUE(encodeColumn(context, store, &big, column, BLOB, 100, true, true, false, false));
    // Forty bytes do not fit, so the blob goes to the end of the file: the first one took 4 length
    // bytes + 20 = 24, which is the new position.
    EXPECT_EQ(getLE32(column), 24u);
    // Without this the new position would exist only in the row buffer.
    ASSERT_TRUE(storeRow(context, store, 0));
    closeTables(connection);
    auto dbo = readFile(dboPath("blobs"));
    // The original 24 bytes plus the appended 4 + 40; the shorter blob added nothing.
    ASSERT_EQ(dbo.size(), 24u + 44u);
    EXPECT_EQ(le32(dbo, 0), 8u);
    // The shorter blob fills bytes 4 to 11 after its length, so byte 12 is the first left over
    // from the old one.
    EXPECT_EQ(dbo[4], 0xB2);
    EXPECT_EQ(dbo[12], 0xA1);  // the rest of the old blob stays until purge
    EXPECT_EQ(le32(dbo, 24), 40u);
    EXPECT_EQ(dbo[28], 0xC3);
    expectNoPending();
}

TEST_F(PlainDBTest, TextRoomGrowthIsBoundedAndNeverOverflows) {
    Table* table = create("room", {{"s", CHARS, 100}});
    ASSERT_NE(table, nullptr);
    PlainDB* store = &table->store;
    ASSERT_TRUE(ensureTextRoom(context, store, 100));
    EXPECT_EQ(store->textFile.byteSize, 100 * 16);  // rowInc 10 < 16
    store->rowInc = INT_MAX;                        // need x rowInc would wrap in 32 bits
    // Marks all room as used, so the next request has to grow the file.
    store->textFile.logicalEnd = store->textFile.byteSize;
    ASSERT_TRUE(ensureTextRoom(context, store, 1000));
    // Growth is the needed 1000 plus a capped extra step, instead of 1000 times the row increment.
    EXPECT_EQ(store->textFile.byteSize, 1600 + 1000 + MAX_TEXT_GROWTH_STEP);
    store->textFile.logicalEnd = INT_MAX - 10;
    // The end would pass the largest 32-bit position: INT_MAX - 10 + 100. The call is refused, and
    // the message names the current end, 2147483637.
    EXPECT_FALSE(ensureTextRoom(context, store, 100));
    expectPending("vendrake.DriverException", "Invalid file position: 2147483637.");
    // Returns to a real end before closing, because the text file is cut to logicalEnd.
    store->textFile.logicalEnd = 1600;
    closeTables(connection);
    EXPECT_EQ(readFile(dboPath("room")).size(), 1600u);
}

TEST_F(PlainDBTest, HeaderAreaDoublesOnlyWhenFewerThan64BytesAreSpare) {
    struct Case {
        int32_t length;
        int32_t area;
    } cases[] = {{448, 512}, {449, 1024}, {960, 1024}, {961, 2048}, {MAX_HEADER_LENGTH, 32768}};
    for (const Case& c : cases) {
        PlainDB store{};
        std::string base = "TEST-h" + std::to_string(c.length);
        ASSERT_TRUE(openRowStore(context, &store, base.c_str(), true, (folder.path() + "/").c_str(), -1));
        std::vector<uint8_t> header(c.length, 0x5A);
        ASSERT_TRUE(writeHeaderArea(context, &store, header.data(), c.length));
        EXPECT_EQ(store.metaAreaSize, c.area) << c.length;
        ASSERT_TRUE(closeRowStore(context, &store, true));
        auto bytes = readFile(folder.file(base + ".db"));
        // No rows were added, so the closed file is the header area alone.
        ASSERT_EQ(bytes.size(), static_cast<size_t>(c.area));
        // The header passed in is 0x5A throughout, yet bytes 4 to 6 hold the area size and string
        // format: the store puts these in itself, over the caller's bytes.
        EXPECT_EQ(static_cast<int32_t>(le16(bytes, 4)), c.area);
        EXPECT_EQ(bytes[6], 1);
        EXPECT_EQ(bytes[c.length - 1], 0x5A);
    }
    PlainDB store{};
    ASSERT_TRUE(openRowStore(context, &store, "TEST-huge", true, (folder.path() + "/").c_str(), -1));
    std::vector<uint8_t> header(MAX_HEADER_LENGTH + 1);
    EXPECT_FALSE(writeHeaderArea(context, &store, header.data(), MAX_HEADER_LENGTH + 1));
    EXPECT_EQ(pendingClass(), "vendrake.DriverException");
    // The exception has to be cleared before the store is used again, so that closing does not run
    // with it still pending.
    host::clearPendingException(context);
    ASSERT_TRUE(closeRowStore(context, &store, true));
    EXPECT_EQ(readFile(folder.file("TEST-huge.db")).size(), 0u);  // an empty file stays empty
}

TEST_F(PlainDBTest, TemporaryStoreReferencesTextOfItsSource) {
    Table* source = create("src", {{"s", CHARS, 100}});
    ASSERT_NE(source, nullptr);
    // Longer than a temporary store keeps itself.
    std::u16string text = u"referenced " + std::u16string(INLINE_TEXT_CHARS, u'x');
    std::vector<FieldValue> values = {{}, textValue(text)};
    ASSERT_TRUE(appendValues(source, 7, values));
    ASSERT_TRUE(loadRow(context, &source->store, 0));
    FieldValue fromSource{};
    JChar buffer[100];
    fromSource.chars = buffer;
    ASSERT_TRUE(decodeColumn(context, &source->store, &fromSource, source->colOffsets[1], CHARS,
                             source->store.rowBuffer, DecodeFlags{}, -1, nullptr));
    // Decoding also records the store the text came from in the blob field; appending this value
    // to a temporary table relies on it to build the reference.
    EXPECT_EQ(reinterpret_cast<PlainDB*>(fromSource.blob), &source->store);

    Table* temp = create("", {{"s", CHARS, 100}});
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->store.metaAreaSize, 0);
    EXPECT_EQ(temp->store.rowInc, 100);
    std::vector<FieldValue> row = {{}, fromSource};
    // Here the ids are passed with ROW_NEW already set.
    for (int32_t r = 0; r < 3; r++) ASSERT_TRUE(appendValues(temp, r | static_cast<int32_t>(ROW_NEW), row));
    // Three rows with the same text cost three fixed-size references, whatever the length of the
    // text.
    EXPECT_EQ(temp->store.textFile.logicalEnd, 3 * TEMP_REFERENCE_BYTES);
    ASSERT_TRUE(trimMemoryStore(context, &temp->store));
    // Trimming gives back the room reserved for further rows; with no header area, three records
    // are all that remains.
    EXPECT_EQ(temp->store.rowsFile.byteSize, 3 * temp->store.recordLength);
    ASSERT_TRUE(loadRow(context, &temp->store, 2));
    FieldValue rowId{};
    ASSERT_TRUE(decodeColumn(context, &temp->store, &rowId, 0, INT, temp->store.rowBuffer,
                             DecodeFlags{.isTemporary = true}, -1, nullptr));
    // A temporary store does not mask the state bits, unlike the permanent table's decode, which
    // returned a plain 1.
    EXPECT_EQ(static_cast<uint32_t>(rowId.asInt), 2u | ROW_NEW);  // returned whole
    FieldValue followed{};
    // No buffer is supplied, so the characters come from the heap passed in. Following the
    // reference reads the source store, which must still be open.
    ASSERT_TRUE(decodeColumn(context, &temp->store, &followed, temp->colOffsets[1], CHARS,
                             temp->store.rowBuffer, DecodeFlags{.isTemporary = true, .followReference = true},
                             -1, temp->heap));
    EXPECT_EQ(std::u16string(followed.chars, followed.length()), text);
    // The followed value names the source, not the temporary store, as the owner of the text.
    EXPECT_EQ(reinterpret_cast<PlainDB*>(followed.blob), &source->store);
    EXPECT_TRUE(freeTable(context, temp, false, false));
    expectNoPending();
}

// A short text is kept in the temporary store itself, and so is a text read from a temporary store: a row
// never refers to a store that may be freed before it.
TEST_F(PlainDBTest, TemporaryStoreKeepsShortTextsItself) {
    Table* source = create("src", {{"s", CHARS, 100}});
    ASSERT_NE(source, nullptr);
    // The empty text, a short one and the longest that is still kept inline; one character more
    // would be past the limit.
    for (size_t length : {size_t{0}, size_t{5}, static_cast<size_t>(INLINE_TEXT_CHARS)}) {
        std::u16string text(length, u'k');
        std::vector<FieldValue> values = {{}, textValue(text)};
        ASSERT_TRUE(appendValues(source, 7, values));
        // Each pass adds another row to the same source under the same id 7, so the newest row is
        // found by its index, not its id.
        ASSERT_TRUE(loadRow(context, &source->store, source->store.rowCount - 1));
        FieldValue fromSource{};
        JChar buffer[100];
        fromSource.chars = buffer;
        ASSERT_TRUE(decodeColumn(context, &source->store, &fromSource, source->colOffsets[1], CHARS,
                                 source->store.rowBuffer, DecodeFlags{}, -1, nullptr));
        Table* first = create("", {{"s", CHARS, 100}});
        Table* second = create("", {{"s", CHARS, 100}});
        ASSERT_TRUE(first && second);
        std::vector<FieldValue> row = {{}, fromSource};
        ASSERT_TRUE(appendValues(first, static_cast<int32_t>(ROW_NEW), row));
        // The text itself is stored, as a two-byte length and two bytes per character: 2, then 12
        // for five characters.
        EXPECT_EQ(first->store.textFile.logicalEnd, static_cast<int32_t>(2 + 2 * length)) << length;
        ASSERT_TRUE(loadRow(context, &first->store, 0));
        FieldValue kept{};
        DecodeFlags follow{.isTemporary = true, .followReference = true};
        ASSERT_TRUE(decodeColumn(context, &first->store, &kept, first->colOffsets[1], CHARS,
                                 first->store.rowBuffer, follow, -1, first->heap));
        EXPECT_EQ(std::u16string(kept.chars, kept.length()), text);
        // The temporary store is now the recorded origin, which is what the append to the second
        // one has to deal with.
        EXPECT_EQ(reinterpret_cast<PlainDB*>(kept.blob), &first->store);
        row[1] = kept;
        ASSERT_TRUE(appendValues(second, static_cast<int32_t>(ROW_NEW), row));
        // Freed after the second append but before the second store is read, so the text can only
        // come from the second store's own copy.
        EXPECT_TRUE(freeTable(context, first, false, false));
        ASSERT_TRUE(loadRow(context, &second->store, 0));
        FieldValue copied{};
        ASSERT_TRUE(decodeColumn(context, &second->store, &copied, second->colOffsets[1], CHARS,
                                 second->store.rowBuffer, follow, -1, second->heap));
        EXPECT_EQ(std::u16string(copied.chars, copied.length()), text);
        EXPECT_TRUE(freeTable(context, second, false, false));
    }
    expectNoPending();
}

TEST_F(PlainDBTest, RowPositionsOutsideTheFileAreRefused) {
    Table* table = create("pos", {{"n", INT}});
    ASSERT_NE(table, nullptr);
    // A row index outside the row count is refused with false alone, without an exception; the
    // table is empty, so even row 0 is outside.
    EXPECT_FALSE(positionAtRow(context, &table->store, 0));
    EXPECT_FALSE(positionAtRow(context, &table->store, -1));
    expectNoPending();
    // Makes the index pass the row count check, so that the offset calculation, 512 plus the index
    // times 13, is what fails.
    table->store.rowCount = INT_MAX - 1;  // a position past 32-bit offsets
    EXPECT_FALSE(positionAtRow(context, &table->store, INT_MAX - 2));
    expectPending("vendrake.DriverException", "Invalid file position: 2147483645.");
    // Zero is the true count, as no row was ever added.
    table->store.rowCount = 0;
}

TEST_F(PlainDBTest, NullColumnsWriteNothing) {
    Table* table = create("nulls", {{"s", CHARS, 10}, {"n", INT}});
    ASSERT_NE(table, nullptr);
    std::vector<FieldValue> values = {{}, nullValue(), nullValue()};
    ASSERT_TRUE(appendValues(table, 1, values));
    // A null string does not even write a length, unlike an empty string, which takes two bytes.
    EXPECT_EQ(table->store.textFile.logicalEnd, 0);
    // The null bits follow the last column. Bit 0 belongs to the row id and stays clear; bits 1
    // and 2 mark the two null columns.
    EXPECT_EQ(table->store.rowBuffer[table->colOffsets[3]], 0b110);
    expectNoPending();
}

}  // namespace
