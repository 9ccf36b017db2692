// Memory of an index: nodes with their keys, values and text areas, keys outside a node, and the size of
// the text area a new node gets from the texts loaded so far.
#include <cstring>

#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

// Key storage (values and text buffers of the columns' full sizes) from `heap`; false when memory is short.
bool allocateKeyIn(const Index* index, Heap heap, IndexKey* key) {
    key->rowRef = NO_ROW;
    key->leadKnown = false;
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

}  // namespace

namespace indexinternal {

void raiseOutOfMemory(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
}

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

size_t nodeHeapBytes(const Index* index, uint32_t textChars) {
    return nodeSpanBytes(index) + roundedPiece(sizeof(JChar) * textChars);
}

// One block per node: the node, its children, its keys, their values and the text area in this order, so
// that the span before the text area can be prefetched from the node's address alone (prefetchNode).
IndexNode* tryAllocateNode(const Index* index, Heap heap) {
    int32_t keys = index->keysPerNode;
    uint32_t textCapacity = textAreaChars(index);
    auto* block = static_cast<char*>(vm.heapAlloc(heap, nodeHeapBytes(index, textCapacity)));
    if (!block) return nullptr;
    auto* node = reinterpret_cast<IndexNode*>(block);
    char* piece = block + roundedPiece(sizeof(IndexNode));
    node->children = reinterpret_cast<int16_t*>(piece);
    piece += roundedPiece(sizeof(int16_t) * (keys + 1));
    node->keys = reinterpret_cast<IndexKey*>(piece);
    piece += roundedPiece(sizeof(IndexKey) * keys);
    auto* values = reinterpret_cast<FieldValue*>(piece);
    piece += roundedPiece(sizeof(FieldValue) * index->keyColumns * keys);
    node->textCapacity = textCapacity;
    node->textUsed = 0;
    node->textArea = textCapacity ? reinterpret_cast<JChar*>(piece) : nullptr;
    for (int32_t k = 0; k < keys; k++) {
        node->keys[k].rowRef = NO_ROW;
        node->keys[k].leadKnown = false;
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

}  // namespace indexinternal

}  // namespace vendrake::engine
