// The statement rules of the grammar: data definition (CREATE, DROP, ALTER), INSERT, UPDATE, DELETE and
// SELECT. Each acts as its rule completes, as described in VendrakeParserGrammar.cpp.
#include <cstring>

#include "base/Messages.h"
#include "parser/VendrakeParserGrammarInternal.h"

namespace vendrake::engine {

namespace grammar {

// ---------------------------------------------------------------------------------------------------------
// CREATE TABLE

// Column sizes: a positive 32-bit integer written as a number.
bool positiveSize(const Token& number, int32_t* size) {
    char buffer[24] = {};
    // Cuts off over-long text before it is copied: 20 characters and the terminating zero fit the
    // 24-byte buffer, so raising this limit means enlarging the buffer too.
    if (number.length <= 0 || number.length > 20) return false;
    vm.JCharP2CharPBuf(number.text, number.length, buffer);
    buffer[number.length] = 0;
    bool error = false;
    *size = vm.str2int(buffer, &error);
    // The size has already been written by now, even for refused text, so callers must go by the
    // returned flag. A size of 0 converts without error but is refused here.
    return !error && *size >= 1;
}

// BLOB sizes: the number, times 1024 (unit k...) or 1048576 (unit m...), at most 10 MB.
bool blobSize(Parse& p, const Token& number, const char* unit, int32_t* size) {
    if (!positiveSize(number, size)) {
        parseError(Message::INVALID_FIELD_SIZE, p.state);
        return false;
    }
    // The product is formed in 64 bits because it can pass the 32-bit range: 4096 m is 4294967296.
    // Only after the limit check below is it narrowed back to 32 bits.
    int64_t bytes = *size;
    if (unit) {
        // Only the first letter of the unit counts and it is compared in lower case, so kb works
        // like k. No unit means plain bytes.
        if (unit[0] == 'k') {
            bytes *= 1024;
        } else if (unit[0] == 'm') {
            bytes *= 1048576;
        } else {
            parseError(Message::INVALID_SIZE_MULTIPLIER, p.state);
            return false;
        }
    }
    // The limit itself is allowed: 10 m and 10240 k both give 10485760 and pass, while 11 m gives
    // 11534336 and is refused.
    if (bytes > 10485760) {
        parseError(Message::BLOB_TOO_BIG, p.state);
        return false;
    }
    *size = static_cast<int32_t>(bytes);
    return true;
}

int8_t simpleTypeOfToken(int32_t code) {
    switch (code) {
        case TOKEN_SHORT:
            return SHORT;
        case TOKEN_INT:
            return INT;
        case TOKEN_LONG:
            return LONG;
        case TOKEN_FLOAT:
            return FLOAT;
        case TOKEN_DOUBLE:
            return DOUBLE;
        case TOKEN_DATE:
            return DATE;
        case TOKEN_DATETIME:
            return DATETIME;
        default:
            // UNDEFINED is the answer for every other token, including CHAR, VARCHAR and BLOB.
            // parseColumnDef relies on it to move on to the types that take a size.
            return UNDEFINED;
    }
}

// PRIMARY KEY (after the PRIMARY at the look-ahead): one per table.
bool parsePrimaryKeyMark(Parse& p) {
    advance(p);
    if (!expect(p, TOKEN_KEY)) return false;
    // The flag is shared with parseTablePrimaryKey, so a second key is refused whether it is
    // written on a column or as the closing clause of the table.
    if (p.primaryKeySeen) {
        parseError(Message::PRIMARY_KEY_EXISTS, p.state);
        return false;
    }
    p.primaryKeySeen = true;
    return true;
}

// [PRIMARY KEY] [DEFAULT (string | number | NULL)] [NOT NULL] of a non-BLOB column.
bool parseColumnOptions(Parse& p, ColumnDef* column) {
    // The options are tried once each in this fixed order. In NOT NULL DEFAULT 5 the DEFAULT is
    // left unread, and parseCreateTable then refuses it because it expects a comma or a closing
    // parenthesis.
    if (peek(p) == TOKEN_PRIMARY) {
        if (!parsePrimaryKeyMark(p)) return false;
        column->isPrimaryKey = 1;
    }
    if (accept(p, TOKEN_DEFAULT)) {
        int32_t code = peek(p);
        if (code != TOKEN_STRING && code != TOKEN_NUMBER && code != TOKEN_NULL) return fail(p);
        // DEFAULT NULL stores nothing, so the column looks the same as one without a DEFAULT:
        // parseColumnDef starts it zeroed, with a null value and length 0.
        if (code != TOKEN_NULL) {
            // The text pointer and length must be taken before advance, which gives up the
            // look-ahead token they are read from.
            column->defaultValue = p.token.text;
            column->defaultLength = p.token.length;
        }
        advance(p);
    }
    if (accept(p, TOKEN_NOT)) {
        if (!expect(p, TOKEN_NULL)) return false;
        column->isNotNull = 1;
    }
    return true;
}

// CHAR or VARCHAR '(' number ')' [NOCASE], the keyword at the look-ahead.
bool parseCharType(Parse& p, ColumnDef* column) {
    advance(p);
    Token number;
    if (!expect(p, '(') || !expectNumber(p, &number) || !expect(p, ')')) return false;
    if (!positiveSize(number, &column->size)) {
        parseError(Message::INVALID_FIELD_SIZE, p.state);
        return false;
    }
    // NOCASE is optional and changes only the type code. CHAR and VARCHAR end up as the same type,
    // so the difference between them is not kept.
    column->type = accept(p, TOKEN_NOCASE) ? CHARS_NOCASE : CHARS;
    return true;
}

// BLOB '(' number [unit] ')' [NOT NULL], the keyword at the look-ahead.
bool parseBlobType(Parse& p, ColumnDef* column) {
    advance(p);
    Token number;
    if (!expect(p, '(') || !expectNumber(p, &number)) return false;
    char* unit = nullptr;
    if (peek(p) == TOKEN_IDENTIFIER) {
        // Saved before advance moves past the token. The unit stays null when the number is
        // followed directly by the closing parenthesis, which blobSize takes as bytes.
        unit = p.token.identifier;
        advance(p);
    }
    if (!expect(p, ')') || !blobSize(p, number, unit, &column->size)) return false;
    column->type = BLOB;
    // NOT NULL is read here because parseColumnDef does not call parseColumnOptions for a BLOB. A
    // BLOB column therefore cannot carry PRIMARY KEY or DEFAULT.
    if (accept(p, TOKEN_NOT)) {
        if (!expect(p, TOKEN_NULL)) return false;
        column->isNotNull = 1;
    }
    return true;
}

// column-def: identifier type options, appended to columnDefs.
bool parseColumnDef(Parse& p) {
    // The definition is built on the stack and copied to the heap only once the whole column has
    // been accepted, so columnDefs never receives a half-read column. Zeroing it gives unset
    // options their defaults.
    ColumnDef column = {};
    column.name = expectIdentifier(p);
    if (!column.name) return false;
    int32_t code = peek(p);
    bool typed;
    if (int8_t type = simpleTypeOfToken(code); type != UNDEFINED) {
        advance(p);
        column.type = type;
        typed = parseColumnOptions(p, &column);
    } else if (code == TOKEN_CHAR || code == TOKEN_VARCHAR) {
        typed = parseCharType(p, &column) && parseColumnOptions(p, &column);
    } else if (code == TOKEN_BLOB) {
        typed = parseBlobType(p, &column);
    } else {
        return fail(p);
    }
    if (!typed) return false;
    ParserState* s = p.state;
    // Checked before the store below, since the count is also the index of the slot to fill.
    if (s->columnDefCount >= MAX_LIST_ENTRIES) {
        parseError(Message::TOO_MANY_DIFFERENT_FIELDS, s);
        return false;
    }
    auto* def = static_cast<ColumnDef*>(vm.heapAlloc(p.heap, sizeof(ColumnDef)));
    *def = column;
    noteListEntry(s, s->columnDefCount);
    s->columnDefs[s->columnDefCount++] = def;
    return true;
}

// ',' PRIMARY KEY '(' identifier {',' identifier} ')' of CREATE TABLE, PRIMARY at the look-ahead.
bool parseTablePrimaryKey(Parse& p) {
    advance(p);
    if (!expect(p, TOKEN_KEY) || !expect(p, '(') || !parseNameList(p) || !expect(p, ')')) return false;
    // The names have been read by now, but the key is refused if a column was already marked: a
    // INT PRIMARY KEY, PRIMARY KEY (a) fails even though both name the same column.
    if (p.primaryKeySeen) {
        parseError(Message::PRIMARY_KEY_EXISTS, p.state);
        return false;
    }
    p.primaryKeySeen = true;
    return true;
}

bool parseCreateTable(Parse& p) {
    char* table = expectIdentifier(p);
    // One column definition is required before the loop, so a table cannot consist of a PRIMARY
    // KEY clause alone.
    if (!table || !expect(p, '(') || !parseColumnDef(p)) return false;
    while (accept(p, TOKEN_COMMA)) {
        if (peek(p) == TOKEN_PRIMARY) {
            if (!parseTablePrimaryKey(p)) return false;
            // The table-level key ends the list. A comma or another column after it fails at the
            // closing parenthesis expected below.
            break;
        }
        if (!parseColumnDef(p)) return false;
    }
    if (!expect(p, ')')) return false;
    // The command kind and table are set only after the last token of the rule is accepted. The
    // other statement rules keep this order as well, though lists may already be partly filled
    // when one of them fails.
    setStatementTable(p, COMMAND_CREATE_TABLE, table, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Other data-definition statements

bool parseCreateIndex(Parse& p) {
    if (!expectIdentifier(p) || !expect(p, TOKEN_ON)) return false;  // the index name is not kept
    char* table = expectIdentifier(p);
    if (!table || !expect(p, '(') || !parseNameList(p) || !expect(p, ')')) return false;
    setStatementTable(p, COMMAND_CREATE_INDEX, table, nullptr);
    return true;
}

bool parseDropTable(Parse& p) {
    char* table = expectIdentifier(p);
    if (!table) return false;
    setStatementTable(p, COMMAND_DROP_TABLE, table, nullptr);
    return true;
}

bool parseDropIndex(Parse& p) {
    if (accept(p, '*')) {
        noteListEntry(p.state, 0);
        // The star goes straight into slot 0 and this branch leaves fieldNameCount alone, so code
        // that reads the state must recognise it by the text in the slot and not by the count.
        p.state->fieldNames[0] = heapText(p, "*");
    } else if (!parseNameList(p)) {
        return false;
    }
    if (!expect(p, TOKEN_ON)) return false;
    char* table = expectIdentifier(p);
    if (!table) return false;
    setStatementTable(p, COMMAND_DROP_INDEX, table, nullptr);
    return true;
}

// RENAME [old] TO new, RENAME at the look-ahead.
bool parseRename(Parse& p, CommandKind* kind) {
    advance(p);
    ParserState* s = p.state;
    // An identifier before TO decides what is renamed. RENAME a TO b puts the old column a in slot
    // 1 and the new name b in slot 0; RENAME TO b fills only slot 0 and renames the table.
    // fieldNameCount is not changed in either case.
    if (peek(p) == TOKEN_IDENTIFIER) {
        noteListEntry(s, 1);
        s->fieldNames[1] = p.token.identifier;
        advance(p);
        *kind = COMMAND_RENAME_COLUMN;
    } else {
        *kind = COMMAND_RENAME_TABLE;
    }
    if (!expect(p, TOKEN_TO)) return false;
    noteListEntry(s, 0);
    s->fieldNames[0] = expectIdentifier(p);
    return s->fieldNames[0] != nullptr;
}

bool parseAlterTable(Parse& p) {
    if (!expect(p, TOKEN_TABLE)) return false;
    char* table = expectIdentifier(p);
    if (!table) return false;
    CommandKind kind;
    // Each branch that goes on sets kind, and the default branch returns, so kind has a value when
    // setStatementTable is reached. A new branch must set it too.
    switch (peek(p)) {
        case TOKEN_RENAME:
            if (!parseRename(p, &kind)) return false;
            break;
        case TOKEN_ADD:
            advance(p);
            if (!expect(p, TOKEN_PRIMARY) || !expect(p, TOKEN_KEY) || !expect(p, '(') || !parseNameList(p) ||
                !expect(p, ')'))
                return false;
            kind = COMMAND_ADD_PRIMARY_KEY;
            break;
        case TOKEN_DROP:
            advance(p);
            if (!expect(p, TOKEN_PRIMARY) || !expect(p, TOKEN_KEY)) return false;
            kind = COMMAND_DROP_PRIMARY_KEY;
            break;
        default:
            return fail(p);
    }
    setStatementTable(p, kind, table, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// INSERT, UPDATE, DELETE

bool parseInsert(Parse& p) {
    if (!expect(p, TOKEN_INTO)) return false;
    char* table = expectIdentifier(p);
    if (!table) return false;
    // The name list is optional, but once its parenthesis is consumed, a list and the closing
    // parenthesis must follow.
    if (accept(p, '(') && (!parseNameList(p) || !expect(p, ')'))) return false;
    if (!expect(p, TOKEN_VALUES) || !expect(p, '(')) return false;
    do {
        if (!parseValue(p, Message::TOO_MANY_DIFFERENT_FIELDS)) return false;
    } while (accept(p, TOKEN_COMMA));
    if (!expect(p, ')')) return false;
    ParserState* s = p.state;
    // A count of zero means no column list was written, so any number of values passes here. With
    // a list the counts must agree: (a, b) VALUES (1) is refused with 2 and 1 in the message.
    if (s->fieldNameCount != 0 && s->fieldNameCount != s->valueCount) {
        parseErrorWith(Message::FIELDS_VALUES_MISMATCH, s, static_cast<int32_t>(s->fieldNameCount),
                       static_cast<int32_t>(s->valueCount));
        return false;
    }
    setStatementTable(p, COMMAND_INSERT, table, nullptr);
    return true;
}

// assignment: field '=' value
bool parseAssignment(Parse& p) {
    SelectItem* target = parseField(p);
    // The value is read before the column name is appended below. Each assignment adds one of
    // each, which keeps names and values paired by position.
    if (!target || !expect(p, TOKEN_EQUAL) || !parseValue(p, Message::TOO_MANY_SELECT_FIELDS)) return false;
    ParserState* s = p.state;
    if (s->fieldNameCount >= MAX_LIST_ENTRIES) {
        parseError(Message::TOO_MANY_SELECT_FIELDS, s);
        return false;
    }
    noteListEntry(s, s->fieldNameCount);
    // Only the bare column name is kept in the state. The qualifier lives on in the target item,
    // which is remembered below for the check at the end of the statement.
    s->fieldNames[s->fieldNameCount++] = target->columnName;
    // Two pointers are enough to judge all targets later. For a.x, b.y, c.z the first stays a.x,
    // and the differing one ends as c.z because each later mismatch overwrites it. Targets without
    // a qualifier are skipped.
    if (target->qualifier) {
        if (!p.firstQualifiedTarget)
            p.firstQualifiedTarget = target;
        else if (strcmp(target->qualifier, p.firstQualifiedTarget->qualifier) != 0)
            p.differingQualifiedTarget = target;
    }
    return true;
}

// SET targets may be qualified only by the statement's alias (or its table name when it has none).
bool checkUpdateQualifiers(Parse& p, const char* tableName, const char* alias) {
    // An alias replaces the table name: in UPDATE t a SET t.x = 1 the target is refused, since
    // only a is expected.
    const char* expected = alias ? alias : tableName;
    SelectItem* first = p.firstQualifiedTarget;
    if (!first) return true;
    bool firstDiffers = strcmp(first->qualifier, expected) != 0;
    // If the first qualifier is the expected one and no later one differs from it, all of them are
    // right. UPDATE t SET t.x = 1, u.y = 2 passes the first test but fails on u.y, which is then
    // the target named in the message.
    if (!p.differingQualifiedTarget && !firstDiffers) return true;
    const char* named = firstDiffers ? first->name : p.differingQualifiedTarget->name;
    parseErrorWith(Message::INVALID_COLUMN_NAME, p.state, named);
    return false;
}

// identifier [identifier]: the table and its optional alias.
bool parseTableAndAlias(Parse& p, char** table, char** alias) {
    *table = expectIdentifier(p);
    if (!*table) return false;
    *alias = nullptr;
    // The alias is optional and must be an identifier token, so keywords such as SET are left for
    // the caller to read.
    if (peek(p) == TOKEN_IDENTIFIER) {
        *alias = p.token.identifier;
        advance(p);
    }
    return true;
}

bool parseUpdate(Parse& p) {
    char *table, *alias;
    if (!parseTableAndAlias(p, &table, &alias) || !expect(p, TOKEN_SET)) return false;
    do {
        if (!parseAssignment(p)) return false;
    } while (accept(p, TOKEN_COMMA));
    ExprNode* root;
    // The qualifiers can be checked only now, after every SET target has been recorded. The
    // condition tree waits in root and is installed only once the statement has been accepted.
    if (!parseOptionalWhere(p, &root) || !checkUpdateQualifiers(p, table, alias)) return false;
    setStatementTable(p, COMMAND_UPDATE, table, alias);
    installWhere(p, root);
    return true;
}

bool parseDelete(Parse& p) {
    // The result is ignored on purpose: FROM may be left out, so DELETE t and DELETE FROM t are
    // read alike.
    accept(p, TOKEN_FROM);
    char *table, *alias;
    ExprNode* root;
    if (!parseTableAndAlias(p, &table, &alias) || !parseOptionalWhere(p, &root)) return false;
    setStatementTable(p, COMMAND_DELETE, table, alias);
    installWhere(p, root);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// SELECT

// select-item: list-item [AS identifier]; every function needs an alias and aliases are unique.
bool parseSelectItem(Parse& p) {
    SelectItem* item = parseListItem(p);
    if (!item) return false;
    char* alias = nullptr;
    if (accept(p, TOKEN_AS) && !(alias = expectIdentifier(p))) return false;
    ParserState* s = p.state;
    if (!alias) {
        // A plain field falls back on its own name, but a function without AS is refused here.
        if (item->isFunction) {
            parseError(Message::AGGREGATE_NEEDS_ALIAS, s);
            return false;
        }
        alias = item->name;
    }
    // parseListItem has already put this item at the end of items, so the loop stops one short to
    // avoid comparing it with itself. SELECT a, b AS a is refused because the first item already
    // holds the name a.
    for (int32_t i = 0; i + 1 < s->selectList.itemCount; i++) {
        if (s->items[i]->name && strcmp(s->items[i]->name, alias) == 0) {
            parseErrorWith(Message::ALIAS_IN_USE, s, alias);
            return false;
        }
    }
    item->name = alias;
    // The hash must follow the name whenever the name changes, so both are set together.
    item->nameHash = hashOf(alias);
    return true;
}

// '*' as the whole select list.
bool addStarItem(Parse& p) {
    ParserState* s = p.state;
    if (s->selectList.itemCount >= MAX_LIST_ENTRIES) {
        parseError(Message::TOO_MANY_SELECT_FIELDS, s);
        return false;
    }
    SelectItem* item = newSelectItem(p.heap);
    item->isStar = true;
    noteListEntry(s, s->selectList.itemCount);
    s->items[s->selectList.itemCount++] = item;
    s->selectList.hasStar = true;
    return true;
}

// from-entry: identifier [AS] [identifier]; aliases unique when the alias map was asked for.
bool parseFromEntry(Parse& p) {
    char* table = expectIdentifier(p);
    if (!table) return false;
    char* alias = nullptr;
    accept(p, TOKEN_AS);  // AS without a name after it means no alias
    if (peek(p) == TOKEN_IDENTIFIER) {
        alias = p.token.identifier;
        advance(p);
    }
    ParserState* s = p.state;
    const char* name = alias ? alias : table;
    int32_t hash = hashOf(name);
    // The key is the hash of the name by which the entry is known: the alias if there is one,
    // otherwise the table name.
    if (keyMapHas(s->aliasMap, hash)) {
        parseErrorWith(Message::NOT_UNIQUE_ALIAS, s, name);
        return false;
    }
    if (s->tableCount >= MAX_LIST_ENTRIES) {
        parseError(Message::TOO_MANY_DIFFERENT_FIELDS, s);
        return false;
    }
    // Maps the name to the entry's index in fromList, so it must run before tableCount is raised
    // below. It also comes after the limit check, so a refused entry leaves no key behind.
    if (s->aliasMap) keyMapPut(s->aliasMap, hash, s->tableCount);
    noteListEntry(s, s->tableCount);
    s->fromList[s->tableCount++] = newFromEntry(p.heap, table, alias);
    return true;
}

// A GROUP BY or ORDER BY item: taken back out of items into its list.
bool moveToColumnList(Parse& p, SelectItem* item, ColumnList* list, ListColumn** columns, bool ascending) {
    ParserState* s = p.state;
    // parseListItem appends to the select list whatever clause it reads for, so the item is popped
    // again here. It must still be the last one, and it is removed before the limit check so that
    // the select list is restored even on refusal.
    s->items[--s->selectList.itemCount] = nullptr;
    if (list->count >= MAX_LIST_ENTRIES) {
        parseErrorWith(Message::TOO_MANY_LIST_COLUMNS, s);
        return false;
    }
    item->isAscending = ascending ? 1 : 0;
    // Both hashes are taken from the column name, replacing whatever the item held before.
    item->columnHash = item->nameHash = hashOf(item->columnName);
    noteListEntry(s, list->count);
    columns[list->count++] = item;
    return true;
}

bool parseGroupBy(Parse& p) {
    if (!expect(p, TOKEN_BY)) return false;
    ParserState* s = p.state;
    do {
        SelectItem* item = parseListItem(p);
        if (!item || !moveToColumnList(p, item, &s->groupBy, s->groupByColumns, true)) return false;
    } while (accept(p, TOKEN_COMMA));
    if (peek(p) != TOKEN_HAVING) return true;
    advance(p);
    // Must be cleared before the condition is read, as it separates HAVING from WHERE. The WHERE
    // condition has been read by then, and parseSelect still holds its tree in a local variable.
    s->inWhere = 0;
    ExprNode* root = parseCondition(p);
    if (!root) return false;
    s->having->root = root;
    return true;
}

bool parseOrderBy(Parse& p) {
    if (!expect(p, TOKEN_BY)) return false;
    ParserState* s = p.state;
    do {
        SelectItem* item = parseListItem(p);
        if (!item) return false;
        bool ascending = true;
        // DESC is tried first; ASC is consumed if present but changes nothing, because ascending
        // is the default.
        if (accept(p, TOKEN_DESC))
            ascending = false;
        else
            accept(p, TOKEN_ASC);
        if (!moveToColumnList(p, item, &s->orderBy, s->orderByColumns, ascending)) return false;
    } while (accept(p, TOKEN_COMMA));
    return true;
}

bool parseSelect(Parse& p) {
    // The star has to stand alone: FROM is expected right after it, so SELECT *, a is refused.
    if (accept(p, '*')) {
        if (!addStarItem(p)) return false;
    } else {
        do {
            if (!parseSelectItem(p)) return false;
        } while (accept(p, TOKEN_COMMA));
    }
    if (!expect(p, TOKEN_FROM)) return false;
    do {
        if (!parseFromEntry(p)) return false;
    } while (accept(p, TOKEN_COMMA));
    ExprNode* root;
    if (!parseOptionalWhere(p, &root)) return false;
    if (accept(p, TOKEN_GROUP) && !parseGroupBy(p)) return false;
    if (accept(p, TOKEN_ORDER) && !parseOrderBy(p)) return false;
    ParserState* s = p.state;
    // The kind is set directly and not through setStatementTable, because the tables of a SELECT
    // are held in fromList and there may be several.
    s->kind = COMMAND_SELECT;
    s->selectList.tableCount = s->tableCount;
    // With a star the list is reported as empty, leaving hasStar to tell the two cases apart. This
    // must wait until GROUP BY and ORDER BY are read: their items pass through the end of the
    // select list, and with a count of 0 they would overwrite and then clear the star in slot 0.
    if (s->selectList.itemCount > 0 && s->items[0]->isStar) s->selectList.itemCount = 0;
    installWhere(p, root);
    return true;
}

}  // namespace grammar

}  // namespace vendrake::engine
