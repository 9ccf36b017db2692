// Row storage: one column between a row's bytes and a FieldValue, the text file's strings and blobs, and
// the row checksum (layout and invariants in PlainDB.h).
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/Messages.h"
#include "storage/Crc.h"
#include "storage/PlainDB.h"

namespace vendrake::engine {

namespace {

// Characters converted for each write in writeCharacters: its stack buffer takes 256 of them at
// two bytes each, so a text of 600 characters goes out in pieces of 256, 256 and 88.
constexpr int32_t NARROW_CHUNK = 256;
// encodeText cuts longer text to this many characters without raising an error.
constexpr int32_t MAX_STORED_TEXT = 0xFFFF;  // the 2-byte length of a stored string

// The result is always false, so a caller can raise the error and fail in one return statement.
bool raiseCorrupt(Context context, const PlainDB* store) {
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED,
               storeDisplayName(store));  // "Table is corrupted: %s."
    return false;
}

// Bytes [position, position + count) must lie in the text file (disk files only; memory files check
// their own bounds).
bool textInFile(Context context, const PlainDB* store, int64_t position, int64_t count) {
    if (isTemporaryStore(store)) return true;
    // The sum is made in 64 bits: a damaged offset of 2147483647 plus 2 would overflow an int32_t
    // and could then pass as lying inside the file.
    if (position >= 0 && count >= 0 && position + count <= store->textFile.byteSize) return true;
    return raiseCorrupt(context, store);
}

// Reads from the file's current position, so a caller either seeks first or counts on the previous
// read having stopped right after the bytes it took.
bool readTextBytes(Context context, PlainDB* store, void* dst, int32_t count) {
    return store->fileOps.readNext(context, &store->textFile, dst, count);
}
// The next `count` text file bytes: in place when held in memory, else read into `buffer`. Null on failure.
const uint8_t* nextTextBytes(Context context, PlainDB* store, uint8_t* buffer, int32_t count) {
    // The result points either into the file's own memory or into the caller's buffer. It is not
    // the caller's to free, and the buffer has to live as long as the result is used.
    if (const uint8_t* bytes = store->fileOps.viewNext(&store->textFile, count)) return bytes;
    return readTextBytes(context, store, buffer, count) ? buffer : nullptr;
}
bool writeTextBytes(Context context, PlainDB* store, const void* src, int32_t count) {
    return store->fileOps.writeNext(context, &store->textFile, src, count);
}

// Appends a reference entry (source offset, source store) at logicalEnd and puts its offset in the row.
bool appendReference(Context context, PlainDB* store, const FieldValue* value, uint8_t* destination) {
    // Room is secured before anything is written, so a failure here leaves both the row and
    // logicalEnd as they were.
    if (!ensureTextRoom(context, store, TEMP_REFERENCE_BYTES)) return false;
    StorageFile* file = &store->textFile;
    int32_t at = file->logicalEnd;
    store->fileOps.seekTo(file, at);
    uint8_t entry[TEMP_REFERENCE_BYTES];
    putLE32(entry, static_cast<uint32_t>(value->position));
    // For a reference, blob holds the address of the store that owns the text or blob, put there
    // by decodeText or decodeBlob. The raw pointer goes into the entry, which therefore means
    // something only in this process and while that store stays open.
    memcpy(entry + 4, &value->blob, sizeof value->blob);
    if (!writeTextBytes(context, store, entry, TEMP_REFERENCE_BYTES)) return false;
    // The row gets the offset only once the entry is written. After a failed write logicalEnd has
    // not moved, so the next append starts at the same place.
    putLE32(destination, static_cast<uint32_t>(at));
    file->logicalEnd = at + TEMP_REFERENCE_BYTES;
    return true;
}

// Writes the characters alone, at the current position; encodeText has already put the length
// before them. A failure can leave some pieces in the file, which does no harm there because
// encodeText then leaves logicalEnd where it was.
bool writeCharacters(Context context, PlainDB* store, const JChar* chars, int32_t length) {
    int32_t perChar = store->asciiStrings ? 1 : 2;
    // Two bytes a character, little-endian: the characters' own bytes on a little-endian host.
    if (perChar == 2 && std::endian::native == std::endian::little)
        return length == 0 || writeTextBytes(context, store, chars, 2 * length);
    uint8_t chunk[NARROW_CHUNK * 2];
    for (int32_t done = 0; done < length;) {
        int32_t n = std::min(length - done, NARROW_CHUNK);
        for (int32_t i = 0; i < n; i++) {
            JChar c = chars[done + i];
            if (perChar == 1) {
                chunk[i] = static_cast<uint8_t>(asciiStoredChar(c));
            } else {
                putLE16(chunk + 2 * i, c);
            }
        }
        if (!writeTextBytes(context, store, chunk, n * perChar)) return false;
        done += n;
    }
    return true;
}

}  // namespace

// Tells whether text would read back from this store with different characters. A two-byte store
// never changes them; a one-byte store does as soon as asciiStoredChar alters one. The cut to the
// column size made by encodeText is not considered.
bool textChangesWhenStored(const PlainDB* store, const JChar* chars, int32_t length) {
    if (!store->asciiStrings) return false;
    for (int32_t i = 0; i < length; i++)
        if (asciiStoredChar(chars[i]) != chars[i]) return true;
    return false;
}

// Gives the characters as they would read back from the store. Exactly `length` characters are
// written, with no terminator, and each is read before its place is written, so `to` may be the
// same array as `chars`.
void storedText(const PlainDB* store, const JChar* chars, int32_t length, JChar* to) {
    for (int32_t i = 0; i < length; i++) to[i] = store->asciiStrings ? asciiStoredChar(chars[i]) : chars[i];
}

namespace {

// Appends the text as a two-byte length and its characters, then puts the offset in the row.
// Earlier text is never overwritten: a changed value gets a new offset. With logicalEnd at 100,
// "abc" takes 5 bytes in a one-byte store, so the row gets 100 and logicalEnd becomes 105; a
// two-byte store needs 8 bytes and ends at 108.
bool encodeText(Context context, PlainDB* store, FieldValue* value, uint8_t* destination,
                int32_t columnSize) {
    int32_t length = static_cast<int32_t>(value->length());
    // A column size of 0 sets no limit. With a size of 10, a text of 25 characters is stored as
    // its first 10 and the call still succeeds.
    if (columnSize > 0) length = std::min(length, columnSize);
    length = std::min(length, MAX_STORED_TEXT);
    int32_t need = store->asciiStrings ? length + 2 : 2 * length + 2;
    if (!ensureTextRoom(context, store, need)) return false;
    StorageFile* file = &store->textFile;
    int32_t at = file->logicalEnd;
    store->fileOps.seekTo(file, at);
    uint8_t lengthBytes[2];
    putLE16(lengthBytes, static_cast<uint32_t>(length));
    if (!writeTextBytes(context, store, lengthBytes, 2) ||
        !writeCharacters(context, store, value->chars, length))
        return false;
    putLE32(destination, static_cast<uint32_t>(at));
    // The value is given the new offset as well; encodeInlineText has to put the old one back.
    value->position = at;
    file->logicalEnd = at + need;
    return true;
}

// A temporary store keeps this text itself rather than a reference to it.
bool keepsTextInline(const FieldValue* value) {
    if (value->length() > 0 && !value->chars) return false;  // only its position is known
    // Short text is copied whoever holds it.
    if (value->length() <= static_cast<uint32_t>(INLINE_TEXT_CHARS)) return true;
    // Here blob is the address of the store that holds the text, not data. Longer text is copied
    // when that store is itself temporary; when it is a disk store, encodeColumn appends a
    // reference instead.
    const auto* holder = reinterpret_cast<const PlainDB*>(value->blob);
    return holder && isTemporaryStore(holder);
}

bool encodeInlineText(Context context, PlainDB* store, FieldValue* value, uint8_t* destination,
                      int32_t columnSize) {
    // encodeText overwrites value->position with the offset of the new copy, so the offset in the
    // holder's file is saved first.
    int32_t position = value->position;
    if (!encodeText(context, store, value, destination, columnSize)) return false;
    value->position = position;  // the value still designates its own text
    // The mark shares the cell's 32 bits with the offset. decodeText and viewHeldText test it to
    // tell text from a reference entry and clear it before seeking, so offsets in a temporary text
    // file must stay below this bit.
    putLE32(destination, getLE32(destination) | INLINE_TEXT_BIT);
    return true;
}

// Writes a four-byte length and the bytes. With appendNew the blob goes to the end of the file.
// Without it, the blob is written at the file's current position: the caller must have moved there
// already and must know that the old place has room, since nothing is checked here.
bool encodeBlob(Context context, PlainDB* store, FieldValue* value, uint8_t* destination, int32_t columnSize,
                bool appendNew) {
    int32_t length = static_cast<int32_t>(value->length());
    if (columnSize > 0) length = std::min(length, columnSize);
    StorageFile* file = &store->textFile;
    if (appendNew) {
        if (!ensureTextRoom(context, store, length + 4)) return false;
        store->fileOps.seekTo(file, file->logicalEnd);
    }
    int32_t at = file->filePos;
    uint8_t lengthBytes[4];
    putLE32(lengthBytes, static_cast<uint32_t>(length));
    if (!writeTextBytes(context, store, lengthBytes, 4) ||
        (length > 0 && !writeTextBytes(context, store, value->blob, length)))
        return false;
    putLE32(destination, static_cast<uint32_t>(at));
    // Only an appended blob moves the end: 10 bytes written at 200 make it 214. A blob written
    // over an old one lies inside the used part already.
    if (appendNew) file->logicalEnd = at + 4 + length;
    return true;
}

// Turns the cell into a holding store and an offset in it, then reads the length and the
// characters from there. In a disk store the cell is the offset itself. In a temporary store a
// marked cell is an offset in that same store, and an unmarked one leads, with followReference,
// through an entry to another store.
bool decodeText(Context context, PlainDB* store, FieldValue* value, int32_t position, bool followReference,
                int32_t maxLength, Heap heap) {
    PlainDB* holder = store;
    if (isTemporaryStore(store) && (static_cast<uint32_t>(position) & INLINE_TEXT_BIT)) {
        position = static_cast<int32_t>(static_cast<uint32_t>(position) & ~INLINE_TEXT_BIT);
    } else if (followReference && isTemporaryStore(store)) {
        uint8_t entry[TEMP_REFERENCE_BYTES];
        store->fileOps.seekTo(&store->textFile, position);
        if (!readTextBytes(context, store, entry, TEMP_REFERENCE_BYTES)) return false;
        position = static_cast<int32_t>(getLE32(entry));
        memcpy(&holder, entry + 4, sizeof holder);
    }
    // The value remembers where the text really lives, even when it is empty. If it is later
    // stored by reference, appendReference points straight at that store and not at an entry in
    // this one.
    value->position = position;
    value->blob = reinterpret_cast<uint8_t*>(holder);
    if (!textInFile(context, holder, position, 2)) return false;
    holder->fileOps.seekTo(&holder->textFile, position);
    uint8_t lengthBuffer[2];
    const uint8_t* lengthBytes = nextTextBytes(context, holder, lengthBuffer, 2);
    if (!lengthBytes) return false;
    int32_t length = getLE16(lengthBytes);
    // The whole stored length is checked, even if maxLength cuts it afterwards, so a damaged
    // length is noticed although only a few characters are wanted.
    if (!textInFile(context, holder, static_cast<int64_t>(position) + 2,
                    static_cast<int64_t>(length) * (holder->asciiStrings ? 1 : 2)))
        return false;
    if (maxLength != -1) length = std::min(length, maxLength);
    value->setLength(static_cast<uint32_t>(length));
    // Empty text leaves chars as it was, null or not, so callers must go by the length.
    if (length == 0) return true;
    // A buffer brought by the caller is used as it is and must hold the length left after the
    // maxLength cut. Otherwise the characters come from `heap` and live as long as it does.
    if (!value->chars) {
        value->chars = static_cast<JChar*>(vm.heapAlloc(heap, 2 * static_cast<size_t>(length)));
        if (!value->chars) {
            vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
            return false;
        }
    }
    return readText(context, holder, value->chars, length);
}

bool decodeBlob(Context context, PlainDB* store, FieldValue* value, int32_t position, bool followReference,
                int32_t maxLength) {
    // In this mode nothing is read: the value only notes the offset and the store, and its length
    // is not set here. blob then holds a store's address and must not be read as data.
    if (followReference) {
        value->position = position;
        value->blob = reinterpret_cast<uint8_t*>(store);
        return true;
    }
    if (!textInFile(context, store, position, 4)) return false;
    store->fileOps.seekTo(&store->textFile, position);
    uint8_t lengthBytes[4];
    if (!readTextBytes(context, store, lengthBytes, 4)) return false;
    // The length is widened as an unsigned number: a damaged 0xFFFFFFFF is compared as 4294967295
    // and refused, where -1 would pass the upper limit.
    int64_t length = getLE32(lengthBytes);
    if (length > MAX_BLOB_SIZE || !textInFile(context, store, static_cast<int64_t>(position) + 4, length))
        return raiseCorrupt(context, store);
    if (maxLength != -1) length = std::min<int64_t>(length, maxLength);
    value->setLength(static_cast<uint32_t>(length));
    // With a null blob only the length is reported, so a caller can ask for the size first and
    // bring a buffer of that size in a second call.
    if (length > 0 && value->blob)
        return readTextBytes(context, store, value->blob, static_cast<int32_t>(length));
    return true;
}

}  // namespace

bool decodeColumn(Context context, PlainDB* store, FieldValue* value, int32_t offset, int32_t type,
                  const uint8_t* row, DecodeFlags flags, int32_t maxLength, Heap heap) {
    const bool isTemporary = flags.isTemporary, followReference = flags.followReference;
    // A null column succeeds and leaves the value untouched; recording that it is null is left to
    // the caller.
    if (flags.isNull) return true;
    const uint8_t* at = row + offset;
    switch (type) {
        case CHARS:
        case CHARS_NOCASE:
            return decodeText(context, store, value, static_cast<int32_t>(getLE32(at)), followReference,
                              maxLength, heap);
        case SHORT:
            value->asShort = static_cast<int16_t>(getLE16(at));
            return true;
        case INT:
            value->asInt = static_cast<int32_t>(getLE32(at));
            // In the row of a disk table the INT at offset 0 shares its four bytes with bits
            // outside ROW_ID_MASK. They are not part of the value and are cleared.
            if (offset == 0 && !isTemporary) value->asInt &= static_cast<int32_t>(ROW_ID_MASK);
            return true;
        case LONG:
        case DOUBLE:
            // A DOUBLE travels as its 64-bit pattern through asLong, just as a FLOAT goes through
            // asInt, without any numeric conversion.
            value->asLong = static_cast<int64_t>(getLE64(at));
            return true;
        case DATETIME:
            value->asDate = static_cast<int32_t>(getLE32(at));
            value->asTime = static_cast<int32_t>(getLE32(at + 4));
            return true;
        case FLOAT:
        case DATE:
            value->asInt = static_cast<int32_t>(getLE32(at));
            return true;
        case BLOB:
            return decodeBlob(context, store, value, static_cast<int32_t>(getLE32(at)), followReference,
                              maxLength);
        default:
            return raiseCorrupt(context, store);
    }
}

// Writes one value in the layout decodeColumn reads. Fixed-width types go into the row itself;
// text and blobs go to the text file, and the row keeps a four-byte offset.
bool encodeColumn(Context context, PlainDB* store, FieldValue* value, uint8_t* destination, int32_t type,
                  int32_t columnSize, bool present, bool appendNew, bool isNull, bool asReference) {
    // An absent or null value leaves the old bytes in the row and still counts as success. The
    // row's null mark is not set here.
    if (!present || isNull) return true;
    switch (type) {
        case CHARS:
        case CHARS_NOCASE:
            if (!asReference) return encodeText(context, store, value, destination, columnSize);
            return keepsTextInline(value) ? encodeInlineText(context, store, value, destination, columnSize)
                                          : appendReference(context, store, value, destination);
        case SHORT:
            putLE16(destination, static_cast<uint16_t>(value->asShort));
            return true;
        case INT:
        case FLOAT:
        case DATE:
            putLE32(destination, static_cast<uint32_t>(value->asInt));
            return true;
        case LONG:
        case DOUBLE:
            putLE64(destination, static_cast<uint64_t>(value->asLong));
            return true;
        case DATETIME:
            putLE32(destination, static_cast<uint32_t>(value->asDate));
            putLE32(destination + 4, static_cast<uint32_t>(value->asTime));
            return true;
        case BLOB:
            // A blob has no inline form: by reference it is always an entry, whatever its size.
            return asReference ? appendReference(context, store, value, destination)
                               : encodeBlob(context, store, value, destination, columnSize, appendNew);
        default:
            return raiseCorrupt(context, store);
    }
}

namespace {

// The next `count` bytes of the store's text file from `position`, in place; null when not at hand.
const uint8_t* viewTextAt(PlainDB* store, int64_t position, int32_t count) {
    // Being outside the file raises nothing here: null only means the bytes can't be had in place.
    if (!isTemporaryStore(store) && (position < 0 || position + count > store->textFile.byteSize))
        return nullptr;
    store->fileOps.seekTo(&store->textFile, static_cast<int32_t>(position));
    return store->fileOps.viewNext(&store->textFile, count);
}

}  // namespace

// Finds the text behind a cell as decodeText does, always following references, but copies no
// characters and raises no error. False means that some part could not be viewed in place. The
// positions of this store's and the holder's text files move.
bool viewHeldText(PlainDB* store, uint32_t cell, HeldText* text) {
    PlainDB* holder = store;
    int64_t position = cell;
    if (isTemporaryStore(store)) {
        if (cell & INLINE_TEXT_BIT) {
            position = cell & ~INLINE_TEXT_BIT;
        } else {
            const uint8_t* entry = viewTextAt(store, position, TEMP_REFERENCE_BYTES);
            if (!entry) return false;
            position = static_cast<int32_t>(getLE32(entry));
            memcpy(&holder, entry + 4, sizeof holder);
        }
    }
    const uint8_t* lengthBytes = viewTextAt(holder, position, 2);
    if (!lengthBytes) return false;
    text->length = getLE16(lengthBytes);
    // The width comes from the holder, which may store its characters differently from the store
    // whose cell was given.
    text->wide = !holder->asciiStrings;
    // Empty text still gets a pointer that is not null, because null is how the last line
    // recognizes failure. With a length of 0 it must not be read through.
    text->bytes = text->length == 0 ? lengthBytes + 2
                                    : viewTextAt(holder, position + 2, text->length * (text->wide ? 2 : 1));
    return text->bytes != nullptr;
}

// Reads `length` characters from the current position, just after the length bytes, and widens
// them to two bytes each. `characters` needs room for all of them.
bool readText(Context context, PlainDB* store, JChar* characters, int32_t length) {
    int32_t perChar = store->asciiStrings ? 1 : 2;
    if (const uint8_t* bytes = store->fileOps.viewNext(&store->textFile, perChar * length)) {
        if (perChar == 1) {
            for (int32_t i = 0; i < length; i++) characters[i] = bytes[i];
            return true;
        }
        // The stored characters may start at an odd address, so their bytes are copied into the
        // aligned buffer first and put in host order there.
        memcpy(characters, bytes, 2 * static_cast<size_t>(length));
        auto* copied = reinterpret_cast<uint8_t*>(characters);
        for (int32_t i = 0; i < length; i++) characters[i] = getLE16(copied + 2 * i);  // nothing on LE hosts
        return true;
    }
    if (!store->asciiStrings) {
        if (!readTextBytes(context, store, characters, 2 * length)) return false;
        auto* bytes = reinterpret_cast<uint8_t*>(characters);
        for (int32_t i = 0; i < length; i++) characters[i] = getLE16(bytes + 2 * i);
        return true;
    }
    // One-byte text is read into the first half of the caller's own buffer, so no second buffer is
    // needed.
    auto* bytes = reinterpret_cast<uint8_t*>(characters);
    if (!readTextBytes(context, store, bytes, length)) return false;
    // Widening runs from the end. For "abc" the bytes lie at 0, 1 and 2: character 2 fills bytes 4
    // and 5, then character 1 fills 2 and 3. Going upwards, character 0 would overwrite byte 1
    // before it was read.
    for (int32_t i = length - 1; i >= 0; i--) characters[i] = bytes[i];
    return true;
}

// Has three outcomes: false with an error raised, true with the characters in place, and true with
// null bytes. The last means a temporary store, a length other than the wanted one, or characters
// that can't be viewed, so the caller must be ready to read them another way.
bool viewStoredText(Context context, PlainDB* store, int32_t position, int32_t maxLength,
                    int32_t wantedLength, StoredTextView* view) {
    view->bytes = nullptr;
    view->length = 0;
    if (isTemporaryStore(store)) return true;
    if (!textInFile(context, store, position, 2)) return false;
    int32_t perChar = store->asciiStrings ? 1 : 2;
    StorageFile* file = &store->textFile;
    store->fileOps.seekTo(file, position);
    // One look at the length and the longest text the column holds, where the cache has them together;
    // else the length first, then the characters.
    const uint8_t* lengthBytes = nullptr;
    // For a one-byte column of at most 10 characters this asks for 12 bytes at once.
    if (maxLength != -1) lengthBytes = store->fileOps.viewNext(file, 2 + maxLength * perChar);
    const uint8_t* characters = lengthBytes ? lengthBytes + 2 : nullptr;
    uint8_t lengthBuffer[2];
    if (!lengthBytes) {
        // The position is set again, since the failed look above may not have left it at the
        // length.
        store->fileOps.seekTo(file, position);
        if (!(lengthBytes = nextTextBytes(context, store, lengthBuffer, 2))) return false;
    }
    int32_t stored = getLE16(lengthBytes);
    if (!textInFile(context, store, static_cast<int64_t>(position) + 2,
                    static_cast<int64_t>(stored) * perChar))
        return false;
    int32_t length = maxLength != -1 ? std::min(stored, maxLength) : stored;
    view->length = length;
    // The length is already set, so a caller testing for equality can tell a mismatch without any
    // characters.
    if (wantedLength != -1 && length != wantedLength) return true;
    static const uint8_t noCharacters[1] = {0};
    // Empty text gets a pointer that is not null, to keep it apart from text that can't be viewed.
    if (length == 0) characters = noCharacters;
    view->bytes = characters ? characters : store->fileOps.viewNext(file, length * perChar);
    return true;
}

// Reads a text by its offset in this store, without following references. Unlike decodeText it
// doesn't cut: a text longer than `capacity` counts as corruption. Empty text leaves the buffer
// untouched.
bool readTextAt(Context context, PlainDB* store, int32_t position, JChar* buffer, int32_t capacity,
                int32_t* length) {
    if (!textInFile(context, store, position, 2)) return false;
    store->fileOps.seekTo(&store->textFile, position);
    uint8_t lengthBuffer[2];
    const uint8_t* lengthBytes = nextTextBytes(context, store, lengthBuffer, 2);
    if (!lengthBytes) return false;
    int32_t stored = getLE16(lengthBytes);
    if (stored > capacity || !textInFile(context, store, static_cast<int64_t>(position) + 2,
                                         static_cast<int64_t>(stored) * (store->asciiStrings ? 1 : 2)))
        return raiseCorrupt(context, store);
    *length = stored;
    return stored == 0 || readText(context, store, buffer, stored);
}

namespace {

// CRC-32 tables for eight bytes at a time: slice k gives the register's change for a byte followed by k zero
// bytes. Slice 0 is the byte-wise table of the start-up.
struct CrcSlices {
    uint32_t slice[8][256];
    CrcSlices() {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            // Eight single-bit steps of the reflected CRC-32 polynomial, lowest bit first, for
            // each byte value.
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            slice[0][n] = c;
        }
        // Each slice is the one before it moved on by one zero byte, so they must be filled in
        // rising order.
        for (int k = 1; k < 8; k++)
            for (uint32_t n = 0; n < 256; n++)
                slice[k][n] = (slice[k - 1][n] >> 8) ^ slice[0][slice[k - 1][n] & 0xFF];
    }
};

const CrcSlices& crcSlices() {
    // Built at the first call; the language makes this initialization safe when several threads
    // arrive together.
    static const CrcSlices slices;
    return slices;
}

// The register after eight more bytes, the first four in `low` and the last four in `high` (little-endian).
uint32_t crcOfEight(uint32_t c, uint32_t low, uint32_t high) {
    const auto& t = crcSlices().slice;
    // The register is folded into the first four bytes. The first byte still has seven after it
    // and so uses slice 7, the last has none and uses slice 0.
    low ^= c;
    return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
           t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
}

}  // namespace

// `running` is the finished checksum of the bytes before these, or 0 at the start, so the checksum
// of one block can be passed on to the next with the same result as one call over both. For 20
// bytes the first loop runs twice and the second takes the last four.
uint32_t rowCrc(const uint8_t* bytes, int32_t count, uint32_t running) {
    const auto& t = crcSlices().slice;
    uint32_t c = running ^ 0xFFFFFFFFu;
    for (; count >= 8; bytes += 8, count -= 8) c = crcOfEight(c, getLE32(bytes), getLE32(bytes + 4));
    for (int32_t i = 0; i < count; i++) c = t[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Moves two separate checksums over the same bytes in one pass, loading each word once. The
// results equal two calls of rowCrc with different running values, so changes there must be made
// here too.
void rowCrcTwice(const uint8_t* bytes, int32_t count, uint32_t* first, uint32_t* second) {
    const auto& t = crcSlices().slice;
    uint32_t a = *first ^ 0xFFFFFFFFu, b = *second ^ 0xFFFFFFFFu;
    for (; count >= 8; bytes += 8, count -= 8) {
        uint32_t word = getLE32(bytes), high = getLE32(bytes + 4);
        a = crcOfEight(a, word, high);
        b = crcOfEight(b, word, high);
    }
    for (int32_t i = 0; i < count; i++) {
        a = t[0][(a ^ bytes[i]) & 0xFF] ^ (a >> 8);
        b = t[0][(b ^ bytes[i]) & 0xFF] ^ (b >> 8);
    }
    *first = a ^ 0xFFFFFFFFu;
    *second = b ^ 0xFFFFFFFFu;
}

// Each character counts as its two bytes, low byte first: four characters are eight bytes at a time.
uint32_t textCrc(const JChar* characters, int32_t length, bool asciiStrings, uint32_t running) {
    uint32_t c = running ^ 0xFFFFFFFFu;
    auto unit = [&](int32_t i) -> uint32_t {
        // For a one-byte store the character counts as it will read back, so the checksum is the
        // same before and after storing. It still counts as two bytes, not as the one byte in the
        // file.
        return asciiStrings ? asciiStoredChar(characters[i]) : characters[i];
    };
    int32_t i = 0;
    // Two characters fill each 32-bit word, the earlier in the low half. Six characters take one
    // round here and leave two for the byte-wise loop.
    for (; i + 4 <= length; i += 4)
        c = crcOfEight(c, unit(i) | unit(i + 1) << 16, unit(i + 2) | unit(i + 3) << 16);
    const auto& bytewise = crcSlices().slice[0];
    for (; i < length; i++) {
        uint32_t ch = unit(i);
        // Low byte first, the same order as in the packed words, so the result doesn't depend on
        // where the first loop stops.
        c = bytewise[(c ^ ch) & 0xFF] ^ (c >> 8);
        c = bytewise[(c ^ (ch >> 8)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

}  // namespace vendrake::engine
