// The records that each statement form parses into.
#include <string>

#include "tests/parser/GrammarTestSupport.h"

using namespace vendrake::engine;

using namespace grammartest;

namespace {

// Feeds SQL text to the parser and checks the records it leaves in the returned ParserState: table
// entries, select items, column definitions, values, condition trees and ORDER BY or GROUP BY
// lists. Most tests take a state from parseOk, assert that it is not null, then compare fields,
// hashes and counts with what the statement should give. The parser hands back the same
// ParserState for successive parses, so records of one statement must be checked before the next
// is parsed. The closing tests depend on that reuse: they check full lists and that no entry
// survives into a later statement.
class GrammarTest : public ParserFixture {};

// Turns a missing clause into a null root, so that ASSERT_NE(root(s->where), nullptr) reports a
// failure where s->where->root would dereference null.
ExprNode* root(WhereClause* clause) {
    return clause ? clause->root : nullptr;
}

TEST_F(GrammarTest, WorkedSelectExampleGivesExactlyItsRecords) {
    ParserState* s = parseOk("SELECT a, UPPER(b) AS ub FROM t WHERE a > 5 ORDER BY a DESC");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, COMMAND_SELECT);
    EXPECT_EQ(s->tableCount, 1);
    EXPECT_EQ(s->selectList.tableCount, 1);
    ASSERT_NE(s->fromList[0], nullptr);
    EXPECT_STREQ(s->fromList[0]->tableName, "t");
    // Without an alias in the statement the table name serves as alias, so aliasHash can be used
    // whether or not one was written.
    EXPECT_STREQ(s->fromList[0]->alias, "t");
    EXPECT_EQ(s->fromList[0]->aliasHash, vm.hashCode("t"));
    // The slot after the last table stays null, although tableCount already gives the length.
    EXPECT_EQ(s->fromList[1], nullptr);

    ASSERT_EQ(s->selectList.itemCount, 2);
    SelectItem* a = s->items[0];
    EXPECT_STREQ(a->name, "a");
    EXPECT_STREQ(a->columnName, "a");
    EXPECT_EQ(a->columnHash, vm.hashCode("a"));
    EXPECT_EQ(a->nameHash, vm.hashCode("a"));
    EXPECT_FALSE(a->isFunction);
    // A plain column carries -1 for both function and type, and columnIndex stays at 255: the
    // statement text alone settles none of them.
    EXPECT_EQ(a->function, -1);
    EXPECT_EQ(a->type, -1);
    EXPECT_EQ(a->columnIndex, 255);
    EXPECT_EQ(a->argument, nullptr);

    SelectItem* ub = s->items[1];
    EXPECT_EQ(ub->function, FUNCTION_UPPER);
    EXPECT_EQ(ub->type, CHARS);
    EXPECT_TRUE(ub->isFunction);
    EXPECT_TRUE(ub->isDataFunction);
    EXPECT_FALSE(ub->isAggregate);
    // name and nameHash come from the alias ub, while columnHash comes from the argument b. Code
    // that looks up the source column must use columnHash, and code that looks up the output name
    // must use nameHash.
    EXPECT_STREQ(ub->name, "ub");
    EXPECT_EQ(ub->nameHash, vm.hashCode("ub"));
    EXPECT_EQ(ub->columnHash, vm.hashCode("b"));
    ASSERT_NE(ub->argument, nullptr);
    EXPECT_STREQ(ub->argument->name, "b");
    EXPECT_STREQ(ub->argument->columnName, "b");
    EXPECT_EQ(ub->argument->columnHash, vm.hashCode("b"));
    EXPECT_EQ(ub->argument->nameHash, vm.hashCode("b"));

    // Column a sets hasRealColumns and UPPER sets hasDataFunctions; the two flags are independent
    // of each other.
    EXPECT_TRUE(s->selectList.hasRealColumns);
    EXPECT_TRUE(s->selectList.hasDataFunctions);
    EXPECT_FALSE(s->selectList.hasAggregates);
    EXPECT_FALSE(s->selectList.hasStar);

    ASSERT_NE(s->where, nullptr);
    EXPECT_EQ(s->where->hasCondition, 1);
    ExprNode* greater = s->where->root;
    ASSERT_NE(greater, nullptr);
    EXPECT_EQ(greater->kind, NodeKind::Greater);
    EXPECT_EQ(greater->parent, nullptr);
    ASSERT_NE(greater->left, nullptr);
    EXPECT_EQ(greater->left->kind, NodeKind::Column);
    EXPECT_STREQ(greater->left->field, "a");
    EXPECT_EQ(greater->left->nameKey, vm.hashCode("a"));
    EXPECT_EQ(greater->left->entryKey, vm.hashCode("a"));
    EXPECT_EQ(greater->left->parent, greater);
    ASSERT_NE(greater->right, nullptr);
    EXPECT_EQ(greater->right->kind, NodeKind::Operand);
    // An unquoted number keeps its source text "5" and the type UNDEFINED; parsing does not
    // convert it. A quoted string, by contrast, is typed CHARS, as ConditionOperandsAndPredicates
    // checks.
    EXPECT_EQ(greater->right->valueType, UNDEFINED);
    EXPECT_EQ(utf8(greater->right->value.chars), "5");
    EXPECT_EQ(s->where->fieldCount, 1);
    EXPECT_EQ(s->where->paramCount, 0);
    // The state's whereFields array and the clause's own fields array give the same SelectItem
    // pointer, so a change made through one is seen through the other.
    EXPECT_EQ(s->whereFields[0], s->where->fields[0]);
    EXPECT_STREQ(s->whereFields[0]->name, "a");
    // fieldMap leads from a field's key to its index in fields, here 0 for the single column a.
    EXPECT_EQ(keyMapGet(s->where->fieldMap, vm.hashCode("a")), 0);
    EXPECT_EQ(s->having, nullptr);

    EXPECT_EQ(s->orderBy.count, 1);
    ASSERT_NE(s->orderByColumns[0], nullptr);
    EXPECT_EQ(s->orderByColumns[0]->isAscending, 0);
    EXPECT_STREQ(s->orderByColumns[0]->name, "a");
    EXPECT_EQ(s->orderByColumns[0]->columnHash, vm.hashCode("a"));
    EXPECT_EQ(s->orderByColumns[0]->nameHash, vm.hashCode("a"));
    EXPECT_EQ(s->groupBy.count, 0);
    // The select list repeats the hash the lexer holds for the query, and the two must agree once
    // the parse has ended.
    EXPECT_EQ(s->selectList.queryHash, s->lexer.queryHash);
}

TEST_F(GrammarTest, EveryStatementKindInAnyLetterCase) {
    struct Case {
        const char* sql;
        CommandKind kind;
        const char* table;
    };
    const Case cases[] = {
        {"create table t (a int)", COMMAND_CREATE_TABLE, "t"},
        {"create index i on t (a)", COMMAND_CREATE_INDEX, "t"},
        {"drop table t", COMMAND_DROP_TABLE, "t"},
        {"drop index a on t", COMMAND_DROP_INDEX, "t"},
        {"alter table t drop primary key", COMMAND_DROP_PRIMARY_KEY, "t"},
        {"alter table t add primary key (a)", COMMAND_ADD_PRIMARY_KEY, "t"},
        {"alter table t rename to u", COMMAND_RENAME_TABLE, "t"},
        {"alter table t rename a to b", COMMAND_RENAME_COLUMN, "t"},
        {"select a from t", COMMAND_SELECT, "t"},
        {"insert into t values (1)", COMMAND_INSERT, "t"},
        {"update t set a = 1", COMMAND_UPDATE, "t"},
        {"delete from t", COMMAND_DELETE, "t"},
    };
    for (const Case& c : cases) {
        // Variant 0 leaves the text as written, variant 1 is all upper case, and variant 2 raises
        // the odd positions, so "select a from t" becomes "sElEcT A FrOm t". The table name is
        // still expected in lower case, which covers the folding of identifiers as well as of
        // keywords.
        for (int variant = 0; variant < 3; variant++) {
            std::string sql = c.sql;
            for (size_t i = 0; i < sql.size(); i++) {
                if (variant == 1) sql[i] = static_cast<char>(toupper(sql[i]));
                if (variant == 2 && i % 2) sql[i] = static_cast<char>(toupper(sql[i]));
            }
            ParserState* s = parseOk(sql);
            ASSERT_NE(s, nullptr) << sql;
            EXPECT_EQ(s->kind, c.kind) << sql;
            ASSERT_NE(s->fromList[0], nullptr) << sql;
            EXPECT_STREQ(s->fromList[0]->tableName, c.table) << sql;
        }
    }
}

TEST_F(GrammarTest, CreateTableColumnDefinitions) {
    ParserState* s = parseOk(
        "CREATE TABLE Person (id INT PRIMARY KEY NOT NULL, name VARCHAR(20) NOCASE DEFAULT 'bob' NOT NULL, "
        "code CHAR(3), s SHORT DEFAULT -5, l LONG, f FLOAT, d DOUBLE DEFAULT NULL, dt DATE, ts DATETIME, "
        "pic BLOB(16 K) NOT NULL, raw BLOB(100))");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, COMMAND_CREATE_TABLE);
    EXPECT_STREQ(s->fromList[0]->tableName, "person");
    // CREATE TABLE puts its table in fromList[0] but leaves tableCount at 0, so the count cannot
    // tell whether a table was named.
    EXPECT_EQ(s->tableCount, 0);
    ASSERT_EQ(s->columnDefCount, 11);
    struct Expected {
        const char* name;
        int8_t type;
        int32_t size;
        uint8_t notNull, primaryKey;
        const char* defaultValue;
    };
    // Sizes are 0 for types written without a length, and BLOB(16 K) gives 16 * 1024 = 16384.
    // NOCASE changes the type itself to CHARS_NOCASE and sets no separate flag.
    const Expected expected[] = {
        {"id", INT, 0, 1, 1, nullptr},      {"name", CHARS_NOCASE, 20, 1, 0, "bob"},
        {"code", CHARS, 3, 0, 0, nullptr},  {"s", SHORT, 0, 0, 0, "-5"},
        {"l", LONG, 0, 0, 0, nullptr},      {"f", FLOAT, 0, 0, 0, nullptr},
        {"d", DOUBLE, 0, 0, 0, nullptr},    {"dt", DATE, 0, 0, 0, nullptr},
        {"ts", DATETIME, 0, 0, 0, nullptr}, {"pic", BLOB, 16 * 1024, 1, 0, nullptr},
        {"raw", BLOB, 100, 0, 0, nullptr},
    };
    for (int i = 0; i < 11; i++) {
        ColumnDef* c = s->columnDefs[i];
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, expected[i].name);
        EXPECT_EQ(c->type, expected[i].type) << c->name;
        EXPECT_EQ(c->size, expected[i].size) << c->name;
        EXPECT_EQ(c->isNotNull, expected[i].notNull) << c->name;
        EXPECT_EQ(c->isPrimaryKey, expected[i].primaryKey) << c->name;
        // Defaults are kept as text: 'bob' loses its quotes and has length 3, and -5 keeps its
        // sign and has length 2. DEFAULT NULL on d leaves the same null pointer as having no
        // default, so the two cannot be told apart by defaultValue.
        if (expected[i].defaultValue) {
            EXPECT_EQ(utf8(c->defaultValue), expected[i].defaultValue);
            EXPECT_EQ(c->defaultLength, static_cast<int32_t>(strlen(expected[i].defaultValue)));
        } else {
            EXPECT_EQ(c->defaultValue, nullptr) << c->name;
        }
    }
    // A PRIMARY KEY written on the column sets isPrimaryKey there and adds nothing to fieldNames;
    // the separate PRIMARY KEY (a, b) form does the reverse.
    EXPECT_EQ(s->fieldNameCount, 0);
}

TEST_F(GrammarTest, CreateTableComposedPrimaryKeyGoesToFieldNames) {
    ParserState* s = parseOk("CREATE TABLE t (a INT, b CHAR(4), PRIMARY KEY (a, b))");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->columnDefCount, 2);
    // The flag stays 0 even though a belongs to the key, so finding a table's key means looking at
    // both the column flags and fieldNames.
    EXPECT_EQ(s->columnDefs[0]->isPrimaryKey, 0);
    ASSERT_EQ(s->fieldNameCount, 2);
    EXPECT_STREQ(s->fieldNames[0], "a");
    EXPECT_STREQ(s->fieldNames[1], "b");
}

TEST_F(GrammarTest, BlobSizesAndMultipliers) {
    struct Case {
        const char* type;
        int32_t size;
    };
    // The multipliers count in steps of 1024 and may be spelled in several ways: 10 m is 10 * 1024
    // * 1024 = 10485760, the same as 10240 kb. A bare number is a size in bytes.
    const Case cases[] = {{"BLOB(10 m)", 10485760},
                          {"BLOB(10485760)", 10485760},
                          {"BLOB(10240 kb)", 10485760},
                          {"BLOB(1 Mega)", 1048576},
                          {"BLOB(3)", 3}};
    for (const Case& c : cases) {
        ParserState* s = parseOk(std::string("CREATE TABLE t (b ") + c.type + ")");
        ASSERT_NE(s, nullptr) << c.type;
        EXPECT_EQ(s->columnDefs[0]->size, c.size) << c.type;
        EXPECT_EQ(s->columnDefs[0]->type, BLOB);
    }
}

TEST_F(GrammarTest, IndexAndDropIndexColumnLists) {
    ParserState* s = parseOk("CREATE INDEX idx ON t (a, b, c)");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->fieldNameCount, 3);
    EXPECT_STREQ(s->fieldNames[2], "c");
    EXPECT_STREQ(s->fromList[0]->tableName, "t");

    s = parseOk("DROP INDEX a, b ON t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fieldNameCount, 2);
    EXPECT_STREQ(s->fieldNames[0], "a");

    s = parseOk("DROP INDEX * ON t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, COMMAND_DROP_INDEX);
    // The star is stored as a name in slot 0 but not counted. A reader that trusts fieldNameCount
    // alone would take this for an empty list.
    EXPECT_STREQ(s->fieldNames[0], "*");
    EXPECT_EQ(s->fieldNameCount, 0);
}

TEST_F(GrammarTest, AlterTableNames) {
    ParserState* s = parseOk("ALTER TABLE t RENAME TO u");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->fieldNames[0], "u");
    // RENAME TO stores the new table name without counting it, so for renames the slots are read
    // by position and not through fieldNameCount.
    EXPECT_EQ(s->fieldNameCount, 0);

    s = parseOk("ALTER TABLE t RENAME old TO new");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, COMMAND_RENAME_COLUMN);
    // The order is the reverse of the statement: "RENAME old TO new" puts new in slot 0 and old in
    // slot 1. That keeps the new name in slot 0 for both kinds of rename.
    EXPECT_STREQ(s->fieldNames[0], "new");
    EXPECT_STREQ(s->fieldNames[1], "old");
    EXPECT_EQ(s->fieldNameCount, 0);

    s = parseOk("ALTER TABLE t ADD PRIMARY KEY (a, b)");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fieldNameCount, 2);
    EXPECT_STREQ(s->fieldNames[1], "b");
}

TEST_F(GrammarTest, InsertValuesAndColumns) {
    EXPECT_EQ(refusal("INSERT INTO t (a) VALUES ('it''s')"), "syntax error");  // '' is no escape
    // The doubled backslash belongs to the C++ literal; the parser sees it\'s. The escape is
    // removed before storing, which leaves it's with a length of 4.
    ParserState* s = parseOk("INSERT INTO t (a, b, c, d) VALUES ('it\\'s', -1.5, NULL, ?)");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, COMMAND_INSERT);
    ASSERT_EQ(s->fieldNameCount, 4);
    EXPECT_STREQ(s->fieldNames[3], "d");
    ASSERT_EQ(s->valueCount, 4);
    EXPECT_EQ(utf8(s->values[0]), "it's");
    EXPECT_EQ(s->valueLengths[0], 4);
    EXPECT_EQ(utf8(s->values[1]), "-1.5");
    // A NULL literal is a null pointer that still counts towards valueCount. Below valueCount a
    // null entry means SQL NULL, beyond it an unused slot.
    EXPECT_EQ(s->values[2], nullptr);
    EXPECT_TRUE(isParameterMarker(s->values[3]));
    EXPECT_EQ(utf8(s->values[3]), "?");

    s = parseOk("INSERT INTO t VALUES (1, 2, 3)");
    ASSERT_NE(s, nullptr);
    // With no column list fieldNameCount is 0, so the count need not match valueCount.
    EXPECT_EQ(s->fieldNameCount, 0);
    EXPECT_EQ(s->valueCount, 3);
}

TEST_F(GrammarTest, UpdateTargetsValuesAliasAndWhere) {
    ParserState* s = parseOk("UPDATE t x SET x.a = 'v', b = ? WHERE x.c = 2");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, COMMAND_UPDATE);
    EXPECT_STREQ(s->fromList[0]->tableName, "t");
    EXPECT_STREQ(s->fromList[0]->alias, "x");
    EXPECT_EQ(s->fromList[0]->aliasHash, vm.hashCode("x"));
    ASSERT_EQ(s->fieldNameCount, 2);
    // The qualifier of x.a is dropped in the SET list, leaving the bare column name; the WHERE
    // field below keeps its qualifier.
    EXPECT_STREQ(s->fieldNames[0], "a");
    EXPECT_STREQ(s->fieldNames[1], "b");
    ASSERT_EQ(s->valueCount, 2);
    EXPECT_EQ(utf8(s->values[0]), "v");
    EXPECT_TRUE(isParameterMarker(s->values[1]));
    ASSERT_NE(root(s->where), nullptr);
    EXPECT_EQ(s->where->hasCondition, 1);
    SelectItem* field = s->whereFields[0];
    EXPECT_STREQ(field->name, "x.c");
    EXPECT_STREQ(field->qualifier, "x");
    EXPECT_STREQ(field->columnName, "c");
    EXPECT_EQ(field->columnHash, vm.hashCode("c"));
    // For a qualified field nameHash covers the full text x.c and columnHash just c. The tree
    // node's nameKey follows the column, so it matches columnHash and not nameHash.
    EXPECT_EQ(field->nameHash, vm.hashCode("x.c"));
    EXPECT_EQ(s->where->root->left->nameKey, vm.hashCode("c"));
    EXPECT_STREQ(s->where->root->left->field, "c");
    // Columns met in WHERE go to whereFields and not to items, which belongs to the select list.
    EXPECT_EQ(s->items[0], nullptr);

    // The table's own name works as a qualifier when there is no alias, and qualified and bare
    // targets may be mixed in one SET list.
    EXPECT_NE(parseOk("UPDATE t SET t.a = 1"), nullptr);
    EXPECT_NE(parseOk("UPDATE t x SET a = 1, x.b = 2"), nullptr);
}

TEST_F(GrammarTest, DeleteFormsAndWhere) {
    // FROM is optional in DELETE, and a statement without a condition has a null where instead of
    // an empty clause.
    ParserState* s = parseOk("DELETE t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, COMMAND_DELETE);
    EXPECT_EQ(s->where, nullptr);
    s = parseOk("DELETE FROM t x WHERE x.a IS NULL");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->fromList[0]->alias, "x");
    ASSERT_NE(root(s->where), nullptr);
    EXPECT_EQ(s->where->root->kind, NodeKind::IsNull);
    // IS NULL is built as a binary node whose right child is a NullMark, so code walking the tree
    // finds a right operand here too.
    EXPECT_EQ(s->where->root->right->kind, NodeKind::NullMark);
    EXPECT_EQ(s->where->root->right->parent, s->where->root);
}

TEST_F(GrammarTest, SelectStarAndAggregates) {
    // The trailing AS without a name is accepted, and d then falls back to its own table name as
    // alias. An alias may also follow without AS, as in c z.
    ParserState* s = parseOk("SELECT * FROM a, b AS y, c z, d AS");
    ASSERT_NE(s, nullptr);
    // Star fills items[0] but leaves itemCount at 0, so hasStar must be checked before an empty
    // count is taken to mean an empty list.
    EXPECT_EQ(s->selectList.itemCount, 0);
    EXPECT_TRUE(s->selectList.hasStar);
    EXPECT_TRUE(s->items[0]->isStar);
    ASSERT_EQ(s->tableCount, 4);
    EXPECT_EQ(s->selectList.tableCount, 4);
    EXPECT_STREQ(s->fromList[1]->alias, "y");
    EXPECT_STREQ(s->fromList[2]->alias, "z");
    EXPECT_STREQ(s->fromList[3]->alias, "d");

    s = parseOk("SELECT COUNT(*) AS n, MAX(t.p) AS m, min(q) as lo, AVG(r) AS av, SUM(w) AS total FROM t");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->selectList.itemCount, 5);
    EXPECT_TRUE(s->selectList.hasAggregates);
    // Columns inside an aggregate do not count as real columns: MAX(t.p) names p, yet the flag
    // stays false.
    EXPECT_FALSE(s->selectList.hasRealColumns);
    const int8_t functions[] = {AGGREGATE_COUNT, AGGREGATE_MAX, AGGREGATE_MIN, AGGREGATE_AVG, AGGREGATE_SUM};
    // COUNT, AVG and SUM have fixed result types. MAX and MIN stay UNDEFINED, since the statement
    // does not tell the type of the column they take.
    const int8_t types[] = {INT, UNDEFINED, UNDEFINED, DOUBLE, DOUBLE};
    for (int i = 0; i < 5; i++) {
        SelectItem* item = s->items[i];
        EXPECT_EQ(item->function, functions[i]);
        EXPECT_EQ(item->type, types[i]);
        EXPECT_TRUE(item->isFunction);
        EXPECT_TRUE(item->isAggregate);
        // The first item, COUNT(*), is the one without an argument; the other four hold the column
        // they work on.
        EXPECT_EQ(item->argument == nullptr, i == 0);
    }
    EXPECT_STREQ(s->items[1]->argument->name, "p");
    EXPECT_EQ(s->items[1]->columnHash, vm.hashCode("p"));
    EXPECT_STREQ(s->items[1]->qualifier, "t");
    EXPECT_STREQ(s->items[0]->name, "n");
}

TEST_F(GrammarTest, GroupByHavingAndOrderByLists) {
    ParserState* s = parseOk(
        "SELECT a, MAX(b) AS m FROM t WHERE c = ? GROUP BY a, t.d HAVING m > ? AND m < 10 "
        "ORDER BY a ASC, t.d DESC");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->selectList.itemCount, 2);
    ASSERT_EQ(s->groupBy.count, 2);
    // In a GROUP BY entry name keeps the qualifier, but nameHash is that of d alone. This differs
    // from a WHERE field such as x.c, whose nameHash covers the qualified text.
    EXPECT_STREQ(s->groupByColumns[1]->name, "t.d");
    EXPECT_STREQ(s->groupByColumns[1]->columnName, "d");
    EXPECT_EQ(s->groupByColumns[1]->columnHash, vm.hashCode("d"));
    EXPECT_EQ(s->groupByColumns[1]->nameHash, vm.hashCode("d"));
    // Grouping columns share the ascending flag of ordering columns and get its default of 1.
    EXPECT_EQ(s->groupByColumns[0]->isAscending, 1);
    ASSERT_EQ(s->orderBy.count, 2);
    EXPECT_EQ(s->orderByColumns[0]->isAscending, 1);
    EXPECT_EQ(s->orderByColumns[1]->isAscending, 0);
    // Grouping and ordering columns go to their own arrays, so items ends after the two selected
    // entries.
    EXPECT_EQ(s->items[2], nullptr);

    ASSERT_NE(s->where, nullptr);
    EXPECT_EQ(s->where->paramCount, 1);
    EXPECT_EQ(s->whereParams[0], s->where->params[0]);
    EXPECT_EQ(s->where->fieldCount, 1);
    EXPECT_STREQ(s->whereFields[0]->name, "c");

    ASSERT_NE(s->having, nullptr);
    // hasCondition is 0 for HAVING even though it has a root, while a WHERE clause with a
    // condition has 1. Whether HAVING is present is seen from the pointer and its root.
    EXPECT_EQ(s->having->hasCondition, 0);
    ASSERT_NE(s->having->root, nullptr);
    EXPECT_EQ(s->having->root->kind, NodeKind::And);
    // Fields are counted per occurrence: m appears twice in the condition and takes two entries.
    EXPECT_EQ(s->having->fieldCount, 2);
    EXPECT_EQ(s->having->paramCount, 1);
    EXPECT_EQ(s->havingParams[0], s->having->params[0]);
    EXPECT_TRUE(s->havingParams[0]->isParameter);
    EXPECT_EQ(s->havingParams[0]->clause, s->having);
    EXPECT_STREQ(s->havingFields[0]->name, "m");
    EXPECT_STREQ(s->havingFields[1]->name, "m");
    EXPECT_EQ(s->inWhere, 0);
}

TEST_F(GrammarTest, ListColumnsSetFlagsOfTheSelectList) {
    // COUNT(*) on its own would leave hasRealColumns false; the a in ORDER BY sets it. The flags
    // therefore describe what the whole query reads, not just the selected items.
    ParserState* s = parseOk("SELECT COUNT(*) AS c FROM t ORDER BY a");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->selectList.hasRealColumns);
    EXPECT_TRUE(s->selectList.hasAggregates);
    s = parseOk("SELECT a FROM t ORDER BY YEAR(d)");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->selectList.hasDataFunctions);
    EXPECT_EQ(s->orderByColumns[0]->function, FUNCTION_YEAR);
    EXPECT_EQ(s->orderByColumns[0]->type, SHORT);
}

TEST_F(GrammarTest, ConditionOperandsAndPredicates) {
    ParserState* s = parseOk(
        "SELECT a FROM t WHERE a <> 'x' AND b != 2 AND c >= ? AND d <= 4 AND e < 5 AND f = 6 AND g IS NOT "
        "NULL "
        "AND h LIKE 'ab%' AND i NOT LIKE ? AND NOT j = 1 AND NOT (k = 2) AND year(t.dd) = 2005");
    ASSERT_NE(s, nullptr);
    // Left-deep chain of AND: walk down the left spine collecting right children.
    std::vector<ExprNode*> terms;
    ExprNode* node = s->where->root;
    // The And root holds the last term on its right, so inserting each right child at the front
    // restores source order. The walk stops at the first node that is not an And, which is the
    // first term, giving 11 joins and 12 terms.
    while (node->kind == NodeKind::And) {
        EXPECT_EQ(node->valueType, UNDEFINED);
        terms.insert(terms.begin(), node->right);
        node = node->left;
    }
    terms.insert(terms.begin(), node);
    ASSERT_EQ(terms.size(), 12u);
    const NodeKind kinds[] = {NodeKind::NotEqual,  NodeKind::NotEqual, NodeKind::GreaterEqual,
                              NodeKind::LessEqual, NodeKind::Less,     NodeKind::Equal,
                              NodeKind::IsNotNull, NodeKind::Like,     NodeKind::NotLike,
                              NodeKind::Not,       NodeKind::Not,      NodeKind::Equal};
    for (size_t i = 0; i < terms.size(); i++) EXPECT_EQ(terms[i]->kind, kinds[i]) << i;

    ExprNode* text = terms[0]->right;
    EXPECT_EQ(text->valueType, CHARS);
    EXPECT_EQ(text->value.length(), 1u);
    // Every text operand here gets a likeKind: 'x' beside <> is LIKE_EXACT although no LIKE is
    // involved.
    EXPECT_EQ(text->likeKind, LIKE_EXACT);
    ExprNode* pattern = terms[7]->right;
    EXPECT_EQ(pattern->likeKind, LIKE_PREFIX);
    // The length covers the part to compare without the percent sign, so 'ab%' gives 2.
    EXPECT_EQ(pattern->likeLength, 2);
    EXPECT_TRUE(terms[8]->right->isParameter);
    // Not is unary and keeps its operand on the right with left null. Both NOT j = 1 and NOT (k =
    // 2) negate the whole comparison.
    EXPECT_EQ(terms[9]->left, nullptr);
    EXPECT_EQ(terms[9]->right->kind, NodeKind::Equal);
    EXPECT_EQ(terms[10]->right->kind, NodeKind::Equal);

    // The tree shows year(t.dd) as a plain Column node. The function is recorded in the clause's
    // field entry, so an evaluator has to consult that entry as well.
    ExprNode* year = terms[11]->left;
    EXPECT_EQ(year->kind, NodeKind::Column);
    EXPECT_EQ(year->nameKey, vm.hashCode("dd"));
    // The year term is the last in the statement, so its field is the last one in the list.
    SelectItem* item = s->where->fields[s->where->fieldCount - 1];
    EXPECT_EQ(item->function, FUNCTION_YEAR);
    EXPECT_TRUE(item->isDataFunction);
    EXPECT_TRUE(item->isFunction);
    EXPECT_EQ(item->type, SHORT);
    EXPECT_STREQ(item->name, "dd");
    EXPECT_STREQ(item->qualifier, "t");
    EXPECT_EQ(item->nameHash, vm.hashCode("dd"));
    EXPECT_EQ(item->columnHash, vm.hashCode("dd"));
    ASSERT_NE(item->argument, nullptr);
    EXPECT_EQ(item->argument->nameHash, vm.hashCode("dd"));
    EXPECT_EQ(s->where->paramCount, 2);
    // Parameters are listed in the order their question marks appear, and each entry is the
    // operand node in the tree itself, not a copy.
    EXPECT_EQ(s->where->params[0], terms[2]->right);
    EXPECT_EQ(s->where->params[1], terms[8]->right);
    // Every child knows its parent.
    for (ExprNode* term : terms) {
        if (term->left) {
            EXPECT_EQ(term->left->parent, term);
        }
        if (term->right) {
            EXPECT_EQ(term->right->parent, term);
        }
        EXPECT_EQ(term->clause, s->where);
    }
}

TEST_F(GrammarTest, RepeatedColumnsGetDistinctOccurrenceKeys) {
    ParserState* s = parseOk("SELECT a FROM t WHERE a = 1 OR a = 2 OR t.a = 3");
    ASSERT_NE(s, nullptr);
    WhereClause* w = s->where;
    ASSERT_EQ(w->fieldCount, 3);
    int32_t first = vm.hashCode("a");
    // The first occurrence is keyed by the plain hash of the name. Later ones mix in an occurrence
    // number, 1 and then 2, so that each has its own place in fieldMap. The qualified t.a counts
    // as another occurrence of a.
    int32_t second = vm.hashCodeFmt("si", "a", 1);
    int32_t third = vm.hashCodeFmt("si", "a", 2);
    EXPECT_EQ(keyMapGet(w->fieldMap, first), 0);
    EXPECT_EQ(keyMapGet(w->fieldMap, second), 1);
    EXPECT_EQ(keyMapGet(w->fieldMap, third), 2);
    // OR puts the later operand on the left: the root is Or(t.a = 3, Or(a = 2, a = 1)).
    ExprNode* root = w->root;
    ASSERT_EQ(root->kind, NodeKind::Or);
    EXPECT_EQ(root->left->left->entryKey, third);
    // nameKey stays the same for all occurrences and identifies the column, while entryKey
    // identifies the occurrence.
    EXPECT_EQ(root->left->left->nameKey, first);
    ASSERT_EQ(root->right->kind, NodeKind::Or);
    EXPECT_EQ(root->right->left->left->entryKey, second);
    EXPECT_EQ(root->right->right->left->entryKey, first);
}

TEST_F(GrammarTest, AndOrHaveEqualPrecedenceAndGroupFromTheLeft) {
    // a = 1 OR b = 2 AND c = 3 is (a = 1 OR b = 2) AND c = 3.
    ParserState* s = parseOk("SELECT x FROM t WHERE a = 1 OR b = 2 AND c = 3");
    ASSERT_NE(s, nullptr);
    ExprNode* root = s->where->root;
    ASSERT_EQ(root->kind, NodeKind::And);
    // And keeps source order, with c on the right, whereas Or swaps its operands: b = 2 is on its
    // left and a = 1 on its right.
    EXPECT_STREQ(root->right->left->field, "c");
    ASSERT_EQ(root->left->kind, NodeKind::Or);
    EXPECT_STREQ(root->left->left->left->field, "b");
    EXPECT_STREQ(root->left->right->left->field, "a");

    // a AND b OR c is (a AND b) OR c, the Or holding c on its left.
    s = parseOk("SELECT x FROM t WHERE a = 1 AND b = 2 OR c = 3");
    ASSERT_NE(s, nullptr);
    root = s->where->root;
    ASSERT_EQ(root->kind, NodeKind::Or);
    EXPECT_STREQ(root->left->left->field, "c");
    ASSERT_EQ(root->right->kind, NodeKind::And);
    EXPECT_STREQ(root->right->left->left->field, "a");

    // Parentheses group first.
    s = parseOk("SELECT x FROM t WHERE a = 1 AND (b = 2 OR c = 3)");
    ASSERT_NE(s, nullptr);
    root = s->where->root;
    ASSERT_EQ(root->kind, NodeKind::And);
    EXPECT_EQ(root->right->kind, NodeKind::Or);
    EXPECT_EQ(root->right->parent, root);
}

TEST_F(GrammarTest, LikePatternKinds) {
    struct Case {
        const char* pattern;
        uint8_t kind;
        int32_t offset;  // of likePattern in the text
        uint8_t length;
        // Set for LIKE_INNER to the index of the first percent sign: 2 in "ab%cd" and 1 in
        // "a%b%c". The other kinds leave it 0.
        uint8_t percent;
    };
    // Offset and length cut the outer percent signs away: "%abc%" starts at 1 with length 3, and
    // "%%" gives an empty middle at offset 1. An inner percent keeps the whole text, 5 for
    // "ab%cd". An underscore does not affect the kind, so "a_c" is LIKE_EXACT.
    const Case cases[] = {
        {"", LIKE_EMPTY, 0, 0, 0},      {"%", LIKE_ANY, 0, 0, 0},       {"%abc%", LIKE_CONTAINS, 1, 3, 0},
        {"%abc", LIKE_SUFFIX, 1, 3, 0}, {"abc%", LIKE_PREFIX, 0, 3, 0}, {"ab%cd", LIKE_INNER, 0, 5, 2},
        {"a_c", LIKE_EXACT, 0, 3, 0},   {"%%", LIKE_CONTAINS, 1, 0, 0}, {"a%b%c", LIKE_INNER, 0, 5, 1}};
    for (const Case& c : cases) {
        ParserState* s = parseOk(std::string("SELECT a FROM t WHERE a LIKE '") + c.pattern + "'");
        ASSERT_NE(s, nullptr) << c.pattern;
        ExprNode* p = s->where->root->right;
        EXPECT_EQ(p->likeKind, c.kind) << c.pattern;
        EXPECT_EQ(p->likeLength, c.length) << c.pattern;
        EXPECT_EQ(p->likePercent, c.percent) << c.pattern;
        // This compares pointers, not text: likePattern points into the operand's own characters,
        // so it is valid only as long as they are.
        EXPECT_EQ(p->likePattern, p->value.chars + c.offset) << c.pattern;
    }
}

TEST_F(GrammarTest, AliasMapOnlyWhenAskedFor) {
    ParserState* s = parseOk("SELECT * FROM t, t");
    ASSERT_NE(s, nullptr);
    // A repeated table name parses without complaint when no map is requested.
    EXPECT_EQ(s->aliasMap, nullptr);
    s = parseOk("SELECT * FROM t, u x", true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(keyMapGet(s->aliasMap, vm.hashCode("t")), 0);
    EXPECT_EQ(keyMapGet(s->aliasMap, vm.hashCode("x")), 1);
    // An aliased table is found by its alias x only; keyMapGet answers -1 for u, the table name it
    // hides.
    EXPECT_EQ(keyMapGet(s->aliasMap, vm.hashCode("u")), -1);
}

TEST_F(GrammarTest, EachParseStartsFromAZeroedState) {
    ParserState* first = parseOk("INSERT INTO t (a) VALUES (1)");
    ASSERT_NE(first, nullptr);
    ParserState* second = parseOk("DROP TABLE u");
    // The same object is returned again, so first now shows the DROP statement too and the INSERT
    // can no longer be read through it.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->valueCount, 0);
    EXPECT_EQ(second->fieldNameCount, 0);
    EXPECT_EQ(second->values[0], nullptr);
    // The reset state is not zero throughout: inWhere is 1 after a statement that has no WHERE,
    // whereas a query with HAVING ends with 0.
    EXPECT_EQ(second->inWhere, 1);
    EXPECT_EQ(second->heap, heap);
    EXPECT_EQ(context->parserState, second);
}

TEST_F(GrammarTest, FullListsOfTwoHundredFiftyFourAreAccepted) {
    std::string columns, values, items, conditions, orderBy;
    for (int i = 0; i < 254; i++) {
        std::string sep = i ? ", " : "";
        columns += sep + "c" + std::to_string(i) + " INT";
        values += sep + std::to_string(i);
        items += sep + "c" + std::to_string(i);
        // Each condition names the same column c, so this also fills the field list with 254
        // occurrences of one name, each with its own parameter.
        conditions += std::string(i ? " AND " : "") + "c = ?";
        orderBy += sep + "c" + std::to_string(i);
    }
    ParserState* s = parseOk("CREATE TABLE t (" + columns + ")");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->columnDefCount, 254);
    s = parseOk("INSERT INTO t VALUES (" + values + ")");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->valueCount, 254);
    s = parseOk("SELECT " + items + " FROM t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->selectList.itemCount, 254);
    s = parseOk("SELECT a FROM t WHERE " + conditions);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->where->fieldCount, 254);
    EXPECT_EQ(s->where->paramCount, 254);
    s = parseOk("SELECT a FROM t ORDER BY " + orderBy);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->orderBy.count, 254);
}

// A parse clears only the list entries the one before it wrote: whatever a long statement left must be gone
// for a short one, whichever lists either used, also after a parse that was refused part-way.
TEST_F(GrammarTest, AShortStatementAfterLongOnesSeesNoneOfTheirEntries) {
    std::string items, conditions, havings, groups, values;
    for (int i = 0; i < 40; i++) {
        std::string sep = i ? ", " : "";
        items += sep + "c" + std::to_string(i);
        conditions += std::string(i ? " AND " : "") + "c" + std::to_string(i) + " = ?";
        havings += std::string(i ? " OR " : "") + "c" + std::to_string(i) + " > ?";
        groups += sep + "g" + std::to_string(i);
        values += sep + "'v" + std::to_string(i) + "'";
    }
    const std::string longOnes[] = {
        "SELECT " + items + " FROM t, u, v WHERE " + conditions + " GROUP BY " + groups + " HAVING " +
            havings + " ORDER BY " + groups,
        "INSERT INTO t (" + items + ") VALUES (" + values + ")",
        "UPDATE t SET " + items.substr(0, 20) + " = 1 WHERE " + conditions,
        "INSERT INTO t (" + items + ") VALUES (" + values + ", )",  // refused after filling both lists
    };
    for (const std::string& first : longOnes) {
        // Labels a failure with the first 60 characters of the long statement, as the checks below
        // are the same for every one of them.
        SCOPED_TRACE(first.substr(0, 60));
        // Calls parse and not parseOk because a refused statement is part of the list; what
        // matters is what it leaves behind, not its result.
        parse(first);
        ParserState* s = parseOk("DELETE FROM w");
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s->fromList[0], nullptr);
        // The long SELECT had filled three table slots with t, u and v, so a leftover u would show
        // up here.
        EXPECT_EQ(s->fromList[1], nullptr);
        // Runs over the full capacity and not up to the counts, which would already be 0 and hide
        // stale pointers behind them. An ASSERT stops the test at the first leftover entry instead
        // of reporting hundreds.
        for (int i = 0; i < MAX_LIST_ENTRIES; i++) {
            ASSERT_EQ(s->values[i], nullptr) << i;
            ASSERT_EQ(s->valueLengths[i], 0) << i;
            ASSERT_EQ(s->fieldNames[i], nullptr) << i;
            ASSERT_EQ(s->items[i], nullptr) << i;
            ASSERT_EQ(s->whereFields[i], nullptr) << i;
            ASSERT_EQ(s->whereParams[i], nullptr) << i;
            ASSERT_EQ(s->havingFields[i], nullptr) << i;
            ASSERT_EQ(s->havingParams[i], nullptr) << i;
            ASSERT_EQ(s->orderByColumns[i], nullptr) << i;
            ASSERT_EQ(s->groupByColumns[i], nullptr) << i;
            ASSERT_EQ(s->columnDefs[i], nullptr) << i;
        }
        EXPECT_EQ(s->where, nullptr);
        // tableCount belongs in the sum because DELETE leaves it at 0 even though fromList[0] is
        // set.
        EXPECT_EQ(s->valueCount + s->fieldNameCount + s->tableCount + s->selectList.itemCount, 0);
    }
}

}  // namespace
