// Pieces shared by the files of the index module: messages, node allocation and key copies, row lists.
#pragma once

#include <cstdint>

#include "base/Messages.h"
#include "index/Index.h"

namespace vendrake::engine {

namespace indexinternal {

inline constexpr const char* NODE_FILE_EXTENSION = ".idk";
inline constexpr const char* LIST_FILE_EXTENSION = ".idr";
inline constexpr int32_t EXTENSION_LENGTH = 4;
inline constexpr int32_t MAX_INDEX_NAME = FILE_NAME_CAPACITY - 1 - EXTENSION_LENGTH;
// File name of the index with an extension; false when it would not fit a file record.
bool makeFileName(const char* indexName, const char* extension, char* out);

void raiseMessage(Context context, Message message);
void raiseCorrupted(Context context, const Index* index);
void raiseOutOfMemory(Context context);
// The duplicates file cannot take a row or entry number above MAX_LIST_NUMBER.
void raiseListFull(Context context, const Index* index);

void* allocateOrRaise(Context context, Heap heap, size_t size);

inline bool isStringPart(const Index* index, int32_t column) {
    return isTextType(index->keyTypes[column]);
}
inline bool isLeaf(const IndexNode* node) {
    return node->children[0] == -1;
}
inline size_t roundedPiece(size_t bytes) {
    return (bytes + 15) & ~size_t{15};
}
// Heap bytes of a node with its children, keys and their values, without its text area (tryAllocateNode
// allocates them in one block, in this order, the text area after them).
inline size_t nodeSpanBytes(const Index* index) {
    size_t keys = index->keysPerNode;
    return roundedPiece(sizeof(IndexNode)) + roundedPiece(sizeof(int16_t) * (keys + 1)) +
           roundedPiece(sizeof(IndexKey) * keys) +
           roundedPiece(sizeof(FieldValue) * index->keyColumns * keys);
}
// Starts loading every cache line of a node but its text area, from its address alone: a node that is not
// in the processor's caches (a leaf reached by a random key) then costs one wait for memory, not one at
// every step of the search through it and another for the key it takes.
inline void prefetchNode(const Index* index, const IndexNode* node) {
    constexpr size_t LINE = 64;
    const char* line = reinterpret_cast<const char*>(node);
    const char* end = line + nodeSpanBytes(index);
    for (; line < end; line += LINE) __builtin_prefetch(line);
}
inline bool hasRows(int32_t rowRef) {
    return rowRef != NO_ROW && rowRef != EMPTY_LIST;
}

// A node with its keys, values and string buffers, marked invalid.
IndexNode* allocateNode(Context context, Index* index);
// The same from `heap`, null without an exception when memory is short.
IndexNode* tryAllocateNode(const Index* index, Heap heap);
// Reads node `nodeNo` from the file into `node` (left invalid on failure, with an exception raised).
bool decodeNodeInto(Context context, Index* index, IndexNode* node, int32_t nodeNo);
// Marks a cached node invalid, forgetting its loaded texts.
void forgetCachedNode(const Index* index, IndexNode* node);
// Node images (the file's bytes of one node): keys first .. end - 1 and children first .. end of `node`
// into `out` (nodeBytes); an image back into a cached node; an image written to the node file.
void encodeNodeImage(const Index* index, const IndexNode* node, int32_t first, int32_t end, uint8_t* out);
// The file's bytes of one key (keyBytes) from its values and rowRef.
void encodeKeyValues(const Index* index, const FieldValue* values, int32_t rowRef, uint8_t* out);
bool restoreNodeImage(Context context, Index* index, IndexNode* node, int32_t nodeNo, const uint8_t* image);
bool writeNodeImage(Context context, Index* index, int32_t nodeNo, const uint8_t* image);
// The cached node `nodeNo` (root, levelOne, ring or delayed cache) without loading it; null when not cached.
IndexNode* cachedNodeOf(Index* index, int32_t nodeNo);
// Key storage (values and string buffers) for one key outside a node.
bool allocateKey(Context context, Index* index, IndexKey* key);
// Copies the values of a key (strings with their loaded characters when they fit) and its rowRef.
void copyKey(const Index* index, IndexKey* to, const IndexKey* from);
// Fills a key from caller values: numbers by payload, strings by position and characters.
void setKeyFromValues(const Index* index, IndexKey* to, const FieldValue* values, int32_t rowRef);
// Forgets the loaded characters of every string part of the node's keys (the text area starts over).
void forgetLoadedText(const Index* index, IndexNode* node);
// The lead of a first-column value (invariant 8): integers in unsigned order, a date with its time, a
// text's order prefix (the value's characters are read); false for a floating column, which has none.
bool keyLead(const Index* index, const FieldValue* value, uint64_t* lead);
// The same for a value of column type `type`.
bool leadOfType(int32_t type, const FieldValue* value, uint64_t* lead);
// True when the lead of a `type` value decides its order alone (numbers and dates; not texts).
inline bool leadIsWholeValue(int32_t type) {
    return type == SHORT || type == INT || type == LONG || type == DATE || type == DATETIME;
}
// Forgets the leads of the node's keys (its slot is about to take another node's keys).
void forgetKeyLeads(const Index* index, IndexNode* node);
// `chars` characters of the node's text area (forgetting every loaded text first when it is full).
JChar* textRoom(IndexNode* node, uint32_t chars);
// Keeps `length` characters as the loaded text of string part `column` of the key.
void keepKeyText(IndexKey* key, int32_t column, const JChar* chars, uint32_t length);
// Characters of the text area of a node allocated now: per key the average text loaded so far with some
// room to spare (the columns' full sizes before any), and room for the longest string part.
uint32_t textAreaChars(const Index* index);
// Heap bytes of a node with its keys, values and a text area of `textChars` characters.
size_t nodeHeapBytes(const Index* index, uint32_t textChars);
// Reads the characters of string part `column` of the key from the table.
bool readKeyText(Context context, Index* index, IndexKey* key, int32_t column);
// Loads the characters of string part `column` of the key if they are not loaded.
inline bool loadKeyText(Context context, Index* index, IndexKey* key, int32_t column) {
    return key->values[column].length() != 0 || readKeyText(context, index, key, column);
}
// Order of `values` against the key over the first `columns` key columns.
bool compareKeyColumns(Context context, Index* index, const FieldValue* values, IndexKey* key,
                       int32_t columns, int32_t* order);
// The lead of search values (keyLead of the first), taken once for the comparisons of a node search.
struct ValuesLead {
    uint64_t lead;
    bool known;
};
ValuesLead leadOfValues(const Index* index, const FieldValue* values);
// compareKeyColumns with the values' lead already taken.
bool compareLedKeyColumns(Context context, Index* index, const FieldValue* values, ValuesLead lead,
                          IndexKey* key, int32_t columns, int32_t* order);

// The delayed-writes node cache (IndexNodeCache.cpp). Starting it empties the ring; without memory for
// it the ring serves instead. Its bounds grow with the keys expected while writes are delayed (0: unknown).
void startDelayedCache(Index* index, int32_t expectedKeys);
void endDelayedCache(Index* index);
// The node from the cache, loaded (and a dirty node replaced) as needed. Null with an exception raised.
IndexNode* fetchFromDelayedCache(Context context, Index* index, int32_t nodeNo);
bool writeDirtyCachedNodes(Context context, Index* index);
// The node from the cache when it holds it, else null; loads nothing.
IndexNode* nodeInDelayedCache(Index* index, int32_t nodeNo);
// A slot of the cache for the new node `nodeNo`, which the caller fills (a dirty node replaced as needed;
// the latest fetched node is kept). Null with an exception raised.
IndexNode* newNodeInDelayedCache(Context context, Index* index, int32_t nodeNo);
// Forgets node `nodeNo` when the cache holds it, dirty or not (an insertion that added it was undone).
void dropFromDelayedCache(Index* index, int32_t nodeNo);
// Forgets every cached node, dirty or not (the index is being emptied).
void forgetDelayedCache(Index* index);
int32_t delayedCacheCapacity(const Index* index);
// Lowers the cache's bound to `nodes` (at least the nodes it already holds, and two); for tests.
void limitDelayedCache(Index* index, int32_t nodes);

// Compact copies of nodes, the delayed cache's second tier (IndexNodeCompact.cpp): a node's file image and
// its keys' loaded texts, a text whose characters are all below 256 kept as one byte a character. A
// record is followed by the image (nodeBytes), a 16-bit length word per key and string part (bit 15: two
// bytes a character; 0: text not kept) and `charBytes` bytes of text.
struct CompactNode {
    int16_t nodeNo;  // -1: the record holds nothing
    bool dirty;
    uint32_t charBytes;
};
// Text bytes of records made now: per string part and key slot, a one-byte copy of the average text loaded
// so far, rounded up (the columns' full sizes before any text is loaded). Nodes split at random fill about
// seven tenths of their slots, so most hold all their texts.
uint32_t compactCharBytes(const Index* index);
// Heap bytes of a record with `charBytes` bytes of text.
size_t compactNodeBytes(const Index* index, uint32_t charBytes);
inline uint8_t* compactImage(CompactNode* record) {
    return reinterpret_cast<uint8_t*>(record) + roundedPiece(sizeof(CompactNode));
}
// Packs a cached node into `record` (texts that do not fit its room are left out).
void packNode(const Index* index, const IndexNode* node, CompactNode* record);
// Gives `record` the image (nodeBytes) in place of its own, dirty and without texts (its keys may be others).
void replacePackedImage(const Index* index, CompactNode* record, const uint8_t* image);
// Makes `node` the node of `record`, with the record's texts and the leads they give. False (exception
// raised, node left invalid) when the image breaks the layout.
bool unpackNode(Context context, Index* index, CompactNode* record, IndexNode* node);
// The image of node `nodeNo` when the delayed cache holds a compact copy of it, else null. Valid until
// the cache next loads or adds a node.
const uint8_t* compactImageOf(Index* index, int32_t nodeNo);
// Gives the compact copy of node `nodeNo`, when there is one, the image (nodeBytes) in place of its own,
// dirty, without texts; false when there is none.
bool replaceCompactImage(Index* index, int32_t nodeNo, const uint8_t* image);
// Switches the delayed cache to compact copies past `hotNodes` decoded nodes, at most `records` of them;
// for tests (right after delays start).
void useCompactCopies(Index* index, int32_t hotNodes, int32_t records);
// Compact copies the delayed cache holds; for tests.
int32_t compactCopyCount(const Index* index);

// Forgets every cached node and the node count (the files are left as they are).
void forgetIndexNodes(Index* index);
// Makes the index empty in memory, for a build that writes both files over from their start with
// positional writes and sizes them after: nodes, held file bytes and the list count forgotten.
void clearIndexForRewrite(Index* index);

// Stores a changed node in place, or marks it dirty when writes are delayed.
bool nodeChanged(Context context, IndexNode* node);
// Writes every dirty cached node.
bool writeDirtyNodes(Context context, Index* index);

// Row lists of the duplicates file.
bool readListEntry(Context context, Index* index, int32_t entry, int32_t* row, int32_t* next);
bool writeListEntry(Context context, Index* index, int32_t entry, int32_t row, int32_t next);
// Appends an entry; its number goes to *entry.
bool appendListEntry(Context context, Index* index, int32_t row, int32_t next, int32_t* entry);
// The entries a delayed duplicates file is grown to hold when entry `entry` finds no room: a quarter more
// (at least DELAYED_GROWTH, in whole steps of it), so long runs of appended entries resize it a few times.
int32_t delayedListRoom(int32_t entry);
// Creates the duplicates file and lets the table record it.
bool createListFile(Context context, Index* index);
// Opens (or creates) the index's .idr file; closes it (nothing without one).
bool openListFile(Context context, Index* index, bool createNew);
bool closeListFile(Context context, Index* index);
inline int32_t listEntryCount(const Index* index) {
    return index->dupFile ? index->dupFile->logicalEnd / LIST_ENTRY_BYTES : 0;
}
// A rowRef that is none of the encodings a key may hold means a damaged file.
inline bool validRowRef(const Index* index, int32_t rowRef) {
    return rowRef < 0 || rowRef == NO_ROW || rowRef == EMPTY_LIST ||
           (rowRef <= MAX_LIST_NUMBER && rowRef < listEntryCount(index));
}

// The place of a primary-key check (Index::placeKnown), noted by findEqualKey with forInsert.
void notePlace(Index* index, const IndexNode* node, int32_t position, bool equal);
// Takes the noted place for the insertion of `values` (forgetting it): the cached node and *position of
// the key equal to them (*equal set), or of the leaf position between two keys where they go. Null when
// there is none or it no longer holds (the caller descends from the root), or with *failed set when a
// key's text cannot be read (exception raised).
IndexNode* takePlace(Context context, Index* index, const FieldValue* values, int32_t* position, bool* equal,
                     bool* failed);
// Descends to the key equal to `values` (all key columns): from the leaf the previous descent ended in
// when the key lies inside it (numbers and dates only), else from the root. 1 found (node and position
// set), 0 not found, -1 error. forInsert: the search checks a key about to be inserted (searchNode).
int32_t findEqualKey(Context context, Index* index, const FieldValue* values, IndexNode** node,
                     int32_t* position, bool forInsert);

}  // namespace indexinternal

}  // namespace vendrake::engine
