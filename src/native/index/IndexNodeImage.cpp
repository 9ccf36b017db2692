// Node images: the bytes of one node in the node file (layout in Index.h), keys encoded into them and
// decoded out of them with every number checked, whole images read and written, and the rewrite of a
// single key's rowRef in place.
#include <cstring>

#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

// Translates between nodes in memory and their fixed-size images in the node file. An image holds
// the key count, then the keys, each with its columns followed by its rowRef, then one more child
// than there are keys. decodeNodeImage gives a node its number only after its checks pass.
// decodeKey reads back exactly what encodeKeyValues lays out, so the two must change together.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "key parts are copied from the payload as stored");

namespace {

int32_t get16(const uint8_t* p) {
    // The cast restores the sign: bytes FF FF come back as -1, the child number that marks a leaf.
    return static_cast<int16_t>(p[0] | p[1] << 8);
}
void put16(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
int32_t get32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
void put32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

void decodeKey(const Index* index, IndexKey* key, const uint8_t* in) {
    for (int32_t c = 0; c < index->keyColumns; c++) {
        FieldValue* value = &key->values[c];
        int32_t width = typeWidths[index->keyTypes[c]];
        if (isStringPart(index, c)) {
            int32_t position = get32(in);
            // The image holds only the text's position. An unchanged position keeps the text
            // already loaded; a different one empties it.
            if (position != value->position) {
                value->position = position;
                value->setLength(0);
                if (c == 0) key->leadKnown = false;
            }
        } else {
            // Clears the bytes that a narrower type leaves unwritten, so nothing of the previous
            // key stays in asLong.
            value->asLong = 0;
            memcpy(&value->asLong, in, static_cast<size_t>(width));
            if (c == 0) key->leadKnown = keyLead(index, value, &key->lead);
        }
        in += width;
    }
    key->rowRef = get32(in);
}

// Children of a decoded node must all be -1 (a leaf) or all be other nodes of the file.
bool validChildren(const Index* index, const IndexNode* node) {
    // The first child decides which kind the others must match. Child 0 is refused too, since node
    // 0 is the root.
    bool leaf = node->children[0] == -1;
    for (int32_t i = 0; i <= node->keyCount; i++) {
        int32_t child = node->children[i];
        if (leaf ? child != -1 : child < 1 || child >= index->nodesInFile) return false;
    }
    return true;
}

// Decodes the node image `in` (nodeBytes) into `node` as node `nodeNo`; invalid, with an exception raised,
// when the image breaks the layout.
bool decodeNodeImage(Context context, Index* index, IndexNode* node, int32_t nodeNo, const uint8_t* in) {
    // Stays -1 until the checks pass, so lookups by number cannot find a half-decoded node.
    node->nodeNo = -1;
    node->dirty = false;
    int32_t count = get16(in);
    // Must come before the loop, which would otherwise run past the node's keys.
    if (count < 0 || count > index->keysPerNode) {
        raiseCorrupted(context, index);
        return false;
    }
    in += 2;
    for (int32_t k = 0; k < count; k++, in += index->keyBytes) {
        decodeKey(index, &node->keys[k], in);
        if (!validRowRef(index, node->keys[k].rowRef)) {
            raiseCorrupted(context, index);
            return false;
        }
    }
    for (int32_t i = 0; i <= index->keysPerNode; i++) node->children[i] = i <= count ? get16(in + 2 * i) : -1;
    node->keyCount = static_cast<uint16_t>(count);
    if (!validChildren(index, node)) {
        raiseCorrupted(context, index);
        return false;
    }
    node->nodeNo = static_cast<int16_t>(nodeNo);
    return true;
}

// Overwrites `node` and its dirty flag, so unsaved changes must be stored first, as fetchNode does
// for a ring slot.
bool decodeNode(Context context, Index* index, IndexNode* node, int32_t nodeNo) {
    if (node->nodeNo != nodeNo) {  // texts and leads of another node
        forgetLoadedText(index, node);
        forgetKeyLeads(index, node);
    }
    // Needed before the read as well: a failed read returns without reaching decodeNodeImage.
    node->nodeNo = -1;
    StorageFile* file = &index->nodeFile;
    normalFileOps.seekTo(file, nodeNo * index->nodeBytes);
    if (!normalFileOps.readNext(context, file, index->ioBuffer, index->nodeBytes)) return false;
    return decodeNodeImage(context, index, node, nodeNo, index->ioBuffer);
}

}  // namespace

namespace indexinternal {

bool decodeNodeInto(Context context, Index* index, IndexNode* node, int32_t nodeNo) {
    return decodeNode(context, index, node, nodeNo);
}

void encodeKeyValues(const Index* index, const FieldValue* values, int32_t rowRef, uint8_t* out) {
    for (int32_t c = 0; c < index->keyColumns; c++) {
        int32_t width = typeWidths[index->keyTypes[c]];
        if (isStringPart(index, c))
            put32(out, values[c].position);
        else
            memcpy(out, &values[c].asLong, static_cast<size_t>(width));
        out += width;
    }
    put32(out, rowRef);
}

// Encodes part of a node as a complete image. With first 3 and end 6 the count is 3, and children
// 3 to 6 follow the keys.
void encodeNodeImage(const Index* index, const IndexNode* node, int32_t first, int32_t end, uint8_t* out) {
    // Zeroes the tail behind the last child, which would otherwise keep old buffer bytes.
    memset(out, 0, index->nodeBytes);
    put16(out, end - first);
    out += 2;
    for (int32_t k = first; k < end; k++, out += index->keyBytes)
        encodeKeyValues(index, node->keys[k].values, node->keys[k].rowRef, out);
    for (int32_t i = first; i <= end; i++, out += 2) put16(out, node->children[i]);
}

bool restoreNodeImage(Context context, Index* index, IndexNode* node, int32_t nodeNo, const uint8_t* image) {
    return decodeNodeImage(context, index, node, nodeNo, image);
}

bool writeNodeImage(Context context, Index* index, int32_t nodeNo, const uint8_t* image) {
    normalFileOps.seekTo(&index->nodeFile, nodeNo * index->nodeBytes);
    return normalFileOps.writeNext(context, &index->nodeFile, image, index->nodeBytes);
}

}  // namespace indexinternal

// The caller puts the new rowRef into the key first. While writes are delayed, the node is only
// marked dirty and writeDirtyNodes can store it later.
bool writeRowRef(Context context, IndexNode* node, int32_t k) {
    Index* index = node->owner;
    if (index->delayWrites) {
        node->dirty = true;
        return true;
    }
    uint8_t bytes[4];
    put32(bytes, node->keys[k].rowRef);
    // Key k ends at 2 + (k + 1) * keyBytes, and its rowRef is the last 4 bytes, hence the - 2.
    // With keyBytes 8, key 0 fills bytes 2 to 9 and its rowRef starts at 6.
    normalFileOps.seekTo(&index->nodeFile, node->nodeNo * index->nodeBytes + (k + 1) * index->keyBytes - 2);
    return normalFileOps.writeNext(context, &index->nodeFile, bytes, 4);
}

}  // namespace vendrake::engine
