// A native of our own for the shell's .schema and .dump: the CREATE TABLE and CREATE INDEX statements that
// make a table again as it is (types, sizes, NOCASE, defaults, NOT NULL, primary key, every index).
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "NativeMethods.h"
#include "Vendrake.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

// The statements are built as UTF-16 text, as host strings hold it; names and numbers are 8-bit.
using Text = std::u16string;

// Widens each byte to one UTF-16 unit. Going through uint8_t keeps 0xE9 as 0x00E9; a signed char
// would become 0xFFE9. The loop's own += adds a single char16_t, so it uses the string's member
// operator and does not recurse.
Text& operator+=(Text& out, const char* bytes) {
    for (const char* c = bytes; *c; c++) out += static_cast<char16_t>(static_cast<uint8_t>(*c));
    return out;
}

// A string literal of the dialect: inside quotes a backslash takes the next character literally.
void appendQuoted(Text& out, const char16_t* text, size_t length) {
    // Only the quote and the backslash need escaping: the text it's becomes 'it\'s', and a\b
    // becomes 'a\\b'.
    out += u'\'';
    for (size_t i = 0; i < length; i++) {
        if (text[i] == u'\'' || text[i] == u'\\') out += u'\\';
        out += text[i];
    }
    out += u'\'';
}

// For 8-bit texts, here the formatted dates: widened first, then quoted by the overload above so
// that both follow the same escaping.
void appendQuoted(Text& out, const char* text) {
    Text wide;
    wide += text;
    appendQuoted(out, wide.data(), wide.size());
}

// Writes the column type as CREATE TABLE spells it. Text and blob types carry their size: a NOCASE
// column of size 20 becomes VARCHAR(20) NOCASE. A type without a case of its own is written as a
// BLOB.
void appendTypeName(Text& out, const Table* table, int32_t c) {
    char size[16];
    snprintf(size, sizeof size, "(%d)", table->colSizes[c]);
    switch (table->colTypes[c]) {
        case CHARS:
            out += "VARCHAR";
            out += size;
            return;
        case CHARS_NOCASE:
            out += "VARCHAR";
            out += size;
            out += " NOCASE";
            return;
        case SHORT:
            out += "SHORT";
            return;
        case INT:
            out += "INT";
            return;
        case LONG:
            out += "LONG";
            return;
        case FLOAT:
            out += "FLOAT";
            return;
        case DOUBLE:
            out += "DOUBLE";
            return;
        case DATE:
            out += "DATE";
            return;
        case DATETIME:
            out += "DATETIME";
            return;
        default:
            out += "BLOB";
            out += size;
            return;
    }
}

// The default as the literal that gives it back: numbers as numbers, texts and dates quoted.
void appendDefault(Text& out, int8_t type, const FieldValue* value) {
    // Numbers are formatted here and appended unquoted at the end; the text and date cases append
    // their own quoted literal and return before that.
    char text[64];
    switch (type) {
        case CHARS:
        case CHARS_NOCASE:
            appendQuoted(out, value->chars, value->length());
            return;
        case SHORT:
            vm.int2str(value->asShort, text);
            break;
        case INT:
            vm.int2str(value->asInt, text);
            break;
        case LONG:
            vm.long2str(value->asLong, text);
            break;
        case FLOAT:
            vm.double2str(value->asFloat, -1, text);
            break;
        case DOUBLE:
            vm.double2str(value->asDouble, -1, text);
            break;
        case DATE: {
            // The date is one decimal number, yyyymmdd: 20240309 splits into 2024, 3 and 9 and
            // gives '2024/03/09'. The zero padding keeps each part at its fixed width.
            int32_t d = value->asDate;
            snprintf(text, sizeof text, "%04d/%02d/%02d", d / 10000, d / 100 % 100, d % 100);
            appendQuoted(out, text);
            return;
        }
        default: {
            // Reached for DATETIME, since the caller leaves out blobs. The time packs hours,
            // minutes, seconds and milliseconds into one number: 143005007 gives 14:30:05:007.
            int32_t d = value->asDate, t = value->asTime;
            snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d:%03d", d / 10000, d / 100 % 100,
                     d % 100, t / 10000000, t / 100000 % 100, t / 1000 % 100, t % 1000);
            appendQuoted(out, text);
            return;
        }
    }
    out += text;
}

// The entries of columns are table column numbers, written in the order given, which for a key or
// an index over several columns is part of its meaning.
void appendColumnList(Text& out, const Table* table, const uint8_t* columns, int32_t count) {
    out += u'(';
    for (int32_t i = 0; i < count; i++) {
        if (i > 0) out += ", ";
        out += table->colNames[columns[i]];
    }
    out += u')';
}

// Builds the whole CREATE TABLE statement. Each column is written as name, type, PRIMARY KEY,
// DEFAULT, NOT NULL, with the parts that do not apply left out.
Text createTableText(const Table* table, const char* name) {
    Text out;
    out += "CREATE TABLE ";
    out += name;
    out += " (";
    for (int32_t c = 1; c < table->colCount; c++) {  // column 0 is the row id
        if (c > 1) out += ", ";
        out += table->colNames[c];
        out += u' ';
        appendTypeName(out, table, c);
        if (c == table->pkColumn) out += " PRIMARY KEY";
        // The flag alone is not enough, because the default's value is read through the pointer.
        // Blobs are excluded because appendDefault would format them as a date and time.
        if ((table->colFlags[c] & COLUMN_HAS_DEFAULT) && table->colDefaults[c] &&
            table->colTypes[c] != BLOB) {
            out += " DEFAULT ";
            appendDefault(out, table->colTypes[c], table->colDefaults[c]);
        }
        if (table->colFlags[c] & COLUMN_NOT_NULL) out += " NOT NULL";
    }
    // A key over several columns goes at the end of the list, and only when no single column is
    // the key, so the statement never has two PRIMARY KEY clauses.
    if (table->pkColumn < 0 && table->pkColsCount > 0) {
        out += ", PRIMARY KEY ";
        appendColumnList(out, table, table->pkCols, table->pkColsCount);
    }
    out += u')';
    return out;
}

// One CREATE INDEX per index that is not the primary key's; the engine keeps no index names, so each gets
// one made of the table's and the columns' names.
void addIndexTexts(const Table* table, const char* name, std::vector<Text>& texts) {
    // Writes one statement: table t with columns a and b gives CREATE INDEX t_a_b ON t(a, b).
    auto add = [&](const uint8_t* columns, int32_t count) {
        Text out;
        out += "CREATE INDEX ";
        out += name;
        for (int32_t i = 0; i < count; i++) {
            out += u'_';
            out += table->colNames[columns[i]];
        }
        out += " ON ";
        out += name;
        appendColumnList(out, table, columns, count);
        texts.push_back(std::move(out));
    };
    for (int32_t c = 1; c < table->colCount; c++) {
        // The primary key's column is skipped because PRIMARY KEY in the CREATE TABLE text already
        // stands for its index.
        if (!(table->colFlags[c] & COLUMN_HAS_INDEX) || c == table->pkColumn) continue;
        // The list functions take column numbers as bytes, so the loop counter is copied into a
        // byte that lives through the call.
        uint8_t column = static_cast<uint8_t>(c);
        add(&column, 1);
    }
    for (int32_t k = 0; k < table->composedCount; k++) {
        // The composed index of the primary key is skipped for the same reason as the
        // single-column one above.
        if (k == table->pkComposedSlot) continue;
        add(table->composed[k]->columns, table->composed[k]->colCount);
    }
}

// Copies the statements into a new String array, in order. The array stays locked until it is
// filled, and its lock is cleared on the failure path too; null means that an object could not be
// created.
TCObject stringsArray(Context context, const std::vector<Text>& texts) {
    TCObject array = vm.createArrayObject(context, "[java.lang.String", static_cast<int32_t>(texts.size()));
    if (!array) return nullptr;
    TCObject* items = arrayStart<TCObject>(array);
    for (size_t i = 0; i < texts.size(); i++) {
        TCObject string =
            vm.createStringObjectFromTCHARP(context, texts[i].data(), static_cast<int32_t>(texts[i].size()));
        if (!string) {
            vm.setObjectLock(array, 0);
            return nullptr;
        }
        // The string is stored before its lock is cleared, so the locked array already refers to
        // it when it loses its own protection.
        items[i] = string;
        vm.setObjectLock(string, 0);
    }
    vm.setObjectLock(array, 0);
    return array;
}

void tableSchema(NativeParams* p) {
    if (!checkConnectionAndArgument(p, "tableName")) return;
    TCObject text = p->objArgs[1];
    // Must precede the copy below: the buffer holds MAX_TABLE_NAME_LENGTH characters and a zero.
    if (stringLength(text) > MAX_TABLE_NAME_LENGTH) {
        raiseError(p->context, DRIVER_EXCEPTION, Message::TABLE_NAME_TOO_BIG);
        return;
    }
    char name[MAX_TABLE_NAME_LENGTH + 1] = {};
    vm.JCharP2CharPBuf(stringChars(text), stringLength(text), name);
    // Folds only A to Z. The folded name serves both the lookup and the statements, so Person is
    // written as person.
    for (char* c = name; *c; c++)
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    Table* table = getTable(p->context, tableSpaceOf(p->objArgs[0]), name);
    if (!table) return;
    try {
        // The CREATE TABLE text comes first, so the statements can be run in array order: each
        // index finds its table already made.
        std::vector<Text> texts{createTableText(table, name)};
        addIndexTexts(table, name, texts);
        p->retObject = stringsArray(p->context, texts);
    } catch (const std::bad_alloc&) {
        // Growing the texts can throw a C++ exception; it is turned into the host's out-of-memory
        // error here.
        vm.throwExceptionNamed(p->context, OUT_OF_MEMORY_ERROR, nullptr);
    }
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

VENDRAKE_EXPORT void vVC_getTableSchema_s(NativeParams* p) {
    runNative(p, [p] {
        // Cleared first, so every early return in tableSchema leaves a null result.
        p->retObject = nullptr;
        tableSchema(p);
    });
}
