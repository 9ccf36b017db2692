// Index searches: binary search inside a node, exact and range searches with the per-key test, and the
// estimates of key shares and counts. The walks they use are in IndexWalk.cpp.
#include <cstring>

#include "base/Messages.h"
#include "index/Index.h"
#include "index/IndexInternal.h"
#include "index/IndexWalk.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

// Key columns that order as plain integers: searches over one of them compare the numbers directly.
bool isIntegerColumn(int8_t type) {
    return type == SHORT || type == INT || type == LONG || type == DATE;
}

int64_t integerOf(const FieldValue* value, int8_t type) {
    switch (type) {
        case SHORT:
            return value->asShort;
        case INT:
            return value->asInt;
        case DATE:
            return value->asDate;
        default:
            return value->asLong;
    }
}

// The position of the key equal to `wanted` among `count` integer keys in order, keyAt(k) giving key k
// (*equal set), or of the first key above it.
template <typename KeyAt>
int32_t searchSorted(int32_t count, int64_t wanted, KeyAt keyAt, bool* equal) {
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        int32_t middle = (low + high) / 2;
        int64_t key = keyAt(middle);
        if (key == wanted) {
            *equal = true;
            return middle;
        }
        if (wanted < key)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return low;
}

// The integer of a key whose only column is held in member `Field`: from its lead when known (the lead of
// an integer is the number in unsigned order, kept in the key itself), which spares a search the load of
// the key's values at every step.
template <auto Field>
int64_t integerKey(const IndexKey& key) {
    if (key.leadKnown) return static_cast<int64_t>(key.lead ^ (uint64_t{1} << 63));
    return key.values->*Field;
}

// searchColumns over one integer column held in member `Field`.
template <auto Field>
int32_t searchIntegerIn(const IndexNode* node, int64_t wanted, bool* equal) {
    const IndexKey* keys = node->keys;
    return searchSorted(
        node->keyCount, wanted, [keys](int32_t k) -> int64_t { return integerKey<Field>(keys[k]); }, equal);
}

// The first key not below `wanted`.
template <auto Field>
int32_t lowerBoundIn(const IndexNode* node, int64_t wanted) {
    int32_t low = 0, high = node->keyCount;
    const IndexKey* keys = node->keys;
    while (low < high) {
        int32_t middle = (low + high) / 2;
        if (wanted <= integerKey<Field>(keys[middle]))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

int32_t searchInteger(const IndexNode* node, int64_t wanted, int8_t type, bool* equal) {
    switch (type) {
        case SHORT:
            return searchIntegerIn<&FieldValue::asShort>(node, wanted, equal);
        case INT:
            return searchIntegerIn<&FieldValue::asInt>(node, wanted, equal);
        case DATE:
            return searchIntegerIn<&FieldValue::asDate>(node, wanted, equal);
        default:
            return searchIntegerIn<&FieldValue::asLong>(node, wanted, equal);
    }
}

int32_t lowerBoundInteger(const IndexNode* node, int64_t wanted, int8_t type) {
    switch (type) {
        case SHORT:
            return lowerBoundIn<&FieldValue::asShort>(node, wanted);
        case INT:
            return lowerBoundIn<&FieldValue::asInt>(node, wanted);
        case DATE:
            return lowerBoundIn<&FieldValue::asDate>(node, wanted);
        default:
            return lowerBoundIn<&FieldValue::asLong>(node, wanted);
    }
}

// Binary search over the first `columns` key columns. forInsert (an insertion or its primary-key check) on
// an appendOnly index, or while keys arrive in ascending order (the latest new key went after every key),
// first probes the last key, which settles every key after it in one comparison; other keys take the
// binary search.
int32_t searchColumns(Context context, IndexNode* node, const FieldValue* values, int32_t columns,
                      bool forInsert, bool* equal) {
    Index* index = node->owner;
    *equal = false;
    int8_t firstType = index->keyTypes[0];
    if (columns == 1 && isIntegerColumn(firstType) &&
        !(forInsert && (index->appendOnly || index->insertedAtRightEdge)))
        return searchInteger(node, integerOf(&values[0], firstType), firstType, equal);
    int32_t order;
    ValuesLead lead = leadOfValues(index, values);
    int32_t count = node->keyCount;
    if (forInsert && (index->appendOnly || index->insertedAtRightEdge) && count > 1) {
        if (!compareLedKeyColumns(context, index, values, lead, &node->keys[count - 1], columns, &order))
            return -1;
        if (order > 0) return count;
        if (order == 0) {
            *equal = true;
            return count - 1;
        }
    }
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        int32_t middle = (low + high) / 2;
        if (!compareLedKeyColumns(context, index, values, lead, &node->keys[middle], columns, &order))
            return -1;
        if (order == 0) {
            *equal = true;
            return middle;
        }
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return low;
}

// The first key of the node not below `values` over the first `columns` key columns (keys equal over
// them may sit on both sides of a middle one, so an equal key does not end the search).
int32_t lowerBound(Context context, IndexNode* node, const FieldValue* values, int32_t columns) {
    Index* index = node->owner;
    int8_t firstType = index->keyTypes[0];
    if (columns == 1 && isIntegerColumn(firstType))
        return lowerBoundInteger(node, integerOf(&values[0], firstType), firstType);
    ValuesLead lead = leadOfValues(index, values);
    int32_t low = 0, high = node->keyCount;
    while (low < high) {
        int32_t middle = (low + high) / 2;
        int32_t order;
        if (!compareLedKeyColumns(context, index, values, lead, &node->keys[middle], columns, &order))
            return -1;
        if (order <= 0)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

int32_t searchedColumns(const Index* index, int32_t columns) {
    return columns > 0 && columns < index->keyColumns ? columns : index->keyColumns;
}

// ---------------------------------------------------------------------------------------------------------
// Marking rows

struct MarkTarget {
    Index* index;
    IndexSearchWork* work;
};

void recordMarkedRow(IndexSearchWork* work, int32_t row) {
    if (work->markedEnd == 0) {
        work->markedFrom = row;
        work->markedEnd = row + 1;
        return;
    }
    if (row < work->markedFrom) work->markedFrom = row;
    if (row >= work->markedEnd) work->markedEnd = row + 1;
}

bool markOneRow(Context context, void* argument, int32_t row) {
    MarkTarget* target = static_cast<MarkTarget*>(argument);
    if (!rowInBitset(target->work->bitset, row)) {
        raiseCorrupted(context, target->index);
        return false;
    }
    IndexSearchWork* work = target->work;
    changeRowBit(work->bitset, row, work->setBits);
    if (work->setBits) recordMarkedRow(work, row);
    return true;
}

bool markRowsOf(Context context, Index* index, int32_t rowRef, IndexSearchWork* work) {
    MarkTarget target{index, work};
    return forEachRowOf(context, index, rowRef, markOneRow, &target);
}

bool markKeyRows(Context context, Index* index, const IndexKey* key, IndexSearchWork* work) {
    return markRowsOf(context, index, key->rowRef, work);
}

bool isLikeOperator(int32_t op) {
    return op != OP_EQUAL && op != OP_GREATER && op != OP_GREATER_EQUAL;
}

// Text of the key's first column as LIKE sees it; `buffer` holds at least 400 characters.
bool keyText(Context context, Index* index, IndexKey* key, JChar* buffer, const JChar** text,
             int32_t* length) {
    const FieldValue* value = &key->values[0];
    char digits[400];
    switch (index->keyTypes[0]) {
        case CHARS:
        case CHARS_NOCASE:
            if (!loadKeyText(context, index, key, 0)) return false;
            *text = value->chars;
            *length = static_cast<int32_t>(value->length());
            return true;
        case DATE:
            dateToText(value->asDate / 10000, value->asDate / 100 % 100, value->asDate % 100, buffer);
            *text = buffer;
            *length = 10;
            return true;
        case DATETIME: {
            int32_t d = value->asDate, t = value->asTime;
            dateTimeToText(d / 10000, d / 100 % 100, d % 100, t / 10000000, t / 100000 % 100, t / 1000 % 100,
                           t % 1000, buffer);
            *text = buffer;
            *length = 23;
            return true;
        }
        case SHORT:
            vm.int2str(value->asShort, digits);
            break;
        case INT:
            vm.int2str(value->asInt, digits);
            break;
        case LONG:
            vm.long2str(value->asLong, digits);
            break;
        case FLOAT:
            vm.double2str(value->asFloat, -1, digits);
            break;
        default:
            vm.double2str(value->asDouble, -1, digits);
            break;
    }
    int32_t n = static_cast<int32_t>(strlen(digits));
    for (int32_t i = 0; i < n; i++) buffer[i] = static_cast<unsigned char>(digits[i]);
    *text = buffer;
    *length = n;
    return true;
}

// LIKE prefix test. Texts and dates sort like their texts, so their matching keys are consecutive: the
// walk stops at the first key after them. Numbers are not, so every key is tested.
KeyStep testPrefix(Context context, Index* index, IndexKey* key, IndexSearchWork* work) {
    JChar buffer[400];
    const JChar* text;
    int32_t length;
    if (!keyText(context, index, key, buffer, &text, &length)) return KeyStep::FAILED;
    const FieldValue* prefix = &work->values[0];
    int32_t prefixLength = static_cast<int32_t>(prefix->length());
    int8_t type = index->keyTypes[0];
    bool match =
        prefixLength == 0 || matchesAt(text, prefix->chars, length, prefixLength, 0, type == CHARS_NOCASE);
    if (match) {
        work->passedEqual = true;
        return markKeyRows(context, index, key, work) ? KeyStep::GO : KeyStep::FAILED;
    }
    if (isTextType(type)) return KeyStep::STOP;
    if (type == DATE || type == DATETIME) return work->passedEqual ? KeyStep::STOP : KeyStep::GO;
    return KeyStep::GO;
}

KeyStep testAndMarkKey(Context context, Index* index, IndexKey* key, void* argument) {
    IndexSearchWork* work = static_cast<IndexSearchWork*>(argument);
    int32_t order;
    if (isStringPart(index, 0) && !loadKeyText(context, index, key, 0)) return KeyStep::FAILED;
    if (work->upperValues) {
        if (!compareKeyColumns(context, index, work->upperValues, key,
                               searchedColumns(index, work->upperColumns), &order))
            return KeyStep::FAILED;
        if (work->upperOp == OP_LESS_EQUAL ? order < 0 : order <= 0) return KeyStep::STOP;
    }
    switch (work->op) {
        case OP_GREATER:
            if (!work->passedEqual) {
                if (!compareKeyColumns(context, index, work->values, key,
                                       searchedColumns(index, work->columns), &order))
                    return KeyStep::FAILED;
                if (order == 0) return KeyStep::GO;
                work->passedEqual = true;
            }
            break;
        case OP_EQUAL:
            if (!compareKeyColumns(context, index, work->values, key, searchedColumns(index, work->columns),
                                   &order))
                return KeyStep::FAILED;
            if (order != 0) return KeyStep::STOP;
            break;
        case OP_GREATER_EQUAL:
            break;
        default:
            return testPrefix(context, index, key, work);
    }
    return markKeyRows(context, index, key, work) ? KeyStep::GO : KeyStep::FAILED;
}

// ---------------------------------------------------------------------------------------------------------
// Exact searches

// Order of `values` against a key over all key columns, integers compared directly.
bool orderOfKey(Context context, Index* index, const FieldValue* values, IndexKey* key, int32_t* order) {
    int8_t type = index->keyTypes[0];
    if (index->keyColumns != 1 || !isIntegerColumn(type))
        return compareKeys(context, index, values, key, order);
    int64_t wanted = integerOf(&values[0], type), have = integerOf(&key->values[0], type);
    *order = wanted < have ? -1 : wanted > have ? 1 : 0;
    return true;
}

bool hasStringPart(const Index* index) {
    for (int32_t c = 0; c < index->keyColumns; c++)
        if (isStringPart(index, c)) return true;
    return false;
}

// The leaf the last exact search ended in, when it is still cached as that node, still a leaf, and
// `values` lies between its first and last key: a leaf's keys are consecutive in key order, so the key is
// there or nowhere. Null otherwise (and on failure, with *failed set). Keys with texts take the descent
// from the root, which loads only the texts it compares.
IndexNode* hintedLeaf(Context context, Index* index, const FieldValue* values, bool* failed) {
    int32_t nodeNo = index->lastExactLeaf;
    if (nodeNo < 0 || nodeNo >= index->nodesInFile || hasStringPart(index)) return nullptr;
    IndexNode* node = cachedNodeOf(index, nodeNo);
    if (!node || !isLeaf(node) || node->keyCount == 0) return nullptr;
    int32_t low = 0, high = 0;
    if (!orderOfKey(context, index, values, &node->keys[0], &low) ||
        (low > 0 && !orderOfKey(context, index, values, &node->keys[node->keyCount - 1], &high))) {
        *failed = true;
        return nullptr;
    }
    return low >= 0 && (low == 0 || high <= 0) ? node : nullptr;
}

}  // namespace

int64_t nextSetBit(const RowBitset* set, int64_t from) {
    if (from < 0) from = 0;
    int64_t word = from / 32;
    if (word >= set->wordCount) return -1;
    uint32_t bits = set->words[word] & (~0u << (from % 32));
    if (bits) return word * 32 + __builtin_ctz(bits);
    // Sparse sets (join hits) are mostly clear: skip clear words eight at a time.
    const uint32_t* words = set->words;
    int64_t count = set->wordCount;
    word++;
    while (word + 8 <= count) {
        uint32_t any = words[word] | words[word + 1] | words[word + 2] | words[word + 3] | words[word + 4] |
                       words[word + 5] | words[word + 6] | words[word + 7];
        if (any) break;
        word += 8;
    }
    for (; word < count; word++)
        if (words[word]) return word * 32 + __builtin_ctz(words[word]);
    return -1;
}

bool compareKeys(Context context, Index* index, const FieldValue* values, IndexKey* key, int32_t* order) {
    return compareKeyColumns(context, index, values, key, index->keyColumns, order);
}

int32_t searchNode(Context context, IndexNode* node, const FieldValue* values, bool forInsert, bool* equal) {
    return searchColumns(context, node, values, node->owner->keyColumns, forInsert, equal);
}

namespace {

// ---------------------------------------------------------------------------------------------------------
// Exact searches of one-column integer keys through node images

// A node as such a search reads it: decoded (the root, levelOne and nodes the caches hold), or else its
// image in the node file, searched in place: a node read once per search is not worth decoding.
struct NodeView {
    const IndexNode* node;
    const uint8_t* image;
    int32_t count;
};

int32_t imageInt16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

int32_t imageInt32(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

bool viewNode(Context context, Index* index, int32_t nodeNo, NodeView* view) {
    view->image = nullptr;
    bool kept = nodeNo <= index->keysPerNode;  // the root and levelOne stay decoded
    view->node = kept ? fetchNode(context, index, nodeNo) : cachedNodeOf(index, nodeNo);
    if (kept && !view->node) return false;
    if (view->node) {
        view->count = view->node->keyCount;
        return true;
    }
    if (nodeNo >= index->nodesInFile) {
        raiseMessage(context, Message::LEAF_NOT_LOADED);
        return false;
    }
    StorageFile* file = &index->nodeFile;
    normalFileOps.seekTo(file, nodeNo * index->nodeBytes);
    const uint8_t* image = compactImageOf(index, nodeNo);  // newer than the file's while delayed
    if (!image) image = normalFileOps.viewNext(file, index->nodeBytes);
    if (!image) {
        normalFileOps.seekTo(file, nodeNo * index->nodeBytes);
        if (!normalFileOps.readNext(context, file, index->ioBuffer, index->nodeBytes)) return false;
        image = index->ioBuffer;
    }
    view->image = image;
    view->count = imageInt16(image);
    if (view->count >= 0 && view->count <= index->keysPerNode) return true;
    raiseCorrupted(context, index);
    return false;
}

int64_t viewKey(const Index* index, const NodeView* view, int32_t k) {
    int8_t type = index->keyTypes[0];
    if (view->node) return integerOf(&view->node->keys[k].values[0], type);
    FieldValue value{};
    memcpy(&value.asLong, view->image + 2 + k * index->keyBytes, typeWidths[type]);
    return integerOf(&value, type);
}

int32_t viewRowRef(const Index* index, const NodeView* view, int32_t k) {
    if (view->node) return view->node->keys[k].rowRef;
    return imageInt32(view->image + 2 + (k + 1) * index->keyBytes - 4);
}

int32_t viewChild(const Index* index, const NodeView* view, int32_t i) {
    if (view->node) return view->node->children[i];
    return imageInt16(view->image + 2 + view->count * index->keyBytes + 2 * i);
}

// searchSorted over the keys of a node image, their numbers stored as T.
template <typename T>
int32_t searchImage(const Index* index, const NodeView* view, int64_t wanted, bool* equal) {
    const uint8_t* keys = view->image + 2;
    int32_t stride = index->keyBytes;
    auto keyAt = [keys, stride](int32_t k) -> int64_t {
        T v;
        memcpy(&v, keys + k * stride, sizeof v);
        return v;
    };
    return searchSorted(view->count, wanted, keyAt, equal);
}

// The position of `wanted` in the view (*equal set) or of the first key above it.
int32_t searchView(const Index* index, const NodeView* view, int64_t wanted, bool* equal) {
    int8_t type = index->keyTypes[0];
    if (view->node) return searchInteger(view->node, wanted, type, equal);
    if (type == SHORT) return searchImage<int16_t>(index, view, wanted, equal);
    if (type == LONG) return searchImage<int64_t>(index, view, wanted, equal);
    return searchImage<int32_t>(index, view, wanted, equal);  // INT and DATE
}

// True when the last exact search's leaf is still a leaf holding `wanted` between its first and last key.
bool hintedView(Context context, Index* index, int64_t wanted, NodeView* view, bool* failed) {
    int32_t nodeNo = index->lastExactLeaf;
    if (nodeNo <= 0 || nodeNo >= index->nodesInFile) return false;
    if (!viewNode(context, index, nodeNo, view)) {
        *failed = true;
        return false;
    }
    return view->count > 0 && viewChild(index, view, 0) == -1 && viewKey(index, view, 0) <= wanted &&
           wanted <= viewKey(index, view, view->count - 1);
}

// The rowRef of the key equal to `values` (NO_ROW when there is none), from the last search's leaf when
// the key lies inside it, else from the root. False with an exception raised on failure.
bool findIntegerKey(Context context, Index* index, const FieldValue* values, int32_t* rowRef) {
    *rowRef = NO_ROW;
    if (index->nodesInFile == 0) return true;
    int64_t wanted = integerOf(&values[0], index->keyTypes[0]);
    NodeView view;
    bool failed = false;
    int32_t nodeNo = 0;
    if (hintedView(context, index, wanted, &view, &failed))
        nodeNo = index->lastExactLeaf;
    else if (failed || !viewNode(context, index, 0, &view))
        return false;
    for (int32_t steps = 0;; steps++) {
        bool equal = false;
        int32_t p = searchView(index, &view, wanted, &equal);
        int32_t child = viewChild(index, &view, p);
        if (child == -1) index->lastExactLeaf = static_cast<int16_t>(nodeNo);
        if (equal) {
            *rowRef = viewRowRef(index, &view, p);
            if (validRowRef(index, *rowRef)) return true;
            raiseCorrupted(context, index);
            return false;
        }
        if (child == -1) return true;
        if (child < 1 || child >= index->nodesInFile) {
            raiseCorrupted(context, index);
            return false;
        }
        if (steps >= index->nodesInFile || steps >= MAX_TREE_DEPTH) {
            raiseMessage(context, Message::LEAF_NOT_LOADED);
            return false;
        }
        nodeNo = child;
        if (!viewNode(context, index, nodeNo, &view)) return false;
    }
}

}  // namespace

namespace indexinternal {

void notePlace(Index* index, const IndexNode* node, int32_t position, bool equal) {
    index->placeKnown = true;
    index->placeEqual = equal;
    index->placeNode = node->nodeNo;
    index->placePosition = static_cast<int16_t>(position);
}

IndexNode* takePlace(Context context, Index* index, const FieldValue* values, int32_t* position, bool* equal,
                     bool* failed) {
    if (!index->placeKnown) return nullptr;
    index->placeKnown = false;
    int32_t nodeNo = index->placeNode, p = index->placePosition;
    IndexNode* node = nodeNo < index->nodesInFile ? cachedNodeOf(index, nodeNo) : nullptr;
    if (!node) return nullptr;
    int32_t count = node->keyCount;
    if (index->placeEqual) {
        // Keys are unique in the tree: a key equal to `values` is the key, wherever it was found.
        int32_t order;
        if (p >= count) return nullptr;
        if (!orderOfKey(context, index, values, &node->keys[p], &order)) {
            *failed = true;
            return nullptr;
        }
        *equal = true;
        *position = p;
        return order == 0 ? node : nullptr;
    }
    // A leaf's keys are consecutive in key order: a key between two of them belongs there and nowhere
    // else. A place at either end of the leaf could belong to a neighbour: that key takes the descent.
    if (!isLeaf(node) || p <= 0 || p >= count) return nullptr;
    int32_t below, above;
    if (!orderOfKey(context, index, values, &node->keys[p - 1], &below) ||
        !orderOfKey(context, index, values, &node->keys[p], &above)) {
        *failed = true;
        return nullptr;
    }
    *equal = false;
    *position = p;
    return below > 0 && above < 0 ? node : nullptr;
}

int32_t findEqualKey(Context context, Index* index, const FieldValue* values, IndexNode** found,
                     int32_t* position, bool forInsert) {
    if (index->nodesInFile == 0) return 0;
    bool failed = false;
    IndexNode* node = hintedLeaf(context, index, values, &failed);
    if (failed) return -1;
    if (!node) node = index->rootNode;
    for (int32_t steps = 0;; steps++) {
        bool equal = false;
        int32_t p = searchNode(context, node, values, forInsert, &equal);
        if (p < 0) return -1;
        if (isLeaf(node)) index->lastExactLeaf = node->nodeNo;
        if (forInsert && (equal || isLeaf(node))) notePlace(index, node, p, equal);
        if (equal) {
            *found = node;
            *position = p;
            return 1;
        }
        if (isLeaf(node)) return 0;
        if (steps >= index->nodesInFile || steps >= MAX_TREE_DEPTH) {
            raiseMessage(context, Message::LEAF_NOT_LOADED);
            return -1;
        }
        node = fetchNode(context, index, node->children[p]);
        if (!node) return -1;
        prefetchNode(index, node);
    }
}

}  // namespace indexinternal

bool findExact(Context context, Index* index, const FieldValue* values, IndexSearchWork* work) {
    int32_t rowRef;
    if (work && index->keyColumns == 1 && isIntegerColumn(index->keyTypes[0])) {
        if (!findIntegerKey(context, index, values, &rowRef)) return false;
    } else {
        IndexNode* node;
        int32_t position;
        int32_t found = findEqualKey(context, index, values, &node, &position, work == nullptr);
        if (found <= 0) return found == 0;
        rowRef = node->keys[position].rowRef;
    }
    if (rowRef == NO_ROW) return true;
    if (work) return markRowsOf(context, index, rowRef, work);
    if (hasRows(rowRef)) {
        raiseError(context, PRIMARY_KEY_VIOLATION_EXCEPTION, Message::DUPLICATED_PRIMARY_KEY,
                   index->owner.tableName);
        return false;
    }
    return true;
}

// Descends to the first key not below the search key (the first key of all without search values),
// stacking every node whose position holds such a key, then walks upward from the deepest one.
bool findRange(Context context, Index* index, IndexSearchWork* work) {
    if (index->nodesInFile == 0) return true;
    work->passedEqual = false;
    bool like = isLikeOperator(work->op);
    bool fromStart = !work->values || (like && !isStringPart(index, 0));  // no lower bound: the first key
    int32_t columns = like ? 1 : searchedColumns(index, work->columns);
    bool prefix = !fromStart && !like && columns < index->keyColumns;  // descend to the prefix's first key
    WalkStack stack;
    stack.depth = stack.visits = 0;
    int32_t nodeNo = 0;
    while (true) {
        IndexNode* node = fetchNode(context, index, nodeNo);
        if (!node) return false;
        bool equal = false;
        int32_t p = 0;
        if (prefix)
            p = lowerBound(context, node, work->values, columns);
        else if (!fromStart)
            p = searchColumns(context, node, work->values, columns, false, &equal);
        if (p < 0) return false;
        if (p < node->keyCount) {
            if (!pushNode(context, index, &stack, nodeNo, p)) return false;
        } else if (++stack.visits > index->nodesInFile) {
            raiseMessage(context, Message::LEAF_NOT_LOADED);
            return false;
        }
        if ((equal && !like) || isLeaf(node)) break;
        nodeNo = node->children[p];
    }
    return runAscending(context, index, &stack, testAndMarkKey, work) != KeyStep::FAILED;
}

bool estimateKeyShare(Context context, Index* index, const FieldValue* values, int32_t columns, bool orEqual,
                      double* share) {
    *share = 0;
    if (index->nodesInFile == 0) return true;
    columns = searchedColumns(index, columns);
    double width = 1;
    IndexNode* node = index->rootNode;
    for (int32_t steps = 0;; steps++) {
        int32_t low = 0, high = node->keyCount;
        while (low < high) {  // the first key above `values` (orEqual) or not below them
            int32_t middle = (low + high) / 2, order;
            if (!compareKeyColumns(context, index, values, &node->keys[middle], columns, &order))
                return false;
            if (orEqual ? order < 0 : order <= 0)
                high = middle;
            else
                low = middle + 1;
        }
        if (isLeaf(node)) {
            if (node->keyCount > 0) *share += width * low / node->keyCount;
            return true;
        }
        *share += width * low / (node->keyCount + 1);
        width /= node->keyCount + 1;
        if (steps >= index->nodesInFile || steps >= MAX_TREE_DEPTH) {
            raiseMessage(context, Message::LEAF_NOT_LOADED);
            return false;
        }
        if (!(node = fetchNode(context, index, node->children[low]))) return false;
    }
}

double estimateKeyCount(Index* index, double rows) {
    if (index->nodesInFile == 0) return 0;
    if (listEntryCount(index) == 0) return rows;
    const IndexNode* root = index->rootNode;
    if (isLeaf(root)) return root->keyCount;
    double keys = 0, nodes = 0;
    for (int32_t i = 0; i <= root->keyCount; i++) {
        const IndexNode* child = cachedNodeOf(index, root->children[i]);
        if (!child) continue;
        keys += child->keyCount;
        nodes++;
    }
    double fill = nodes > 0 ? keys / nodes : index->keysPerNode * 0.7;
    double estimate = index->nodesInFile * fill;
    return estimate < 1 ? 1 : estimate > rows ? rows : estimate;
}

}  // namespace vendrake::engine
