// Index files and the node cache: opening, closing, emptying, renaming, node encoding and decoding,
// the root / levelOne / ring caches, single row-reference rewrites and the row lists of the duplicates
// file. The byte layouts are described in Index.h.
#include "index/Index.h"

#include <cstring>

#include "base/Messages.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

// put16 and put32 write the low byte first on any machine, while encodeKey and decodeKey copy the
// other key parts with memcpy in the machine's own order. Both give the same file layout only on a
// little-endian target.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "key parts are copied from the payload as stored");

namespace {

// The cast to int16_t extends the sign, so the bytes FF FF read back as -1, the child number that
// marks a leaf.
int32_t get16(const uint8_t* p) {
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
// Both file names are built before a file is touched, so a name that is too long is refused while
// nothing has changed on disk. makeFileName only reports the failure; the exception is raised
// here.
bool checkIndexName(Context context, const char* name, char* nodeName, char* listName) {
    if (makeFileName(name, NODE_FILE_EXTENSION, nodeName) &&
        makeFileName(name, LIST_FILE_EXTENSION, listName))
        return true;
    raiseMessage(context, Message::TABLE_NAME_TOO_BIG);
    return false;
}

// Key layout of the index from its column types; false (raised) for a type that cannot be a key or a
// key too large for the 8-bit sizes of the node layout.
bool layoutKeys(Context context, Index* index) {
    // Starts at 4 for the row reference that encodeKey puts after the column values.
    int32_t bytes = 4;
    for (int32_t c = 0; c < index->keyColumns; c++) {
        int8_t type = index->keyTypes[c];
        if (type == BLOB) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::BLOB_INDEX);
            return false;
        }
        // The type has to be checked before it is used as an index into typeWidths. BOOLEAN lies
        // inside the accepted range and so needs a test of its own.
        if (type < CHARS || type > DATETIME || type == BOOLEAN) {
            raiseMessage(context, Message::INCOMPATIBLE_TYPES);
            return false;
        }
        bytes += typeWidths[type];
    }
    if (bytes > MAX_KEY_BYTES) {
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                               "Index key too large: %d bytes, at most %d can be indexed.", bytes,
                               MAX_KEY_BYTES);
        return false;
    }
    // Each key costs its own bytes plus 2 for a child number; the final 4 bytes are the key count
    // and the one child more than there are keys. For example, 10 keys of 12 bytes give 10 * 14 +
    // 4 = 144, which is 2 for the count, 120 for the keys and 22 for 11 children.
    index->keyBytes = static_cast<uint8_t>(bytes);
    index->keysPerNode = static_cast<uint8_t>(NODE_SPACE / (bytes + 2));
    index->nodeBytes = static_cast<uint16_t>(index->keysPerNode * (bytes + 2) + 4);
    return true;
}

// A string part is stored only as the 4-byte position of its text; the characters stay with the
// index's owner and are loaded on demand. The row reference comes last, and writeRowRef relies on
// that when it rewrites it in place.
void encodeKey(const Index* index, const IndexKey* key, uint8_t* out) {
    for (int32_t c = 0; c < index->keyColumns; c++) {
        int32_t width = typeWidths[index->keyTypes[c]];
        if (isStringPart(index, c))
            put32(out, key->values[c].position);
        else
            memcpy(out, &key->values[c].asLong, static_cast<size_t>(width));
        out += width;
    }
    put32(out, key->rowRef);
}

void decodeKey(const Index* index, IndexKey* key, const uint8_t* in) {
    for (int32_t c = 0; c < index->keyColumns; c++) {
        FieldValue* value = &key->values[c];
        int32_t width = typeWidths[index->keyTypes[c]];
        if (isStringPart(index, c)) {
            int32_t position = get32(in);
            // An unchanged position means the same text, so characters already loaded stay usable.
            // A new position sets the length to 0, which makes the text count as not loaded.
            if (position != value->position) {
                value->position = position;
                value->setLength(0);
            }
        } else {
            // Clears the whole payload first, because a part narrower than 8 bytes would otherwise
            // leave bytes of the previous key behind it.
            value->asLong = 0;
            memcpy(&value->asLong, in, static_cast<size_t>(width));
        }
        in += width;
    }
    key->rowRef = get32(in);
}

// Children of a decoded node must all be -1 (a leaf) or all be other nodes of the file.
bool validChildren(const Index* index, const IndexNode* node) {
    // The first child decides whether the node is a leaf, and the rest must agree. Child 0 is
    // refused because node 0 is the root, which no node may point to. With 5 nodes in the file,
    // the valid children of an inner node are 1 to 4.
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
    // The node has no number until the whole image has passed its checks, so a failed decode
    // leaves a slot that no lookup by number can match, and the next fetch reads the node again.
    node->nodeNo = -1;
    node->dirty = false;
    int32_t count = get16(in);
    // The count comes from the file and bounds the loops below, so it must be checked before any
    // key is decoded into the node's fixed arrays.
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
    // Child slots past the count are set to -1, so that nothing remains of the node held here
    // before. The count is also the index of the last child: 3 keys have children 0 to 3.
    for (int32_t i = 0; i <= index->keysPerNode; i++) node->children[i] = i <= count ? get16(in + 2 * i) : -1;
    node->keyCount = static_cast<uint16_t>(count);
    if (!validChildren(index, node)) {
        raiseCorrupted(context, index);
        return false;
    }
    node->nodeNo = static_cast<int16_t>(nodeNo);
    return true;
}

bool decodeNode(Context context, Index* index, IndexNode* node, int32_t nodeNo) {
    // Texts are kept only when the same node is read again, where decodeKey drops just those whose
    // position has changed. For another node the whole text area is released at once.
    if (node->nodeNo != nodeNo) forgetLoadedText(index, node);  // texts of another node
    node->nodeNo = -1;
    StorageFile* file = &index->nodeFile;
    normalFileOps.seekTo(file, nodeNo * index->nodeBytes);
    if (!normalFileOps.readNext(context, file, index->ioBuffer, index->nodeBytes)) return false;
    return decodeNodeImage(context, index, node, nodeNo, index->ioBuffer);
}

// Grows the node file so that node `number` has room.
bool growNodeFile(Context context, Index* index, int32_t number) {
    // Without delayed writes the file grows by exactly one node. With them it grows only when the
    // number is a multiple of DELAYED_GROWTH, and then by that many nodes, so a run of inserts
    // causes few resizes. The surplus room is cut off when setDelayWrites turns the mode off.
    int32_t size;
    if (!index->delayWrites)
        size = (number + 1) * index->nodeBytes;
    else if (number % DELAYED_GROWTH == 0)
        size = (number + DELAYED_GROWTH) * index->nodeBytes;
    else
        return true;
    if (size <= index->nodeFile.byteSize) return true;
    return normalFileOps.resizeTo(context, &index->nodeFile, size);
}

// Copies keys first .. end - 1 and children first .. end of `from` into the levelOne slot of `number`.
bool copyIntoLevelOne(Context context, Index* index, const IndexNode* from, int32_t number, int32_t first,
                      int32_t end) {
    // Node numbers 1 to keysPerNode each have a fixed slot, number - 1. The slot is allocated on
    // first use and kept from then on.
    IndexNode*& slot = index->levelOne[number - 1];
    if (!slot && !(slot = allocateNode(context, index))) return false;
    forgetLoadedText(index, slot);  // every key is replaced
    for (int32_t k = first; k < end; k++) copyKey(index, &slot->keys[k - first], &from->keys[k]);
    for (int32_t i = 0; i <= index->keysPerNode; i++)
        slot->children[i] = i <= end - first ? from->children[first + i] : -1;
    slot->keyCount = static_cast<uint16_t>(end - first);
    slot->nodeNo = static_cast<int16_t>(number);
    slot->dirty = false;
    return true;
}

// Sets the bit that spares the slot for one pass of ringVictim's hand, and records it as the
// latest fetched, which ringVictim never hands out.
IndexNode* markRingFetched(Index* index, int32_t slot) {
    index->ringReferenced |= 1u << slot;
    index->ringLastFetched = static_cast<uint8_t>(slot);
    return index->ring[slot];
}

// The ring's clock: the next slot not fetched since the hand last passed it, never the latest fetched one
// (its caller may still hold it).
int32_t ringVictim(Index* index) {
    // The loop ends as long as the ring has a second slot: each slot passed over for its bit loses
    // that bit, so the hand finds it free on the next round unless it is the latest fetched one.
    while (true) {
        int32_t slot = index->ringNext;
        index->ringNext = static_cast<uint8_t>((slot + 1) % RING_SIZE);
        if (slot == index->ringLastFetched) continue;
        uint32_t bit = 1u << slot;
        if (!(index->ringReferenced & bit)) return slot;
        index->ringReferenced &= ~bit;
    }
}

// Leaves the node allocated but without a number, so that its memory can be used again for another
// node. A null node is accepted because cache slots are filled only on first use.
void forgetNode(const Index* index, IndexNode* node) {
    if (!node) return;
    node->nodeNo = -1;
    node->dirty = false;
    node->keyCount = 0;
    forgetLoadedText(index, node);
}

// Key storage (values and text buffers of the columns' full sizes) from `heap`; false when memory is short.
bool allocateKeyIn(const Index* index, Heap heap, IndexKey* key) {
    key->rowRef = NO_ROW;
    // A null node marks a key that stands alone. keepKeyText and readKeyText then write into the
    // key's own buffers, allocated below at full column size, instead of taking room from a node's
    // text area.
    key->node = nullptr;
    key->values = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue) * index->keyColumns));
    if (!key->values) return false;
    memset(key->values, 0, sizeof(FieldValue) * index->keyColumns);
    for (int32_t c = 0; c < index->keyColumns; c++) {
        if (!isStringPart(index, c)) continue;
        size_t capacity = static_cast<size_t>(index->keySizes[c]) + 1;
        key->values[c].chars = static_cast<JChar*>(vm.heapAlloc(heap, capacity * sizeof(JChar)));
        if (!key->values[c].chars) return false;
    }
    return true;
}

// Cuts a file to 0 bytes, dropping whatever its cache window still held.
bool cutToEmpty(Context context, StorageFile* file) {
    // The window is reset before the resize, so no pending bytes of the old content are left to be
    // written into the emptied file.
    file->hasDirty = false;
    file->winStart = file->winEnd = 0;
    file->dirtyFrom = file->dirtyTo = 0;
    file->cursor = file->filePos = 0;
    file->logicalEnd = 0;
    return normalFileOps.resizeTo(context, file, 0);
}

}  // namespace

namespace indexinternal {

// File name of the index with an extension; false when it would not fit a file record.
bool makeFileName(const char* indexName, const char* extension, char* out) {
    size_t length = strlen(indexName);
    if (length > static_cast<size_t>(MAX_INDEX_NAME)) return false;
    memcpy(out, indexName, length);
    // The extra byte copies the terminator, so an extension must be exactly EXTENSION_LENGTH
    // characters long.
    memcpy(out + length, extension, EXTENSION_LENGTH + 1);
    return true;
}

void raiseMessage(Context context, Message message) {
    raiseError(context, DRIVER_EXCEPTION, message);
}

void raiseCorrupted(Context context, const Index* index) {
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED, index->indexName);
}

void raiseOutOfMemory(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
}

void raiseListFull(Context context, const Index* index) {
    vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                           "Index %s can't hold row or entry numbers above %d in its duplicates file.",
                           index->indexName, MAX_LIST_NUMBER);
}

// A null result means the exception has already been raised, so callers only clean up and return.
void* allocateOrRaise(Context context, Heap heap, size_t size) {
    void* block = vm.heapAlloc(heap, size);
    if (!block) raiseOutOfMemory(context);
    return block;
}

bool allocateKey(Context context, Index* index, IndexKey* key) {
    if (allocateKeyIn(index, index->heap, key)) return true;
    raiseOutOfMemory(context);
    return false;
}

// Characters to reserve for the texts of one node. Before any text has been counted, each string
// column takes its full size; later it takes the average length plus a quarter and some slack,
// capped at the full size. The extra longest column guarantees that one text of any column fits
// once the area is emptied. For example, 4 keys with columns of 10 and 20 characters and no counts
// yet give 4 * 30 + 20 = 140.
uint32_t textAreaChars(const Index* index) {
    uint32_t perKey = 0, longest = 0;
    uint32_t average =
        index->textsLoaded ? static_cast<uint32_t>(index->textCharsLoaded / index->textsLoaded) : 0;
    for (int32_t c = 0; c < index->keyColumns; c++) {
        if (!isStringPart(index, c)) continue;
        uint32_t size = static_cast<uint32_t>(index->keySizes[c]);
        uint32_t expected = index->textsLoaded ? average + average / 4 + TEXT_AREA_SLACK : size;
        perKey += expected < size ? expected : size;
        if (size > longest) longest = size;
    }
    return perKey ? index->keysPerNode * perKey + longest : 0;
}

// Adds up the five blocks that tryAllocateNode takes from the heap, each rounded up on its own. A
// change to the allocations there must be repeated here.
size_t nodeHeapBytes(const Index* index, uint32_t textChars) {
    size_t keys = index->keysPerNode;
    return roundedPiece(sizeof(IndexNode)) + roundedPiece(sizeof(int16_t) * (keys + 1)) +
           roundedPiece(sizeof(IndexKey) * keys) +
           roundedPiece(sizeof(FieldValue) * index->keyColumns * keys) +
           roundedPiece(sizeof(JChar) * textChars);
}

// Returns null without raising an exception, so a caller can go on without the node; allocateNode
// is the variant that raises. Blocks obtained before a failure are not given back one by one but
// stay in the heap until it is destroyed.
IndexNode* tryAllocateNode(const Index* index, Heap heap) {
    IndexNode* node = static_cast<IndexNode*>(vm.heapAlloc(heap, sizeof(IndexNode)));
    if (!node) return nullptr;
    int32_t keys = index->keysPerNode;
    size_t valueBytes = sizeof(FieldValue) * index->keyColumns * keys;
    node->textCapacity = textAreaChars(index);
    node->textUsed = 0;
    node->children = static_cast<int16_t*>(vm.heapAlloc(heap, sizeof(int16_t) * (keys + 1)));
    node->keys = static_cast<IndexKey*>(vm.heapAlloc(heap, sizeof(IndexKey) * keys));
    auto* values = static_cast<FieldValue*>(vm.heapAlloc(heap, valueBytes));
    node->textArea = node->textCapacity
                         ? static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * node->textCapacity))
                         : nullptr;
    if (!node->children || !node->keys || !values || (node->textCapacity && !node->textArea)) return nullptr;
    memset(values, 0, valueBytes);
    for (int32_t k = 0; k < keys; k++) {
        node->keys[k].rowRef = NO_ROW;
        // All keys share one array of values, keyColumns for each key: with 3 columns, key 2
        // starts at value 6.
        node->keys[k].values = values + k * index->keyColumns;
        node->keys[k].node = node;
    }
    for (int32_t i = 0; i <= keys; i++) node->children[i] = -1;
    node->owner = const_cast<Index*>(index);
    node->nodeNo = -1;
    return node;
}

IndexNode* allocateNode(Context context, Index* index) {
    IndexNode* node = tryAllocateNode(index, index->heap);
    if (!node) raiseOutOfMemory(context);
    return node;
}

bool decodeNodeInto(Context context, Index* index, IndexNode* node, int32_t nodeNo) {
    return decodeNode(context, index, node, nodeNo);
}

void forgetCachedNode(const Index* index, IndexNode* node) {
    forgetNode(index, node);
}

// Writes keys first to end - 1 and children first to end, so a part of a node can be stored as a
// node of its own. For first 6 and end 10 the image holds 4 keys and 5 children. Clearing the
// image first makes the unused bytes zero instead of leftovers of an earlier node.
void encodeNodeImage(const Index* index, const IndexNode* node, int32_t first, int32_t end, uint8_t* out) {
    memset(out, 0, index->nodeBytes);
    put16(out, end - first);
    out += 2;
    for (int32_t k = first; k < end; k++, out += index->keyBytes) encodeKey(index, &node->keys[k], out);
    for (int32_t i = first; i <= end; i++, out += 2) put16(out, node->children[i]);
}

// Unlike decodeNode, this does not release the node's texts first: keys whose text position is the
// same in the image keep their loaded characters.
bool restoreNodeImage(Context context, Index* index, IndexNode* node, int32_t nodeNo, const uint8_t* image) {
    return decodeNodeImage(context, index, node, nodeNo, image);
}

// Goes straight to the file. A copy of the node held in a cache is not updated.
bool writeNodeImage(Context context, Index* index, int32_t nodeNo, const uint8_t* image) {
    normalFileOps.seekTo(&index->nodeFile, nodeNo * index->nodeBytes);
    return normalFileOps.writeNext(context, &index->nodeFile, image, index->nodeBytes);
}

// Looks a node up without reading the file and without marking a ring slot as fetched, so the
// lookup does not affect which slot is replaced next. Null means that the node is not in memory.
IndexNode* cachedNodeOf(Index* index, int32_t nodeNo) {
    if (nodeNo == 0) return index->rootNode;
    if (nodeNo < 0) return nullptr;
    if (nodeNo <= index->keysPerNode) {
        IndexNode* slot = index->levelOne[nodeNo - 1];
        return slot && slot->nodeNo == nodeNo ? slot : nullptr;
    }
    if (index->delayedCache) return nodeInDelayedCache(index, nodeNo);
    for (IndexNode* node : index->ring)
        if (node && node->nodeNo == nodeNo) return node;
    return nullptr;
}

void copyKey(const Index* index, IndexKey* to, const IndexKey* from) {
    to->rowRef = from->rowRef;
    for (int32_t c = 0; c < index->keyColumns; c++) {
        FieldValue* t = &to->values[c];
        const FieldValue* f = &from->values[c];
        t->asLong = f->asLong;
        if (!isStringPart(index, c)) continue;
        uint32_t length = f->length();
        if (length > static_cast<uint32_t>(index->keySizes[c])) length = 0;  // load it again when needed
        keepKeyText(to, c, f->chars, length);
    }
}

void setKeyFromValues(const Index* index, IndexKey* to, const FieldValue* values, int32_t rowRef) {
    to->rowRef = rowRef;
    for (int32_t c = 0; c < index->keyColumns; c++) {
        FieldValue* t = &to->values[c];
        const FieldValue* f = &values[c];
        // The payload is cleared and then filled with just the column's width, so that no bytes of
        // the key's former value remain beyond it.
        t->setNull(false);
        t->asLong = 0;
        if (!isStringPart(index, c)) {
            memcpy(&t->asLong, &f->asLong, typeWidths[index->keyTypes[c]]);
            continue;
        }
        t->position = f->position;
        uint32_t length = f->length();
        // A text that is missing or longer than the column is not copied. Its position is still
        // set, so the text can be loaded from there when a comparison needs it.
        if (length > static_cast<uint32_t>(index->keySizes[c]) || !f->chars) length = 0;
        keepKeyText(to, c, f->chars, length);
    }
}

// Only the lengths are reset; the positions stay, so each text can be loaded again. Resetting
// textUsed alone would let new texts overwrite characters that keys still treat as loaded.
void forgetLoadedText(const Index* index, IndexNode* node) {
    node->textUsed = 0;
    for (int32_t k = 0; k < index->keysPerNode; k++)
        for (int32_t c = 0; c < index->keyColumns; c++)
            if (isStringPart(index, c)) node->keys[k].values[c].setLength(0);
}

// When the area is full, all texts of the node are dropped and filling starts again at its
// beginning. Any call may therefore invalidate texts of the same node loaded earlier, including
// other columns of the same key.
JChar* textRoom(IndexNode* node, uint32_t chars) {
    if (node->textUsed + chars > node->textCapacity) forgetLoadedText(node->owner, node);
    JChar* room = node->textArea + node->textUsed;
    node->textUsed += chars;
    return room;
}

// Counts a text kept in a node, for the size of the text areas made later; halving both counts now and
// then lets the average follow the texts of late.
static void countKeptText(Index* index, uint32_t length) {
    index->textCharsLoaded += length;
    if (++index->textsLoaded < TEXT_COUNT_HALVING) return;
    index->textCharsLoaded /= 2;
    index->textsLoaded /= 2;
}

// The length must not exceed the column's size; copyKey and setKeyFromValues check this first. A
// key of a node gets fresh room in the text area, a key standing alone reuses its own buffer.
// Length 0 copies nothing and marks the text as not loaded.
void keepKeyText(IndexKey* key, int32_t column, const JChar* chars, uint32_t length) {
    FieldValue* value = &key->values[column];
    if (length && key->node) {
        value->chars = textRoom(key->node, length);
        countKeptText(key->node->owner, length);
    }
    if (length) memcpy(value->chars, chars, length * sizeof(JChar));
    value->setLength(length);
}

bool readKeyText(Context context, Index* index, IndexKey* key, int32_t column) {
    FieldValue* value = &key->values[column];
    uint32_t size = static_cast<uint32_t>(index->keySizes[column]);
    IndexNode* node = key->node;
    // The length is not known before loading, so the column's full size is reserved and the unused
    // part given back afterwards. With a size of 40 and a text of 12 characters, 28 are returned;
    // on failure all 40 are. This works because the reservation is the last one in the area.
    JChar* buffer = node ? textRoom(node, size) : value->chars;
    int32_t length = 0;
    bool loaded = index->owner.loadText(context, index->owner.table, value->position, buffer,
                                        static_cast<int32_t>(size), &length);
    bool sound = loaded && length >= 0 && static_cast<uint32_t>(length) <= size;
    if (node) node->textUsed -= sound ? size - static_cast<uint32_t>(length) : size;
    if (!sound) {
        // Raised only when the loader reported success but gave an impossible length.
        if (loaded) raiseCorrupted(context, index);
        return false;
    }
    value->chars = buffer;
    value->setLength(static_cast<uint32_t>(length));
    if (node) countKeptText(index, static_cast<uint32_t>(length));
    return true;
}

// Compares the first `columns` columns, so a prefix of the key can be searched for. A text is
// loaded only when all columns before it are equal, which saves reads of the owner's data, and it
// is compared at once, before another load can drop it. The order is negative when the values sort
// before the key. On false the order is not set.
bool compareKeyColumns(Context context, Index* index, const FieldValue* values, IndexKey* key,
                       int32_t columns, int32_t* order) {
    for (int32_t c = 0; c < columns; c++) {
        if (isStringPart(index, c) && !loadKeyText(context, index, key, c)) return false;
        int32_t result = compareValues(&values[c], &key->values[c], index->keyTypes[c], false, false);
        if (result != 0) {
            *order = result;
            return true;
        }
    }
    *order = 0;
    return true;
}

// To be called after the keys or children of a node have changed. With delayed writes the node is
// only marked, and reaches the file when it leaves its cache or in writeDirtyNodes; otherwise it
// is written at once.
bool nodeChanged(Context context, IndexNode* node) {
    if (node->owner->delayWrites) {
        node->dirty = true;
        return true;
    }
    return storeNode(context, node, false, 0, node->keyCount) >= 0;
}

bool writeDirtyNodes(Context context, Index* index) {
    bool ok = true;
    // After the first failure no further node is written. storeNode clears the dirty mark only on
    // success, so the remaining nodes stay marked and a later call can try them again.
    auto write = [&](IndexNode* node) {
        if (ok && node && node->dirty && node->nodeNo >= 0)
            ok = storeNode(context, node, false, 0, node->keyCount) >= 0;
    };
    write(index->rootNode);
    for (int32_t i = 0; i < index->keysPerNode; i++) write(index->levelOne[i]);
    for (IndexNode* node : index->ring) write(node);
    return ok && writeDirtyCachedNodes(context, index);
}

// Returns 1 with the node and position of the equal key, 0 when there is none, and -1 when an
// exception has been raised. The outputs are set only for 1. An equal key may be found in an inner
// node, so the descent can stop above the leaves.
int32_t findEqualKey(Context context, Index* index, const FieldValue* values, IndexNode** found,
                     int32_t* position) {
    if (index->nodesInFile == 0) return 0;
    IndexNode* node = index->rootNode;
    for (int32_t steps = 0;; steps++) {
        bool equal = false;
        int32_t p = searchNode(context, node, values, false, &equal);
        if (p < 0) return -1;
        if (equal) {
            *found = node;
            *position = p;
            return 1;
        }
        if (isLeaf(node)) return 0;
        // validChildren checks only the range of child numbers, so children in a damaged file
        // could lead back to a node already visited. The limit on steps turns such an endless
        // descent into an error.
        if (steps >= index->nodesInFile || steps >= MAX_TREE_DEPTH) {
            raiseMessage(context, Message::LEAF_NOT_LOADED);
            return -1;
        }
        node = fetchNode(context, index, node->children[p]);
        if (!node) return -1;
    }
}

}  // namespace indexinternal

// Takes over the heap: every allocation of the index comes from it, and on failure it is destroyed
// here, so the caller must not use it after a null result.
Index* openIndex(Context context, const IndexOwner& owner, const int8_t* keyTypes, const int32_t* keySizes,
                 const char* indexName, int32_t keyColumns, bool hasDupFile, bool filesExist, Heap heap) {
    char nodeName[FILE_NAME_CAPACITY];
    char listName[FILE_NAME_CAPACITY];
    Index* index = nullptr;
    bool nodeFileOpen = false;
    if (keyColumns < 1 || keyColumns > 255) {
        raiseMessage(context, Message::INCOMPATIBLE_TYPES);
        goto fail;
    }
    if (!checkIndexName(context, indexName, nodeName, listName)) goto fail;
    index = static_cast<Index*>(allocateOrRaise(context, heap, sizeof(Index)));
    if (!index) goto fail;
    index->heap = heap;
    index->owner = owner;
    index->keyColumns = static_cast<uint8_t>(keyColumns);
    index->nodeFile.osHandle = INVALID_HANDLE;
    strcpy(index->indexName, indexName);
    index->keyTypes = static_cast<int8_t*>(allocateOrRaise(context, heap, static_cast<size_t>(keyColumns)));
    index->keySizes = static_cast<int32_t*>(allocateOrRaise(context, heap, sizeof(int32_t) * keyColumns));
    if (!index->keyTypes || !index->keySizes) goto fail;
    memcpy(index->keyTypes, keyTypes, static_cast<size_t>(keyColumns));
    memcpy(index->keySizes, keySizes, sizeof(int32_t) * keyColumns);
    // The layout must be known first, since keysPerNode and nodeBytes size the allocations and the
    // file access that follow.
    if (!layoutKeys(context, index)) goto fail;
    index->levelOne =
        static_cast<IndexNode**>(allocateOrRaise(context, heap, sizeof(IndexNode*) * index->keysPerNode));
    if (!index->levelOne || !(index->rootNode = allocateNode(context, index)) ||
        !allocateKey(context, index, &index->splitKey))
        goto fail;
    index->rootNode->nodeNo = 0;

    if (owner.readOnly ? !openDiskFileReadOnly(context, nodeName, owner.sourcePath, owner.slot,
                                               &index->nodeFile, 2 * index->nodeBytes)
                       : !openDiskFile(context, nodeName, !filesExist, owner.sourcePath, owner.slot,
                                       &index->nodeFile, 2 * index->nodeBytes))
        goto fail;
    nodeFileOpen = true;
    if (hasDupFile && !openListFile(context, index, !filesExist)) {
        deleteDiskFile(context, &index->nodeFile, owner.sourcePath, owner.slot);
        nodeFileOpen = false;
        goto fail;
    }
    // The count is checked before it is narrowed to 16 bits, where a larger one would wrap around
    // to a plausible small number.
    if (index->nodeFile.byteSize / index->nodeBytes >= MAX_INDEX_NODES + 1) {
        raiseCorrupted(context, index);
        goto fail;
    }
    // The division ignores an incomplete node at the end of the file: 1300 bytes with nodes of 512
    // count as 2 nodes.
    index->nodesInFile = static_cast<uint16_t>(index->nodeFile.byteSize / index->nodeBytes);
    // An empty file has no root to read; the root node stays in memory as an empty node 0.
    if (index->nodesInFile > 0 && !decodeNode(context, index, index->rootNode, 0)) goto fail;
    return index;

fail:
    if (index) {
        if (nodeFileOpen) normalFileOps.closeStorage(context, &index->nodeFile);
        if (index->dupFile) closeListFile(context, index);
    }
    vm.heapDestroyPrivate(heap);
    return nullptr;
}

// The index is gone after this call even when it returns false. Each step comes before `&& ok`, so
// a failure does not keep the later files from being closed. A read-only index skips everything
// that would write.
bool closeIndex(Context context, Index* index) {
    if (index->owner.readOnly) {
        bool ok = normalFileOps.closeStorage(context, &index->nodeFile);
        ok = closeListFile(context, index) && ok;
        endDelayedCache(index);
        vm.heapDestroyPrivate(index->heap);
        return ok;
    }
    bool ok = writeDirtyNodes(context, index);
    // Counts only the nodes in use, leaving out the room that growNodeFile added ahead.
    index->nodeFile.logicalEnd = index->nodesInFile * index->nodeBytes;
    if (index->nodesInFile == 0 && index->nodeFile.byteSize > 0) {
        index->nodeFile.hasDirty = false;
        ok = normalFileOps.resizeTo(context, &index->nodeFile, 0) && ok;
    }
    ok = normalFileOps.closeStorage(context, &index->nodeFile) && ok;
    ok = closeListFile(context, index) && ok;
    endDelayedCache(index);
    vm.heapDestroyPrivate(index->heap);
    return ok;
}

// The heap is destroyed even if a file could not be deleted, so the index must not be used
// afterwards whatever the result.
bool deleteIndexFiles(Context context, Index* index) {
    const char* path = index->owner.sourcePath;
    int32_t slot = index->owner.slot;
    bool ok = deleteDiskFile(context, &index->nodeFile, path, slot);
    if (index->dupFile) ok = deleteDiskFile(context, index->dupFile, path, slot) && ok;
    endDelayedCache(index);
    vm.heapDestroyPrivate(index->heap);
    return ok;
}

bool emptyIndex(Context context, Index* index) {
    if (!cutToEmpty(context, &index->nodeFile)) return false;
    if (index->dupFile && !cutToEmpty(context, index->dupFile)) return false;
    forgetNode(index, index->rootNode);
    // forgetNode removed the number, but the root node must always stand for node 0, since
    // fetchNode returns it without a check.
    index->rootNode->nodeNo = 0;
    for (int32_t i = 0; i < index->keysPerNode; i++) forgetNode(index, index->levelOne[i]);
    for (IndexNode* node : index->ring) forgetNode(index, node);
    forgetDelayedCache(index);
    index->ringNext = 0;
    index->ringReferenced = 0;
    // With no nodes counted, findEqualKey reports no match without looking at the root, and the
    // next new node stored becomes node 0.
    index->nodesInFile = 0;
    return true;
}

bool renameIndex(Context context, Index* index, const char* newName) {
    char nodeName[FILE_NAME_CAPACITY];
    char listName[FILE_NAME_CAPACITY];
    char oldNodeName[FILE_NAME_CAPACITY];
    if (!checkIndexName(context, newName, nodeName, listName)) return false;
    // The result needs no check, because the current name passed the same length test when it was
    // set.
    makeFileName(index->indexName, NODE_FILE_EXTENSION, oldNodeName);
    const char* path = index->owner.sourcePath;
    int32_t slot = index->owner.slot;
    if (!renameDiskFile(context, &index->nodeFile, nodeName, path, slot)) return false;
    if (index->dupFile && !renameDiskFile(context, index->dupFile, listName, path, slot)) {
        // Gives the node file its old name back, so that both files keep matching indexName, which
        // is changed only after both renames succeed.
        renameDiskFile(context, &index->nodeFile, oldNodeName, path, slot);
        return false;
    }
    strcpy(index->indexName, newName);
    return true;
}

bool setDelayWrites(Context context, Index* index, bool on) {
    if (index->delayWrites && !on) {
        // The order matters: changed nodes, including those in the delayed cache, are written
        // first, then the surplus room is cut off, and only then is the cache ended. On failure
        // the index stays in delayed mode with its cache intact.
        if (!writeDirtyNodes(context, index)) return false;
        int32_t size = index->nodesInFile * index->nodeBytes;
        if (index->nodeFile.byteSize != size && !normalFileOps.resizeTo(context, &index->nodeFile, size))
            return false;
        endDelayedCache(index);
    } else if (!index->delayWrites && on) {
        // fetchNode and cachedNodeOf use the ring whenever delayedCache is null, so the mode also
        // works without that cache.
        startDelayedCache(index);
    }
    index->delayWrites = on;
    return true;
}

// The root and the nodes 1 to keysPerNode keep their own places in memory. A node from the ring
// stays valid only until its slot is reused: the next fetch spares it as the latest one, but later
// fetches may replace it.
IndexNode* fetchNode(Context context, Index* index, int32_t nodeNo) {
    if (nodeNo == 0) return index->rootNode;
    if (nodeNo < 0 || nodeNo >= index->nodesInFile) {
        raiseMessage(context, Message::LEAF_NOT_LOADED);
        return nullptr;
    }
    if (nodeNo <= index->keysPerNode) {
        IndexNode*& slot = index->levelOne[nodeNo - 1];
        if (!slot && !(slot = allocateNode(context, index))) return nullptr;
        if (slot->nodeNo != nodeNo && !decodeNode(context, index, slot, nodeNo)) return nullptr;
        return slot;
    }
    if (index->delayedCache) return fetchFromDelayedCache(context, index, nodeNo);
    for (int32_t i = 0; i < RING_SIZE; i++) {
        IndexNode* node = index->ring[i];
        if (node && node->nodeNo == nodeNo) return markRingFetched(index, i);
    }
    int32_t victim = ringVictim(index);
    IndexNode*& slot = index->ring[victim];
    if (!slot && !(slot = allocateNode(context, index))) return nullptr;
    // A changed node is written before its slot is reused. If that fails, the slot is left as it
    // was, so the change is not lost.
    if (slot->dirty && index->delayWrites && slot->nodeNo >= 0 &&
        storeNode(context, slot, false, 0, slot->keyCount) < 0)
        return nullptr;
    if (!decodeNode(context, index, slot, nodeNo)) return nullptr;
    return markRingFetched(index, victim);
}

// Writes keys first to end - 1 with their children and returns the node's number, or -1 with an
// exception raised. With isNew the node is only the source: the range goes to the file under the
// next free number, while the node keeps its own number and dirty mark. The shared ioBuffer is
// overwritten.
int32_t storeNode(Context context, IndexNode* node, bool isNew, int32_t first, int32_t end) {
    Index* index = node->owner;
    int32_t number = node->nodeNo;
    if (isNew) {
        number = index->nodesInFile;
        if (number >= MAX_INDEX_NODES) {
            raiseMessage(context, Message::TOO_MANY_NODES);
            return -1;
        }
        if (!growNodeFile(context, index, number)) return -1;
    }
    encodeNodeImage(index, node, first, end, index->ioBuffer);
    normalFileOps.seekTo(&index->nodeFile, number * index->nodeBytes);
    if (!normalFileOps.writeNext(context, &index->nodeFile, index->ioBuffer, index->nodeBytes)) return -1;
    if (!isNew) {
        node->dirty = false;
        return number;
    }
    // The new node counts only once its image is written, so a failed write leaves nodesInFile
    // unchanged and the same number is used next time.
    index->nodesInFile = static_cast<uint16_t>(number + 1);
    // A new node with a low number goes into its levelOne slot right away, which spares the next
    // fetch from reading it back.
    if (number >= 1 && number <= index->keysPerNode &&
        !copyIntoLevelOne(context, index, node, number, first, end))
        return -1;
    return number;
}

bool writeRowRef(Context context, IndexNode* node, int32_t k) {
    Index* index = node->owner;
    if (index->delayWrites) {
        node->dirty = true;
        return true;
    }
    uint8_t bytes[4];
    put32(bytes, node->keys[k].rowRef);
    // The row reference is the last 4 bytes of key k, and the keys start after the 2-byte count: 2
    // + (k + 1) * keyBytes - 4. With keys of 12 bytes, key 0 fills bytes 2 to 13 and its reference
    // starts at byte 10. Only these 4 bytes are written, not the whole node.
    normalFileOps.seekTo(&index->nodeFile, node->nodeNo * index->nodeBytes + (k + 1) * index->keyBytes - 2);
    return normalFileOps.writeNext(context, &index->nodeFile, bytes, 4);
}

}  // namespace vendrake::engine
