// The pieces of the grammar shared by its files: the parse record, the token helpers, the lists of the
// parser state, fields, conditions, and the statement rules the dispatch calls.
#pragma once

#include "parser/VendrakeParserGrammar.h"

namespace vendrake::engine {

namespace grammar {

struct Token {
    int32_t code;
    char* identifier;  // TOKEN_IDENTIFIER
    JChar* text;       // TOKEN_STRING, TOKEN_NUMBER
    int32_t length;
};

struct Parse {
    ParserState* state;
    Heap heap;
    Token token;
    bool hasToken;
    int32_t nesting;  // open parentheses and NOT of the condition being read
    bool primaryKeySeen;
    SelectItem* firstQualifiedTarget;      // UPDATE: first SET target with a qualifier
    SelectItem* differingQualifiedTarget;  // UPDATE: last later target whose qualifier differs from it
};

// What a list-item turned out to be.
enum class ListItemKind { Field, DataFunction, Aggregate };

// Which list a list-item belongs to.
enum class ListKind { Select, GroupBy, OrderBy };

// Tokens, lists, fields and functions, conditions (VendrakeParserGrammar.cpp).
int32_t peek(Parse& p);
void advance(Parse& p);
bool accept(Parse& p, int32_t code);
bool fail(Parse& p);
bool expect(Parse& p, int32_t code);
char* expectIdentifier(Parse& p);
bool expectNumber(Parse& p, Token* number);
int32_t hashOf(const char* text);
char* heapText(Parse& p, const char* text);
bool appendFieldName(Parse& p, char* name);
bool parseNameList(Parse& p);
bool parseValue(Parse& p, Message limitMessage);
void setStatementTable(Parse& p, CommandKind kind, char* tableName, char* alias);
SelectItem* parseField(Parse& p);
int8_t dataFunctionOfToken(int32_t code);
int8_t aggregateOfToken(int32_t code);
SelectItem* parseFunctionArgument(Parse& p, int8_t function);
SelectItem* parseCountStar(Parse& p);
void giveArgument(Parse& p, SelectItem* item);
bool finishListItem(Parse& p, SelectItem* item, ListItemKind kind);
SelectItem* parseListItem(Parse& p);
WhereClause* currentClause(Parse& p);
bool enterNesting(Parse& p);
ExprNode* joinNodes(Parse& p, NodeKind kind, ExprNode* left, ExprNode* right);
ExprNode* addColumnOccurrence(Parse& p, SelectItem* item);
ExprNode* fieldOperand(Parse& p, SelectItem* item);
ExprNode* dataFunctionOperand(Parse& p, SelectItem* item);
ExprNode* textOperand(Parse& p, bool isString);
ExprNode* parameterOperand(Parse& p);
ExprNode* parseOperand(Parse& p);
NodeKind comparisonOfToken(int32_t code);
ExprNode* parseLikePattern(Parse& p);
ExprNode* parseNegatedPredicate(Parse& p);
ExprNode* parseNullTest(Parse& p, ExprNode* operand);
ExprNode* parsePredicate(Parse& p);
ExprNode* parseParenthesized(Parse& p);
ExprNode* parseConditionTerm(Parse& p);
ExprNode* parseCondition(Parse& p);
void installWhere(Parse& p, ExprNode* root);
bool parseOptionalWhere(Parse& p, ExprNode** root);

// Statements (VendrakeParserGrammarStatements.cpp).
bool parseCreateTable(Parse& p);
bool parseCreateIndex(Parse& p);
bool parseDropTable(Parse& p);
bool parseDropIndex(Parse& p);
bool parseAlterTable(Parse& p);
bool parseInsert(Parse& p);
bool parseUpdate(Parse& p);
bool parseDelete(Parse& p);
bool parseSelect(Parse& p);

}  // namespace grammar

}  // namespace vendrake::engine
