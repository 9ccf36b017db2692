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
    size_t keys = index->keysPerNode;
    return roundedPiece(sizeof(IndexNode)) + roundedPiece(sizeof(int16_t) * (keys + 1)) +
           roundedPiece(sizeof(IndexKey) * keys) +
           roundedPiece(sizeof(FieldValue) * index->keyColumns * keys) +
           roundedPiece(sizeof(JChar) * textChars);
}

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
