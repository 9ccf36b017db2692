// Recursive-descent parser of the SQL language. It reads tokens lazily, one token of look-ahead at most,
// and performs each rule's action as soon as the rule is complete: a rule that ends with a fixed token
// acts before the next token is read, a rule with an optional tail acts once the token after it shows the
// tail is absent. So actions happen in the order of the reductions of the table-driven form of this
// grammar (left to right, inner before outer), an action's error comes before a syntax error of a later
// token, and the position reported by parseError is the lexer's position at that moment.
#include <cstring>

#include "base/Messages.h"
#include "parser/VendrakeParserGrammarInternal.h"

namespace vendrake::engine {

namespace grammar {

// ---------------------------------------------------------------------------------------------------------
// Tokens

int32_t peek(Parse& p) {
    if (!p.hasToken) {
        p.token.code = nextToken(&p.state->lexer);
        bool hasValue =
            p.token.code == TOKEN_IDENTIFIER || p.token.code == TOKEN_STRING || p.token.code == TOKEN_NUMBER;
        p.token.identifier = hasValue ? tokenValue.identifier : nullptr;
        p.token.text = hasValue ? tokenValue.text : nullptr;
        p.token.length = hasValue ? tokenValue.length : 0;
        p.hasToken = true;
    }
    return p.token.code;
}

void advance(Parse& p) {
    p.hasToken = false;
}

bool accept(Parse& p, int32_t code) {
    if (peek(p) != code) return false;
    advance(p);
    return true;
}

bool fail(Parse& p) {
    syntaxError(p.state);
    return false;
}

bool expect(Parse& p, int32_t code) {
    return accept(p, code) || fail(p);
}

// The identifier at the look-ahead, consumed; null (syntax error raised) when it is something else.
char* expectIdentifier(Parse& p) {
    if (peek(p) != TOKEN_IDENTIFIER) {
        fail(p);
        return nullptr;
    }
    advance(p);
    return p.token.identifier;
}

// The number at the look-ahead, consumed; false (syntax error raised) when it is something else.
bool expectNumber(Parse& p, Token* number) {
    if (peek(p) != TOKEN_NUMBER) return fail(p);
    *number = p.token;
    advance(p);
    return true;
}

int32_t hashOf(const char* text) {
    return text ? vm.hashCode(text) : 0;
}

char* heapText(Parse& p, const char* text) {
    size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(vm.heapAlloc(p.heap, size));
    memcpy(copy, text, size);
    return copy;
}

// ---------------------------------------------------------------------------------------------------------
// Lists of the parser state

bool appendFieldName(Parse& p, char* name) {
    ParserState* s = p.state;
    if (s->fieldNameCount >= MAX_LIST_ENTRIES) {
        parseError(Message::TOO_MANY_DIFFERENT_FIELDS, s);
        return false;
    }
    noteListEntry(s, s->fieldNameCount);
    s->fieldNames[s->fieldNameCount++] = name;
    return true;
}

// identifier {',' identifier}, each appended to fieldNames as it is read.
bool parseNameList(Parse& p) {
    do {
        char* name = expectIdentifier(p);
        if (!name || !appendFieldName(p, name)) return false;
    } while (accept(p, TOKEN_COMMA));
    return true;
}

// value: string | number | NULL | '?', appended to values; `limitMessage` when the list is full.
bool parseValue(Parse& p, Message limitMessage) {
    ParserState* s = p.state;
    const JChar* value;
    int32_t length = 0;
    switch (peek(p)) {
        case TOKEN_STRING:
        case TOKEN_NUMBER:
            value = p.token.text;
            length = p.token.length;
            break;
        case TOKEN_NULL:
            value = nullptr;
            break;
        case TOKEN_PARAMETER:
            value = PARAMETER_MARKER;
            break;
        default:
            return fail(p);
    }
    advance(p);
    if (s->valueCount >= MAX_LIST_ENTRIES) {
        parseError(limitMessage, s);
        return false;
    }
    noteListEntry(s, s->valueCount);
    s->valueLengths[s->valueCount] = length;
    s->values[s->valueCount++] = value;
    return true;
}

// The statement's own table: entry 0 of fromList (tableCount unchanged).
void setStatementTable(Parse& p, CommandKind kind, char* tableName, char* alias) {
    p.state->kind = kind;
    noteListEntry(p.state, 0);
    p.state->fromList[0] = newFromEntry(p.heap, tableName, alias);
}

// ---------------------------------------------------------------------------------------------------------
// Fields and functions

// field: identifier | identifier '.' identifier, as a new SelectItem.
SelectItem* parseField(Parse& p) {
    char* first = expectIdentifier(p);
    if (!first) return nullptr;
    if (peek(p) != TOKEN_DOT) {
        SelectItem* item = newSelectItem(p.heap);
        item->name = item->columnName = first;
        return item;
    }
    advance(p);
    char* second = expectIdentifier(p);
    if (!second) return nullptr;
    SelectItem* item = newSelectItem(p.heap);
    size_t firstLength = strlen(first), secondLength = strlen(second);
    item->name = static_cast<char*>(vm.heapAlloc(p.heap, firstLength + secondLength + 2));
    memcpy(item->name, first, firstLength);
    item->name[firstLength] = '.';
    memcpy(item->name + firstLength + 1, second, secondLength + 1);
    item->qualifier = first;
    item->columnName = second;
    return item;
}

int8_t dataFunctionOfToken(int32_t code) {
    switch (code) {
        case TOKEN_YEAR:
            return FUNCTION_YEAR;
        case TOKEN_MONTH:
            return FUNCTION_MONTH;
        case TOKEN_DAY:
            return FUNCTION_DAY;
        case TOKEN_HOUR:
            return FUNCTION_HOUR;
        case TOKEN_MINUTE:
            return FUNCTION_MINUTE;
        case TOKEN_SECOND:
            return FUNCTION_SECOND;
        case TOKEN_MILLIS:
            return FUNCTION_MILLIS;
        case TOKEN_ABS:
            return FUNCTION_ABS;
        case TOKEN_UPPER:
            return FUNCTION_UPPER;
        case TOKEN_LOWER:
            return FUNCTION_LOWER;
        default:
            return FUNCTION_NONE;
    }
}

int8_t aggregateOfToken(int32_t code) {
    switch (code) {
        case TOKEN_COUNT:
            return AGGREGATE_COUNT;
        case TOKEN_MAX:
            return AGGREGATE_MAX;
        case TOKEN_MIN:
            return AGGREGATE_MIN;
        case TOKEN_AVG:
            return AGGREGATE_AVG;
        case TOKEN_SUM:
            return AGGREGATE_SUM;
        default:
            return -1;
    }
}

// '(' field ')' after a function keyword: the field item with `function` set.
SelectItem* parseFunctionArgument(Parse& p, int8_t function) {
    advance(p);  // the function keyword
    if (!expect(p, '(')) return nullptr;
    SelectItem* item = parseField(p);
    if (!item || !expect(p, ')')) return nullptr;
    item->function = function;
    return item;
}

// COUNT '(' '*' ')': a new item without a column.
SelectItem* parseCountStar(Parse& p) {
    advance(p);  // COUNT
    if (!expect(p, '(') || !expect(p, '*') || !expect(p, ')')) return nullptr;
    SelectItem* item = newSelectItem(p.heap);
    item->function = AGGREGATE_COUNT;
    return item;
}

// The argument record of a function item: its column part, both hashes of it, which the item takes as its
// own columnHash.
void giveArgument(Parse& p, SelectItem* item) {
    SelectItem* argument = newSelectItem(p.heap);
    argument->name = argument->columnName = item->columnName;
    argument->columnHash = argument->nameHash = hashOf(item->columnName);
    item->argument = argument;
    item->columnHash = argument->columnHash;
}

// list-item action: append to items (message 7 when full) and record what the item is.
bool finishListItem(Parse& p, SelectItem* item, ListItemKind kind) {
    ParserState* s = p.state;
    SelectList& list = s->selectList;
    if (list.itemCount >= MAX_LIST_ENTRIES) {
        parseError(Message::TOO_MANY_SELECT_FIELDS, s);
        return false;
    }
    noteListEntry(s, list.itemCount);
    s->items[list.itemCount++] = item;
    switch (kind) {
        case ListItemKind::Field:
            item->columnHash = hashOf(item->columnName);
            list.hasRealColumns = true;
            break;
        case ListItemKind::DataFunction:
            item->isFunction = item->isDataFunction = true;
            item->type = dataFunctionResultType(item->function);
            giveArgument(p, item);
            list.hasDataFunctions = true;
            break;
        case ListItemKind::Aggregate:
            item->isFunction = item->isAggregate = true;
            item->type = aggregateResultType(item->function);
            if (item->function != AGGREGATE_COUNT) giveArgument(p, item);
            list.hasAggregates = true;
            break;
    }
    return true;
}

// list-item: field | data-function | aggregate, appended to items.
SelectItem* parseListItem(Parse& p) {
    int32_t code = peek(p);
    SelectItem* item;
    ListItemKind kind;
    if (code == TOKEN_IDENTIFIER) {
        item = parseField(p);
        kind = ListItemKind::Field;
    } else if (int8_t function = dataFunctionOfToken(code); function != FUNCTION_NONE) {
        item = parseFunctionArgument(p, function);
        kind = ListItemKind::DataFunction;
    } else if (int8_t aggregate = aggregateOfToken(code); aggregate == AGGREGATE_COUNT) {
        item = parseCountStar(p);
        kind = ListItemKind::Aggregate;
    } else if (aggregate > 0) {
        item = parseFunctionArgument(p, aggregate);
        kind = ListItemKind::Aggregate;
    } else {
        fail(p);
        return nullptr;
    }
    if (!item || !finishListItem(p, item, kind)) return nullptr;
    return item;
}

// ---------------------------------------------------------------------------------------------------------
// Conditions

WhereClause* currentClause(Parse& p) {
    ParserState* s = p.state;
    WhereClause*& clause = s->inWhere ? s->where : s->having;
    if (!clause) clause = newWhereClause(p.heap);
    return clause;
}

bool enterNesting(Parse& p) {
    return ++p.nesting <= MAX_CONDITION_NESTING || fail(p);
}

ExprNode* joinNodes(Parse& p, NodeKind kind, ExprNode* left, ExprNode* right) {
    ExprNode* node = newExprNode(p.heap, kind, currentClause(p));
    node->left = left;
    node->right = right;
    if (left) left->parent = node;
    if (right) right->parent = node;
    return node;
}

// A column occurrence of the clause: its record in `fields` under a key unique in the clause.
ExprNode* addColumnOccurrence(Parse& p, SelectItem* item) {
    ParserState* s = p.state;
    WhereClause* clause = currentClause(p);
    if (clause->fieldCount >= MAX_CLAUSE_FIELDS) {
        parseError(Message::TOO_MANY_DIFFERENT_FIELDS, s);
        return nullptr;
    }
    ExprNode* node = newExprNode(p.heap, NodeKind::Column, clause);
    node->nameKey = item->columnHash;
    int32_t key = node->nameKey;
    for (int32_t counter = 1; keyMapHas(clause->fieldMap, key); counter++)
        key = vm.hashCodeFmt("si", item->columnName, counter);
    node->entryKey = key;
    node->field = item->columnName;
    keyMapPut(clause->fieldMap, key, clause->fieldCount);
    noteListEntry(s, clause->fieldCount);
    (s->inWhere ? s->whereFields : s->havingFields)[clause->fieldCount] = item;
    clause->fields[clause->fieldCount++] = item;
    return node;
}

ExprNode* fieldOperand(Parse& p, SelectItem* item) {
    currentClause(p);
    item->columnHash = hashOf(item->columnName);
    item->nameHash = hashOf(item->name);
    return addColumnOccurrence(p, item);
}

ExprNode* dataFunctionOperand(Parse& p, SelectItem* item) {
    currentClause(p);
    giveArgument(p, item);
    item->name = item->columnName;
    item->nameHash = item->columnHash;
    item->isFunction = item->isDataFunction = true;
    item->type = dataFunctionResultType(item->function);
    return addColumnOccurrence(p, item);
}

ExprNode* textOperand(Parse& p, bool isString) {
    ExprNode* node = newExprNode(p.heap, NodeKind::Operand, currentClause(p));
    node->value.chars = p.token.text;
    node->value.setLength(static_cast<uint32_t>(p.token.length));
    advance(p);
    if (isString) {
        node->valueType = CHARS;
        analyzeLikePattern(node);
    }
    return node;
}

ExprNode* parameterOperand(Parse& p) {
    advance(p);
    ParserState* s = p.state;
    WhereClause* clause = currentClause(p);
    if (clause->paramCount >= MAX_CLAUSE_PARAMS) {
        parseError(Message::TOO_MANY_PARAMETERS, s);
        return nullptr;
    }
    ExprNode* node = newExprNode(p.heap, NodeKind::Operand, clause);
    node->isParameter = 1;
    noteListEntry(s, clause->paramCount);
    (s->inWhere ? s->whereParams : s->havingParams)[clause->paramCount] = node;
    clause->params[clause->paramCount++] = node;
    return node;
}

// operand: field | number | string | '?' | data-function
ExprNode* parseOperand(Parse& p) {
    int32_t code = peek(p);
    switch (code) {
        case TOKEN_IDENTIFIER: {
            SelectItem* item = parseField(p);
            return item ? fieldOperand(p, item) : nullptr;
        }
        case TOKEN_NUMBER:
            return textOperand(p, false);
        case TOKEN_STRING:
            return textOperand(p, true);
        case TOKEN_PARAMETER:
            return parameterOperand(p);
        default:
            break;
    }
    int8_t function = dataFunctionOfToken(code);
    if (function == FUNCTION_NONE) {
        fail(p);
        return nullptr;
    }
    SelectItem* item = parseFunctionArgument(p, function);
    return item ? dataFunctionOperand(p, item) : nullptr;
}

NodeKind comparisonOfToken(int32_t code) {
    switch (code) {
        case TOKEN_EQUAL:
            return NodeKind::Equal;
        case TOKEN_NOT_EQUAL:
            return NodeKind::NotEqual;
        case TOKEN_GREATER:
            return NodeKind::Greater;
        case TOKEN_LESS:
            return NodeKind::Less;
        case TOKEN_GREATER_EQUAL:
            return NodeKind::GreaterEqual;
        case TOKEN_LESS_EQUAL:
            return NodeKind::LessEqual;
        default:
            return NodeKind::Operand;
    }
}

// The pattern of [NOT] LIKE: a string or a '?'.
ExprNode* parseLikePattern(Parse& p) {
    switch (peek(p)) {
        case TOKEN_STRING:
            return textOperand(p, true);
        case TOKEN_PARAMETER:
            return parameterOperand(p);
        default:
            fail(p);
            return nullptr;
    }
}

ExprNode* parsePredicate(Parse& p);

ExprNode* parseNegatedPredicate(Parse& p) {
    advance(p);  // NOT
    if (!enterNesting(p)) return nullptr;
    ExprNode* inner = parsePredicate(p);
    p.nesting--;
    return inner ? joinNodes(p, NodeKind::Not, nullptr, inner) : nullptr;
}

// operand IS [NOT] NULL
ExprNode* parseNullTest(Parse& p, ExprNode* operand) {
    advance(p);  // IS
    NodeKind kind = accept(p, TOKEN_NOT) ? NodeKind::IsNotNull : NodeKind::IsNull;
    if (!expect(p, TOKEN_NULL)) return nullptr;
    ExprNode* mark = newExprNode(p.heap, NodeKind::NullMark, currentClause(p));
    return joinNodes(p, kind, operand, mark);
}

// predicate: NOT predicate | operand comparison operand | operand IS [NOT] NULL | operand [NOT] LIKE pattern
ExprNode* parsePredicate(Parse& p) {
    if (peek(p) == TOKEN_NOT) return parseNegatedPredicate(p);
    ExprNode* left = parseOperand(p);
    if (!left) return nullptr;
    int32_t code = peek(p);
    if (NodeKind kind = comparisonOfToken(code); kind != NodeKind::Operand) {
        advance(p);
        ExprNode* right = parseOperand(p);
        return right ? joinNodes(p, kind, left, right) : nullptr;
    }
    if (code == TOKEN_IS) return parseNullTest(p, left);
    NodeKind kind = NodeKind::Like;
    if (accept(p, TOKEN_NOT)) kind = NodeKind::NotLike;
    if (!expect(p, TOKEN_LIKE)) return nullptr;
    ExprNode* pattern = parseLikePattern(p);
    return pattern ? joinNodes(p, kind, left, pattern) : nullptr;
}

ExprNode* parseCondition(Parse& p);

// '(' condition ')', the opening parenthesis at the look-ahead.
ExprNode* parseParenthesized(Parse& p) {
    advance(p);
    if (!enterNesting(p)) return nullptr;
    ExprNode* inner = parseCondition(p);
    if (!inner || !expect(p, ')')) return nullptr;
    p.nesting--;
    return inner;
}

// '(' condition ')' | NOT '(' condition ')' | predicate
ExprNode* parseConditionTerm(Parse& p) {
    int32_t code = peek(p);
    if (code == '(') return parseParenthesized(p);
    if (code != TOKEN_NOT) return parsePredicate(p);
    advance(p);
    if (!enterNesting(p)) return nullptr;
    ExprNode* inner = peek(p) == '(' ? parseParenthesized(p) : parsePredicate(p);
    p.nesting--;
    return inner ? joinNodes(p, NodeKind::Not, nullptr, inner) : nullptr;
}

// condition {(AND | OR) condition}: equal precedence, grouped from the left; OR puts the later operand on
// the left.
ExprNode* parseCondition(Parse& p) {
    ExprNode* left = parseConditionTerm(p);
    while (left) {
        int32_t code = peek(p);
        if (code != TOKEN_AND && code != TOKEN_OR) break;
        advance(p);
        ExprNode* right = parseConditionTerm(p);
        if (!right) return nullptr;
        left = code == TOKEN_AND ? joinNodes(p, NodeKind::And, left, right)
                                 : joinNodes(p, NodeKind::Or, right, left);
    }
    return left;
}

// WHERE condition: the root of `where`, installed at the end of the statement.
void installWhere(Parse& p, ExprNode* root) {
    if (!root) return;
    p.state->where->root = root;
    p.state->where->hasCondition = 1;
}

// [WHERE condition]; `*root` null when absent. False when the condition was refused.
bool parseOptionalWhere(Parse& p, ExprNode** root) {
    *root = nullptr;
    if (!accept(p, TOKEN_WHERE)) return true;
    *root = parseCondition(p);
    return *root != nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Statement

bool parseCommand(Parse& p) {
    int32_t code = peek(p);
    advance(p);
    switch (code) {
        case TOKEN_CREATE:
            if (accept(p, TOKEN_TABLE)) return parseCreateTable(p);
            if (accept(p, TOKEN_INDEX)) return parseCreateIndex(p);
            return fail(p);
        case TOKEN_DROP:
            if (accept(p, TOKEN_TABLE)) return parseDropTable(p);
            if (accept(p, TOKEN_INDEX)) return parseDropIndex(p);
            return fail(p);
        case TOKEN_ALTER:
            return parseAlterTable(p);
        case TOKEN_INSERT:
            return parseInsert(p);
        case TOKEN_UPDATE:
            return parseUpdate(p);
        case TOKEN_DELETE:
            return parseDelete(p);
        case TOKEN_SELECT:
            return parseSelect(p);
        default:
            return fail(p);
    }
}

}  // namespace grammar

bool runGrammar(ParserState* state) {
    grammar::Parse p = {};
    p.state = state;
    p.heap = state->heap;
    if (!grammar::parseCommand(p) || !grammar::expect(p, TOKEN_END)) return false;
    state->selectList.queryHash = state->lexer.queryHash;
    return true;
}

}  // namespace vendrake::engine
