// Compact copies of cached nodes (layout in IndexInternal.h): what a decoded node costs in memory is
// mostly its key and value records and a text area of two bytes a character sized for a full node; its
// file image and its texts, narrowed to bytes where they fit, take a fraction of that. Unpacking rebuilds
// the keys from the image and gives them back their texts and the texts' leads: no read, no text load.
#include <cstring>

#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

constexpr uint16_t WIDE_TEXT = 0x8000;
constexpr uint32_t LONGEST_KEPT = 0x7FFF;

int32_t stringParts(const Index* index) {
    int32_t parts = 0;
    for (int32_t c = 0; c < index->keyColumns; c++) parts += isStringPart(index, c) ? 1 : 0;
    return parts;
}

uint8_t* lengthWords(const Index* index, CompactNode* record) {
    return compactImage(record) + index->nodeBytes;
}

uint8_t* textBytes(const Index* index, CompactNode* record, int32_t parts) {
    return lengthWords(index, record) + 2 * static_cast<size_t>(index->keysPerNode) * parts;
}

bool allNarrow(const JChar* chars, uint32_t length) {
    JChar any = 0;
    for (uint32_t i = 0; i < length; i++) any |= chars[i];
    return any < 256;
}

// Copies a loaded text into the record's room; its length word, 0 when it is not loaded or does not fit.
uint16_t packText(const FieldValue* value, uint8_t** at, uint32_t* left) {
    uint32_t length = value->length();
    if (length == 0 || length > LONGEST_KEPT) return 0;
    bool narrow = allNarrow(value->chars, length);
    uint32_t bytes = narrow ? length : 2 * length;
    if (bytes > *left) return 0;
    if (narrow)
        for (uint32_t i = 0; i < length; i++) (*at)[i] = static_cast<uint8_t>(value->chars[i]);
    else
        memcpy(*at, value->chars, bytes);
    *at += bytes;
    *left -= bytes;
    return static_cast<uint16_t>(length | (narrow ? 0 : WIDE_TEXT));
}

// Gives string part `column` of the key the text of length word `word` at *at, in the node's text area.
void unpackText(Index* index, IndexNode* node, IndexKey* key, int32_t column, uint16_t word,
                const uint8_t** at) {
    uint32_t length = word & LONGEST_KEPT;
    if (length == 0) return;
    JChar* room = textRoom(node, length);
    if (word & WIDE_TEXT) {
        memcpy(room, *at, 2 * length);
        *at += 2 * length;
    } else {
        for (uint32_t i = 0; i < length; i++) room[i] = (*at)[i];
        *at += length;
    }
    FieldValue* value = &key->values[column];
    value->chars = room;
    value->setLength(length);
    if (column == 0) key->leadKnown = keyLead(index, value, &key->lead);
}

}  // namespace

namespace indexinternal {

uint32_t compactCharBytes(const Index* index) {
    uint32_t average =
        index->textsLoaded
            ? static_cast<uint32_t>((index->textCharsLoaded + index->textsLoaded - 1) / index->textsLoaded)
            : 0;
    uint32_t perKey = 0;
    for (int32_t c = 0; c < index->keyColumns; c++) {
        if (!isStringPart(index, c)) continue;
        uint32_t size = static_cast<uint32_t>(index->keySizes[c]);
        perKey += index->textsLoaded && average < size ? average : size;
    }
    return index->keysPerNode * perKey;
}

size_t compactNodeBytes(const Index* index, uint32_t charBytes) {
    size_t lengths = 2 * static_cast<size_t>(index->keysPerNode) * stringParts(index);
    return roundedPiece(roundedPiece(sizeof(CompactNode)) + index->nodeBytes + lengths + charBytes);
}

void packNode(const Index* index, const IndexNode* node, CompactNode* record) {
    encodeNodeImage(index, node, 0, node->keyCount, compactImage(record));
    record->nodeNo = node->nodeNo;
    record->dirty = node->dirty;
    int32_t parts = stringParts(index);
    if (parts == 0) return;
    uint8_t* words = lengthWords(index, record);
    uint8_t* at = textBytes(index, record, parts);
    uint32_t left = record->charBytes;
    for (int32_t k = 0; k < node->keyCount; k++) {
        for (int32_t c = 0; c < index->keyColumns; c++) {
            if (!isStringPart(index, c)) continue;
            uint16_t word = packText(&node->keys[k].values[c], &at, &left);
            memcpy(words, &word, 2);
            words += 2;
        }
    }
}

void replacePackedImage(const Index* index, CompactNode* record, const uint8_t* image) {
    memcpy(compactImage(record), image, index->nodeBytes);
    uint8_t* words = lengthWords(index, record);
    memset(words, 0, static_cast<size_t>(textBytes(index, record, stringParts(index)) - words));
    record->dirty = true;
}

bool unpackNode(Context context, Index* index, CompactNode* record, IndexNode* node) {
    forgetLoadedText(index, node);  // the slot held another node
    forgetKeyLeads(index, node);
    if (!restoreNodeImage(context, index, node, record->nodeNo, compactImage(record))) return false;
    node->dirty = record->dirty;
    int32_t parts = stringParts(index);
    if (parts == 0) return true;
    const uint8_t* words = lengthWords(index, record);
    const uint8_t* at = textBytes(index, record, parts);
    for (int32_t k = 0; k < node->keyCount; k++) {
        for (int32_t c = 0; c < index->keyColumns; c++) {
            if (!isStringPart(index, c)) continue;
            uint16_t word;
            memcpy(&word, words, 2);
            words += 2;
            unpackText(index, node, &node->keys[k], c, word, &at);
        }
    }
    return true;
}

}  // namespace indexinternal

}  // namespace vendrake::engine
