// Removing many rows from an index in one pass over its nodes, instead of one search per row.
#pragma once

#include "index/Index.h"

namespace vendrake::engine {

// Takes every row whose bit is set in `rows` out of every key of the index: the nodes are visited once in
// file order (every node of the tree, no key compared) and the rewrites of row lists are sorted by entry and
// written in file order. A key left with one row holds it itself; a key left with none holds no row. False
// with an exception raised when a read or write fails; the index may then be changed in part (the caller
// rebuilds it). Meant for removals of a large share of the rows, with delayed writes on.
bool removeRowsOfSet(Context context, Index* index, const RowBitset* rows);

}  // namespace vendrake::engine
