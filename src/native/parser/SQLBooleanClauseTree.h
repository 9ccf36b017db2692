// WHERE and HAVING clauses: the expression nodes of a condition, the clause that holds the tree with its
// column occurrences and `?` parameters, and the fixed list of conditions that index selection moves out of
// the tree. The parser builds them (records come zero-filled from the statement heap); binding ties the
// column occurrences to tables, preparation removes NOT and resolves types, and evaluation tests the tree
// against the current row of each bound table.
//
// Row reading: a Column node reads the row bytes of ITS OWN FROM position: `rowSources[position]` when the
// executor has set it (setClauseRow), else the row buffer of the table's store. Two FROM entries on one
// Table (a self-join) therefore read different rows once the join executor gives each position its bytes.
//
// Nothing is allocated while a row is evaluated: a Column node's `current` buffer is allocated once when
// the node is bound (or copied) with room for the column's declared size, at least the 23 characters of a
// DATETIME text.
#pragma once

#include <cstdint>

#include "base/HostApi.h"
#include "base/UtilsVK.h"
#include "parser/SQLKeyMap.h"
#include "parser/SQLSelectStatement.h"

namespace vendrake::engine {

struct QueryCursor;
struct Table;
struct ComposedIndex;

// The kind of an expression node.
enum class NodeKind : uint8_t {
    Operand = 0,  // a number or string constant, or a '?' parameter
    And = 1,
    Or = 2,
    Not = 3,  // right child only
    Equal = 4,
    NotEqual = 5,
    Greater = 6,
    Less = 7,
    GreaterEqual = 8,
    LessEqual = 9,
    Column = 12,  // a column reference, possibly inside a data function
    Like = 13,
    NotLike = 14,
    IsNull = 15,     // right child a NullMark
    IsNotNull = 16,  // right child a NullMark
    NullMark = 17,
};

// Kinds of LIKE pattern (likeKind of a pattern operand).
enum LikeKind : uint8_t {
    LIKE_EMPTY = 0,     // matches nothing
    LIKE_PREFIX = 1,    // abc%
    LIKE_SUFFIX = 2,    // %abc
    LIKE_CONTAINS = 3,  // %abc%
    LIKE_ANY = 4,       // %
    LIKE_INNER = 5,     // ab%cd
    LIKE_EXACT = 6,     // abc
};

inline constexpr uint8_t NO_TABLE = 255;
inline constexpr int32_t MAX_INDEX_CONDITIONS = 32;
inline constexpr int32_t MAX_CLAUSE_FIELDS = 254;
inline constexpr int32_t MAX_CLAUSE_PARAMS = 254;

struct WhereClause;

struct ExprNode {
    NodeKind kind;
    uint8_t floatCompare;  // the comparison's resolved type is FLOAT or DOUBLE
    uint8_t columnIndex;   // Column: the bound column
    uint8_t isParameter;   // the operand is a '?'
    uint8_t isDefined;     // a parameter's value has been given
    uint8_t likeKind;      // pattern operand: LikeKind
    uint8_t likePercent;   // LIKE_INNER: index of the inner %
    uint8_t joinPair;      // comparison between columns of two tables (joins)
    uint8_t hasIndex;      // a column operand's column has an index
    uint8_t likeLength;    // pattern characters to match, % signs excluded (saturates at 255)
    uint8_t tableIndex;    // FROM position of the node's columns; 255 none or several
    int8_t valueType;      // SqlType; UNDEFINED until resolved, BOOLEAN for And/Or
    uint8_t textInPlace;   // text comparison of a stored column with a constant or parameter, read in place
    uint8_t sharesText;    // And: both children are textInPlace comparisons of one column, read once
    int32_t nameKey;       // Column: hash of the column part as written
    int32_t entryKey;      // Column: key of this occurrence in the clause's fieldMap
    ExprNode* left;
    ExprNode* right;
    ExprNode* parent;
    WhereClause* clause;
    char* field;              // Column: the column part as written
    JChar* likePattern;       // pattern operand: first character after a leading %
    JChar* foldedText;        // text constant of a textInPlace NOCASE comparison: its text lower-cased
    FieldValue value;         // Operand: the constant's or parameter's value and text
    FieldValue current;       // Column: the row's value
    SelectItem* entry;        // Column: the occurrence's record in the clause's fields (set by binding)
    ExprNode* lastCopy;       // the node's copy made by the last copyTree, reused by the next one
    int32_t currentCapacity;  // Column: characters that current.chars holds
    int32_t likeSplit;        // LIKE_INNER: index of the inner % (likePercent saturates at 255)
};

struct WhereClause {
    uint8_t fieldCount;      // entries of `fields`
    uint8_t paramCount;      // entries of `params`
    uint8_t indexCount;      // chosen index conditions
    uint8_t connective;      // 0 unset, else 1 (AND) or 2 (OR)
    uint8_t hasCondition;    // set when the parser installs the root of a WHERE clause
    uint8_t firstTable;      // join walk; 255 initially
    uint8_t stopConnective;  // join walk; 255 initially
    ExprNode* root;
    QueryCursor* cursor;
    KeyMap* fieldMap;     // occurrence key -> position in `fields` (statement heap)
    SelectItem** fields;  // MAX_CLAUSE_FIELDS slots: one record per column occurrence
    ExprNode** params;    // MAX_CLAUSE_PARAMS slots: the '?' operands in order of appearance
    ExprNode* operands[MAX_INDEX_CONDITIONS];
    Table* tables[MAX_INDEX_CONDITIONS];
    ComposedIndex* composedIndexes[MAX_INDEX_CONDITIONS];
    uint8_t columns[MAX_INDEX_CONDITIONS];
    uint8_t operators[MAX_INDEX_CONDITIONS];  // NodeKind as seen from the column
    uint8_t rowSourceCount;                   // entries of rowSources: the FROM positions bound
    const uint8_t** rowSources;  // per FROM position: the row bytes to read, null for the store's rowBuffer
};

// A node of `kind` owned by `clause`: valueType UNDEFINED, everything else zero.
ExprNode* newExprNode(Heap heap, NodeKind kind, WhereClause* clause);
// An empty clause with its occurrence map and its field and parameter arrays; firstTable and
// stopConnective 255.
WhereClause* newWhereClause(Heap heap);
// Sets likeKind, likePattern, likeLength, likePercent and likeSplit of an operand from its text
// (value.chars, value.length): empty, %, %abc%, %abc, abc%, ab%cd or abc. Only the first, the last and the
// first inner % are wildcards.
void analyzeLikePattern(ExprNode* node);

}  // namespace vendrake::engine
