// Internal to the index module: the ordered walk over an index's keys, shared by the searches
// (IndexSearch.cpp) and the walks over rows (IndexWalk.cpp).
#pragma once

#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine::indexinternal {

enum class KeyStep { STOP, GO, FAILED };
using KeyVisitor = KeyStep (*)(Context context, Index* index, IndexKey* key, void* argument);

struct WalkStack {
    int16_t nodes[MAX_TREE_DEPTH];
    int16_t positions[MAX_TREE_DEPTH];
    int32_t depth;
    int32_t visits;  // nodes entered; more than the file holds means a damaged file
};

// Pushes (nodeNo, position) on the stack; false with an exception raised when the stack or the visits run
// past what the file can hold (a damaged file).
bool pushNode(Context context, Index* index, WalkStack* stack, int32_t nodeNo, int32_t position);
// Pushes the node and its first (ascending) or last (descending) descendants down to a leaf.
bool pushEdge(Context context, Index* index, WalkStack* stack, int32_t nodeNo, bool ascending);
// Visits the keys after the stacked positions in ascending order.
KeyStep runAscending(Context context, Index* index, WalkStack* stack, KeyVisitor visit, void* argument);
// Mirror of runAscending: a stacked position p means "key p - 1 comes next".
KeyStep runDescending(Context context, Index* index, WalkStack* stack, KeyVisitor visit, void* argument);
// Visits every key in ascending or descending order until a visit stops or fails.
KeyStep walkKeys(Context context, Index* index, bool ascending, KeyVisitor visit, void* argument);

}  // namespace vendrake::engine::indexinternal
