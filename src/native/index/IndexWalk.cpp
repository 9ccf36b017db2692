// Ordered walks over an index's keys, and the walks that use them: the first and last key with a row and the
// ordered walks over rows. Walks keep an explicit stack of (node number, next key) pairs and fetch nodes by
// number at every step, so that the node cache may replace nodes under them.
#include "index/IndexWalk.h"

#include <cstring>

#include "base/Messages.h"
#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace indexinternal {

// Walks the key tree in either order without recursion, and builds on that walk the search for the
// first or last key that has a row and the row-by-row visits. walkKeys stacks the path from node 0
// to the outermost leaf; runAscending or runDescending then takes the top entry, hands its next
// key to a visitor and stacks the subtree beyond that key. The visitor's KeyStep decides whether
// the walk goes on, and its state travels through the untyped argument. Each node stacked adds to
// a visit count that pushNode holds to the number of nodes in the file, so that a cycle between
// nodes ends in an exception.
bool pushNode(Context context, Index* index, WalkStack* stack, int32_t nodeNo, int32_t position) {
    if (stack->depth >= MAX_TREE_DEPTH || ++stack->visits > index->nodesInFile) {
        raiseMessage(context, Message::LEAF_NOT_LOADED);
        return false;
    }
    stack->nodes[stack->depth] = static_cast<int16_t>(nodeNo);
    stack->positions[stack->depth] = static_cast<int16_t>(position);
    stack->depth++;
    return true;
}

// Pushes the node and its first (ascending) or last (descending) descendants down to a leaf.
bool pushEdge(Context context, Index* index, WalkStack* stack, int32_t nodeNo, bool ascending) {
    // A child of -1 ends the descent. A node with 3 keys is stacked at position 0 going up, or at
    // position 3 going down, where key 2 is next once the subtree in children[3] is done.
    while (nodeNo != -1) {
        IndexNode* node = fetchNode(context, index, nodeNo);
        if (!node) return false;
        int32_t position = ascending ? 0 : node->keyCount;
        if (!pushNode(context, index, stack, nodeNo, position)) return false;
        nodeNo = node->children[position];
    }
    return true;
}

// Visits the keys after the stacked positions in ascending order: the key at the top entry's position,
// then the subtree right of it, and so on up the stack.
KeyStep runAscending(Context context, Index* index, WalkStack* stack, KeyVisitor visit, void* argument) {
    while (stack->depth > 0) {
        int32_t top = stack->depth - 1;
        IndexNode* node = fetchNode(context, index, stack->nodes[top]);
        if (!node) return KeyStep::FAILED;
        int32_t k = stack->positions[top];
        // All keys of this node are done. The parent's position was advanced before this node was
        // stacked, so popping resumes at the parent's next key.
        if (k >= node->keyCount) {
            stack->depth--;
            continue;
        }
        KeyStep step = visit(context, index, &node->keys[k], argument);
        if (step != KeyStep::GO) return step;
        // The position moves on before the right subtree is stacked; otherwise the same key would
        // be visited again when the walk comes back to this node.
        stack->positions[top] = static_cast<int16_t>(k + 1);
        // The visitor may have fetched other nodes, so the pointer from before the visit is not
        // used to read the child.
        if (!(node = fetchNode(context, index, stack->nodes[top]))) return KeyStep::FAILED;
        if (!pushEdge(context, index, stack, node->children[k + 1], true)) return KeyStep::FAILED;
    }
    return KeyStep::GO;
}

// Mirror of runAscending: a stacked position p means "key p - 1 comes next".
KeyStep runDescending(Context context, Index* index, WalkStack* stack, KeyVisitor visit, void* argument) {
    while (stack->depth > 0) {
        int32_t top = stack->depth - 1;
        IndexNode* node = fetchNode(context, index, stack->nodes[top]);
        if (!node) return KeyStep::FAILED;
        int32_t k = stack->positions[top];
        // Position 0 means no key is left; the upper bound keeps k - 1 a valid key index.
        if (k <= 0 || k > node->keyCount) {
            stack->depth--;
            continue;
        }
        KeyStep step = visit(context, index, &node->keys[k - 1], argument);
        if (step != KeyStep::GO) return step;
        // With 2 keys the positions run 2, 1, 0: key 1, the subtree in children[1], key 0, then
        // the subtree in children[0].
        stack->positions[top] = static_cast<int16_t>(k - 1);
        if (!(node = fetchNode(context, index, stack->nodes[top]))) return KeyStep::FAILED;
        if (!pushEdge(context, index, stack, node->children[k - 1], false)) return KeyStep::FAILED;
    }
    return KeyStep::GO;
}

KeyStep walkKeys(Context context, Index* index, bool ascending, KeyVisitor visit, void* argument) {
    // An index without nodes has no root to fetch; it counts as a completed walk, not as a
    // failure.
    if (index->nodesInFile == 0) return KeyStep::GO;
    WalkStack stack;
    stack.depth = stack.visits = 0;
    if (!pushEdge(context, index, &stack, 0, ascending)) return KeyStep::FAILED;
    return ascending ? runAscending(context, index, &stack, visit, argument)
                     : runDescending(context, index, &stack, visit, argument);
}
}  // namespace indexinternal

namespace {

// ---------------------------------------------------------------------------------------------------------
// First and last key with a row

struct EdgeSearch {
    FieldValue* out;
    // Null accepts a key with any row at all.
    const RowBitset* bitset;
    Heap heap;
};

bool keyHasRowIn(Context context, Index* index, int32_t rowRef, const RowBitset* bitset, bool* has) {
    *has = false;
    // Tested before the sign, so that the mark of a key without rows is taken neither for a row
    // nor for a list entry.
    if (!hasRows(rowRef)) return true;
    if (!bitset) {
        *has = true;
        return true;
    }
    // A negative reference is the complement of a single row: row 5 is stored as -6, and ~-6 gives
    // 5 back.
    if (rowRef < 0) {
        *has = rowBitIsSet(bitset, ~rowRef);
        return true;
    }
    int32_t entries = listEntryCount(index);
    for (int32_t entry = rowRef, steps = 0; entry != EMPTY_LIST && !*has; steps++) {
        int32_t row;
        // A sound list cannot have more entries than the file holds, so reaching that count means
        // the links form a loop.
        if (steps >= entries) {
            raiseCorrupted(context, index);
            return false;
        }
        if (!readListEntry(context, index, entry, &row, &entry)) return false;
        *has = rowBitIsSet(bitset, row);
    }
    return true;
}

// Numbers are complete with asLong; text is loaded and then copied into the given heap, so that
// the result does not point into the key. The contents of out count only when this returns true.
bool copyFirstColumn(Context context, Index* index, IndexKey* key, FieldValue* out, Heap heap) {
    const FieldValue* value = &key->values[0];
    out->setNull(false);
    out->asLong = value->asLong;
    if (!isStringPart(index, 0)) return true;
    if (!loadKeyText(context, index, key, 0)) return false;
    uint32_t length = value->length();
    JChar* chars = static_cast<JChar*>(allocateOrRaise(context, heap, (length + 1) * sizeof(JChar)));
    if (!chars) return false;
    memcpy(chars, value->chars, length * sizeof(JChar));
    out->chars = chars;
    out->setLength(length);
    return true;
}

KeyStep takeKeyWithRow(Context context, Index* index, IndexKey* key, void* argument) {
    EdgeSearch* search = static_cast<EdgeSearch*>(argument);
    bool has;
    if (!keyHasRowIn(context, index, key->rowRef, search->bitset, &has)) return KeyStep::FAILED;
    // Keys can stay in the tree after their rows are gone, so the edge key itself may not qualify
    // and the walk moves inwards.
    if (!has) return KeyStep::GO;
    return copyFirstColumn(context, index, key, search->out, search->heap) ? KeyStep::STOP : KeyStep::FAILED;
}

bool findEdgeWithRow(Context context, Index* index, FieldValue* out, const RowBitset* bitset, Heap heap,
                     bool ascending) {
    // Stays null when no key qualifies, which is still a success: only FAILED makes the result
    // false.
    out->setNull(true);
    EdgeSearch search{out, bitset, heap};
    return walkKeys(context, index, ascending, takeKeyWithRow, &search) != KeyStep::FAILED;
}

// ---------------------------------------------------------------------------------------------------------
// Ordered walks over rows

struct RowWalk {
    const RowBitset* bitset;
    IndexRowVisitor visit;
    void* argument;
};

bool visitFilteredRow(Context context, void* argument, int32_t row) {
    RowWalk* walk = static_cast<RowWalk*>(argument);
    // A row outside the set is skipped by returning true, which lets the walk go on.
    if (walk->bitset && !rowBitIsSet(walk->bitset, row)) return true;
    return walk->visit(context, walk->argument, row);
}

// Gives GO or FAILED but no STOP, so a row walk ends early only as a failure.
KeyStep visitKeyRows(Context context, Index* index, IndexKey* key, void* argument) {
    return forEachRowOf(context, index, key->rowRef, visitFilteredRow, argument) ? KeyStep::GO
                                                                                 : KeyStep::FAILED;
}

}  // namespace

bool findFirstWithRow(Context context, Index* index, FieldValue* out, const RowBitset* bitset, Heap heap) {
    return findEdgeWithRow(context, index, out, bitset, heap, true);
}

bool findLastWithRow(Context context, Index* index, FieldValue* out, const RowBitset* bitset, Heap heap) {
    return findEdgeWithRow(context, index, out, bitset, heap, false);
}

bool walkAscending(Context context, Index* index, const RowBitset* bitset, IndexRowVisitor visit,
                   void* argument) {
    RowWalk walk{bitset, visit, argument};
    return walkKeys(context, index, true, visitKeyRows, &walk) != KeyStep::FAILED;
}

// Only the order of the keys is reversed: the rows of one key go through the same visitKeyRows as
// in walkAscending.
bool walkDescending(Context context, Index* index, const RowBitset* bitset, IndexRowVisitor visit,
                    void* argument) {
    RowWalk walk{bitset, visit, argument};
    return walkKeys(context, index, false, visitKeyRows, &walk) != KeyStep::FAILED;
}

}  // namespace vendrake::engine
