// B-tree index: keys of one column or of several columns (a composed index) mapped to the rows that hold
// them, in a node file (.idk) and a duplicates file (.idr) of linked row lists.
//
// .idk file: node k at offset k * nodeBytes; node 0 is the root. Numbers little-endian.
//   | offset in node      | length          | content                                       |
//   |---------------------|-----------------|-----------------------------------------------|
//   | 0                   | 2               | key count c                                   |
//   | 2                   | c * keyBytes    | the keys in ascending order                   |
//   | 2 + c * keyBytes    | (c + 1) * 2     | child node numbers, 16-bit signed, -1 for none |
//   | after the children  | to nodeBytes    | zero                                          |
// A key: per key column, a string column (nonzero size) takes the 4-byte .dbo offset of its text, any other
// column its row encoding (typeWidths bytes); then the 4-byte rowRef.
//   keyBytes = 4 + sum of widths (at most 251), keysPerNode = 507 / (keyBytes + 2),
//   nodeBytes = keysPerNode * (keyBytes + 2) + 4 (at most 511).
//
// rowRef: 0x0FFFFFFF no row; negative: one row, ~rowRef; 0 .. 0xFFFFFE: first entry of a list in the .idr
// file; 0xFFFFFF: an empty list.
//
// .idr file: entry e at offset 6 * e: the row number (3 bytes) and the next entry (3 bytes), big-endian;
// next 0xFFFFFF ends a list. New entries go at logicalEnd; a list is a stack, newest row first.
//
// Invariants:
//   1. Keys are unique in the tree and ordered by compareValues column by column; a key is never removed,
//      only its rows (it may be left with 0x0FFFFFFF or 0xFFFFFF).
//   2. All leaves are at the same depth; a leaf's first child is -1. Nodes hold at most keysPerNode keys.
//   3. At most 32,767 nodes (0 .. 32,766); .idr row and entry numbers are at most 0xFFFFFE. Both limits are
//      checked before anything is written.
//   4. Node 0 lives in `root`, nodes 1 .. keysPerNode in `levelOne`, others in a 20-slot ring replaced by
//      a clock that never takes the latest fetched node (callers hold it across the next fetch), or while
//      writes are delayed in the larger `delayedCache` (IndexNodeCache.cpp, decoded or as a compact copy);
//      a node number is cached in at most one of them. With delayWrites, changed nodes are marked dirty and
//      written when they leave the ring or the cache, when delays are switched off (which frees the cache)
//      and at close.
//   5. Every number read from either file is checked against the file's size and the format's limits.
//   6. A failed insertKey leaves the tree as it was in memory and in the file: a splitting insertion keeps
//      the images of the nodes it changes and puts them back, and drops the nodes it added.
//   7. A node key's loaded characters lie in its node's text area; the area is emptied (every key forgetting
//      its text) when a text does not fit, so a pointer to loaded characters holds only until the next load
//      into the same node.
//   8. A key's lead, when known, is keyLead of its first column's value (for a string, of the text at its
//      position): the lead stays when the text area forgets the text and goes when the slot takes a key
//      of another node.
#pragma once

#include <cstdint>

#include "base/UtilsVK.h"
#include "storage/NormalFile.h"

namespace vendrake::engine {

struct Table;
struct Index;
struct IndexNodeCache;
struct IndexNode;

inline constexpr int32_t NO_ROW = 0x0FFFFFFF;
inline constexpr int32_t EMPTY_LIST = 0xFFFFFF;
inline constexpr int32_t MAX_LIST_NUMBER = 0xFFFFFE;  // largest row or entry number in an .idr file
inline constexpr int32_t MAX_INDEX_NODES = 32767;
inline constexpr int32_t MAX_KEY_BYTES = 251;  // keeps at least two keys per node
inline constexpr int32_t NODE_BUFFER_BYTES = 512;
inline constexpr int32_t NODE_SPACE = 507;
inline constexpr int32_t RING_SIZE = 20;  // at most 32: its clock bits are one word
inline constexpr int32_t DELAYED_GROWTH = 64;
inline constexpr uint32_t TEXT_AREA_SLACK = 2;  // characters per key above the average text loaded
inline constexpr uint32_t TEXT_COUNT_HALVING = 1u << 20;
// Bounds of the delayed-writes node cache: the memory of its nodes, within a count of nodes.
inline constexpr size_t DELAYED_CACHE_BYTES = size_t{12} << 20;
inline constexpr int32_t DELAYED_CACHE_MIN_NODES = RING_SIZE;
inline constexpr int32_t DELAYED_CACHE_MAX_NODES = 2048;  // unless more keys are expected (bulk loads)
inline constexpr size_t DELAYED_CACHE_MOST_BYTES = size_t{64} << 20;
// A tree whose decoded nodes would outgrow that bound keeps compact copies of most (IndexNodeCache.cpp),
// with at least this share of the bound for decoded nodes.
inline constexpr size_t DECODED_TIER_SHARE = 4;
inline constexpr int32_t LIST_ENTRY_BYTES = 6;
inline constexpr int32_t DUP_FILE_WINDOW = 2048;
inline constexpr int32_t MAX_TREE_DEPTH = 32;  // far above any tree of 32,767 nodes

// Search operators (as the WHERE clause records them, seen from the column).
enum IndexOperator : int32_t {
    OP_EQUAL = 4,
    OP_GREATER = 6,
    OP_LESS = 7,
    OP_GREATER_EQUAL = 8,
    OP_LESS_EQUAL = 9,
    OP_LIKE_PREFIX = 10,  // any code other than the ones above is a LIKE prefix test
};

// Rows found by searches: row r is bit r % 32 of word r / 32.
struct RowBitset {
    uint32_t* words;
    int64_t wordCount;
};
inline bool rowInBitset(const RowBitset* set, int64_t row) {
    return row >= 0 && row / 32 < set->wordCount;
}
inline bool rowBitIsSet(const RowBitset* set, int64_t row) {
    return rowInBitset(set, row) && (set->words[row / 32] >> (row % 32) & 1u) != 0;
}
inline void changeRowBit(RowBitset* set, int64_t row, bool on) {
    uint32_t bit = 1u << (row % 32);
    if (on)
        set->words[row / 32] |= bit;
    else
        set->words[row / 32] &= ~bit;
}
// Smallest row >= from whose bit is set, or -1.
int64_t nextSetBit(const RowBitset* set, int64_t from);

// What a search looks for and where it puts the rows it finds.
struct IndexSearchWork {
    int32_t op;               // OP_EQUAL, OP_GREATER, OP_GREATER_EQUAL, or another code: LIKE prefix
    FieldValue* values;       // one per key column; for a LIKE prefix, values[0] holds the prefix text;
                              // null for a range from the first key (OP_GREATER_EQUAL with an upper bound)
    FieldValue* upperValues;  // upper bound (one per key column), or null
    int32_t upperOp;          // OP_LESS or OP_LESS_EQUAL
    RowBitset* bitset;        // the bitset filled
    bool setBits;             // found rows set their bits (true) or clear them (false)
    bool passedEqual;         // internal: a `>` search has met a key that is not equal to the search key
    // Key columns compared with values and with upperValues; 0 means all. Fewer than all make a search of
    // a composed index by its leading columns (equality on some, then a range on the next).
    int32_t columns = 0;
    int32_t upperColumns = 0;
    // Rows the search set (setBits only): markedFrom is the lowest, markedEnd - 1 the highest; markedEnd 0
    // when none.
    int32_t markedFrom = 0;
    int32_t markedEnd = 0;
};

// How an index reaches the table it belongs to. The table module fills it; tests fill it with their own.
struct IndexOwner {
    Table* table;
    const char* sourcePath;  // folder of the index files
    int32_t slot;
    const char* tableName;  // the table's diskName, for the duplicated-key message
    // Reads the text stored at a .dbo offset into `buffer` (at most `capacity` characters) and its length
    // into `length`. False, with an exception raised, on failure or a text longer than `capacity`.
    bool (*loadText)(Context context, Table* table, int32_t position, JChar* buffer, int32_t capacity,
                     int32_t* length);
    // Called once the duplicates file has been created: the table rewrites its header (scope 4). May be null.
    bool (*duplicatesCreated)(Context context, Table* table);
    // Opens the existing files read-only (integrity checks): the index can be searched and walked, never
    // changed.
    bool readOnly = false;
};

struct IndexKey {
    int32_t rowRef;
    bool leadKnown;  // lead summarises the first column's value (keyLead): most comparisons need only it
    uint64_t lead;
    FieldValue* values;  // keyColumns values; a string part keeps its .dbo offset in `position` and its
                         // loaded characters in `chars`, length 0 meaning not loaded
    IndexNode* node;     // the node whose text area holds the loaded characters; null: the key has buffers of
                         // the columns' full sizes
};

struct IndexNode {
    bool dirty;
    int16_t nodeNo;  // -1: the cache slot holds nothing valid
    uint16_t keyCount;
    int16_t* children;  // keysPerNode + 1 entries; children[0] == -1 marks a leaf
    Index* owner;
    IndexKey* keys;  // keysPerNode entries
    // The loaded characters of the keys' string parts, appended; when full, every key forgets its text
    // (loaded again when needed) and the area starts over. Always has room for the longest string part.
    JChar* textArea;
    uint32_t textUsed;
    uint32_t textCapacity;
};

struct Index {
    bool appendOnly;
    bool delayWrites;
    bool insertedAtRightEdge;  // the latest new key went after every key (keys arriving in ascending order)
    uint8_t keyColumns;
    uint8_t keysPerNode;
    uint8_t ringNext;  // the ring's clock hand
    uint8_t keyBytes;
    uint16_t nodeBytes;
    uint16_t nodesInFile;
    uint8_t ioBuffer[NODE_BUFFER_BYTES];
    int8_t* keyTypes;
    int32_t* keySizes;  // nonzero marks a string column
    char indexName[FILE_NAME_CAPACITY];
    StorageFile nodeFile;
    StorageFile* dupFile;  // null until first needed
    IndexNode* ring[RING_SIZE];
    uint32_t ringReferenced;  // clock bits of the ring: slot i fetched since the hand passed it
    uint8_t ringLastFetched;
    IndexNodeCache* delayedCache;  // while delayWrites, unless its memory could not be had
    IndexNode** levelOne;          // keysPerNode entries, nodes 1 .. keysPerNode
    IndexOwner owner;
    IndexNode* rootNode;
    Heap heap;  // owns the index and its nodes
    // Scratch of one operation at a time: the path of a splitting insertion, the key moved up by a split.
    int16_t pathNodes[MAX_TREE_DEPTH];
    int16_t pathPositions[MAX_TREE_DEPTH];
    IndexKey splitKey;
    // The leaf where the last exact search ended: the next one starts there when its key lies inside it.
    int16_t lastExactLeaf;
    // Where the last primary-key check (findExact without work) ended, for the insertion of the same key
    // that follows it: the node and position of the equal key (placeEqual), or the leaf position where the
    // key goes. The insertion takes it only after checking that it still holds; any insertion forgets it.
    bool placeKnown;
    bool placeEqual;
    int16_t placeNode;
    int16_t placePosition;
    // Characters loaded into node text areas and how many loads: the average sizes new text areas.
    uint64_t textCharsLoaded;
    uint32_t textsLoaded;
    // Undo of a splitting insertion: the images of the nodes it changed as they were, and the node count.
    uint8_t* undoImages;  // undoCapacity images of nodeBytes, allocated by the first split
    int16_t undoNodes[MAX_TREE_DEPTH];
    uint8_t undoCount;
    uint8_t undoCapacity;
    uint16_t undoNodesInFile;
};

// Visited by the ordered walks for every row; false (with an exception raised) stops the walk.
using IndexRowVisitor = bool (*)(Context context, void* argument, int32_t row);

// Opens the index files `indexName`.idk (and .idr with hasDupFile), creating them empty unless filesExist.
// The index takes ownership of `heap`. Null, with an exception raised and the heap destroyed, on failure.
Index* openIndex(Context context, const IndexOwner& owner, const int8_t* keyTypes, const int32_t* keySizes,
                 const char* indexName, int32_t keyColumns, bool hasDupFile, bool filesExist, Heap heap);
// Writes dirty nodes, cuts the node file to its nodes, closes both files and destroys the index's heap.
bool closeIndex(Context context, Index* index);
// Deletes both files and destroys the index's heap.
bool deleteIndexFiles(Context context, Index* index);
// Cuts both files to 0 bytes and forgets every cached node.
bool emptyIndex(Context context, Index* index);
// Renames the files to newName.idk and newName.idr (the first rename is undone if the second fails).
bool renameIndex(Context context, Index* index, const char* newName);
// Turning delays off writes every dirty node and cuts the node file to its nodes. `expectedKeys` (when
// known) is the number of keys about to be inserted while delayed: it sizes the node cache.
bool setDelayWrites(Context context, Index* index, bool on, int32_t expectedKeys = 0);

// Node cache and encoding.
IndexNode* fetchNode(Context context, Index* index, int32_t nodeNo);
int32_t storeNode(Context context, IndexNode* node, bool isNew, int32_t first, int32_t end);
bool writeRowRef(Context context, IndexNode* node, int32_t k);
// Position of the key equal to `values` in the node, or where it would go. -1 with an exception raised
// when a string key cannot be loaded. Sets *equal when the key at the position is equal. forInsert: the
// key is about to be inserted (or checked as a primary key before it is), which may first probe the last key.
int32_t searchNode(Context context, IndexNode* node, const FieldValue* values, bool forInsert, bool* equal);
// Column-by-column order of `values` against a key of the index; loads the key's strings as needed.
// Returns false (exception raised) when a text cannot be loaded.
bool compareKeys(Context context, Index* index, const FieldValue* values, IndexKey* key, int32_t* order);

// Changes. For a string column values[i].position is the text's .dbo offset and chars/length its text.
bool insertKey(Context context, Index* index, const FieldValue* values, int32_t row);
bool removeRow(Context context, Index* index, const FieldValue* values, int32_t row);

// Searches. Without work, findExact is the primary-key check: a key with a row raises the duplicated
// primary key message.
bool findExact(Context context, Index* index, const FieldValue* values, IndexSearchWork* work);
bool findRange(Context context, Index* index, IndexSearchWork* work);
// The first (last) key with a row (one whose bit is set when a bitset is given): its first column goes to
// `out`, whose characters are taken from `heap` for a string; `out` is null when there is none.
bool findFirstWithRow(Context context, Index* index, FieldValue* out, const RowBitset* bitset, Heap heap);
bool findLastWithRow(Context context, Index* index, FieldValue* out, const RowBitset* bitset, Heap heap);
// Estimated share (0 to 1) of the keys that sort before `values` over the first `columns` key columns (0:
// all), or before or equal to them with orEqual, from the positions of one descent (each node's subtrees
// taken as equal parts). False with an exception raised when a node or text cannot be read.
bool estimateKeyShare(Context context, Index* index, const FieldValue* values, int32_t columns, bool orEqual,
                      double* share);
// Estimated number of keys (distinct values) of an index holding `rows` rows, from what is in memory only:
// every key holds one row when the duplicates file has no entries; otherwise the node count times the
// mean fill of the root's cached children. Loads nothing and never fails.
double estimateKeyCount(Index* index, double rows);
// Every row of every key in key order (the rows of one key newest first), skipping rows whose bit is
// clear when a bitset is given.
bool walkAscending(Context context, Index* index, const RowBitset* bitset, IndexRowVisitor visit,
                   void* argument);
bool walkDescending(Context context, Index* index, const RowBitset* bitset, IndexRowVisitor visit,
                    void* argument);

// Building from collected keys: one key's values (keyColumns of them) with the row that holds it; `lead`
// is the sorts' own (the order prefix of the first value).
struct IndexBuildKey {
    FieldValue* values;
    int32_t row;
    uint64_t lead = 0;
};
// Sorts keys[low .. high] ascending, column by column.
void sortKeyArrays(IndexBuildKey** keys, int32_t columnCount, const int8_t* types, int32_t low, int32_t high);
// Stable sort of one-column SHORT, INT, LONG or DATE keys; `scratch` holds `count` pointers.
void radixSortKeys(IndexBuildKey** keys, int32_t count, int8_t type, IndexBuildKey** scratch);
// Empties the index and fills it with the keys, sorted first (keys is reordered): the tree is written
// bottom-up, every node but the last of its level full, in a few large writes. With asPrimaryKey two
// equal keys raise the duplicated-key message before anything is written. `scratch` holds `count`
// pointers.
bool buildIndexFromKeys(Context context, Index* index, IndexBuildKey** keys, int32_t count, bool asPrimaryKey,
                        IndexBuildKey** scratch);

// Calls `visit` for every row of a rowRef (a single row, or a list in the duplicates file, newest first).
bool forEachRowOf(Context context, Index* index, int32_t rowRef, IndexRowVisitor visit, void* argument);

}  // namespace vendrake::engine
