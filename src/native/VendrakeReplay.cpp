// Replay of a command log (vVC_privateProcessLogs_Ssb): each logged line runs again with the same effect,
// on the connection of the last "new VendrakeConnection" line, opened with the parameters given to the
// replay. Lines that only read the database (row counts, row iterators, preparing) and repairs of the
// original files (recovery, conversion) are skipped, so that a log the engine wrote replays to the same
// tables, row for row.
#include <cstring>
#include <vector>

#include "NativeMethods.h"
#include "PreparedStatement.h"
#include "VendrakeCatalogue.h"
#include "VendrakeLog.h"
#include "VendrakeStatements.h"
#include "parser/VendrakeParser.h"

namespace vendrake::engine {

namespace {

constexpr int32_t TEXT_CHARS = 1023;  // longest command or message text written to debug or a message
constexpr char CONNECTION_LINE[] = "new VendrakeConnection(";
constexpr int32_t CONNECTION_LINE_LENGTH = sizeof CONNECTION_LINE - 1;
constexpr char PREPARED_PREFIX[] = "PREP: ";
constexpr int32_t PREPARED_PREFIX_LENGTH = sizeof PREPARED_PREFIX - 1;

// The replay's current connection (pinned while it is current) and whether the replay created it.
struct Replay {
    Context context;
    TCObject params;
    TCObject connection = nullptr;
    bool created = false;
    int32_t number = 0;  // 1-based number of the command being run
};

struct Text {
    const JChar* chars;
    int32_t length;
};

// The 8-bit form of a text for messages and debug lines, cut at TEXT_CHARS characters.
void shownText(Text text, char* buffer) {
    int32_t length = text.length < TEXT_CHARS ? text.length : TEXT_CHARS;
    vm.JCharP2CharPBuf(text.chars, length, buffer);
    buffer[length] = 0;
}

bool startsWith(Text text, const char* prefix, bool ignoreCase) {
    int32_t length = static_cast<int32_t>(strlen(prefix));
    return text.length >= length && startsWithAscii(text.chars, prefix, text.length, length, ignoreCase);
}

// Whether the text's first word (its leading letters) is `word`, without regard to case.
bool firstWordIs(Text text, const char* word) {
    int32_t length = static_cast<int32_t>(strlen(word));
    if (!startsWith(text, word, true)) return false;
    if (text.length == length) return true;
    JChar next = text.chars[length];
    return !((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'));
}

// Lines that read the database or repair the original files: nothing to run again.
bool isSkippedLine(Text text) {
    static const char* const SKIPPED[] = {"getRowCount",    "getRowCountDeleted", "getCurrentRowId",
                                          "getRowIterator", "prepareStatement",   "convert"};
    for (const char* word : SKIPPED)
        if (firstWordIs(text, word)) return true;
    return startsWith(text, "recover table ", true);
}

// Leaves the current connection: a connection the replay created is released (its tables closed
// properly); one that was already open belongs to its owner and stays open.
void leaveConnection(Replay& replay) {
    TCObject connection = replay.connection;
    replay.connection = nullptr;
    if (!connection) return;
    if (replay.created) {
        TCObject pending = replay.context->pendingException;
        releaseConnection(replay.context, connection);
        if (pending) replay.context->pendingException = pending;
    }
    vm.setObjectLock(connection, 0);
}

// "new VendrakeConnection(ABCD,params)": the four characters after the parenthesis are the application id.
bool runConnectionLine(Replay& replay, Text text) {
    bool wellFormed = text.length > CONNECTION_LINE_LENGTH + APP_ID_LENGTH &&
                      text.chars[CONNECTION_LINE_LENGTH + APP_ID_LENGTH] == ',';
    uint32_t crid = 0;
    for (int32_t i = 0; wellFormed && i < APP_ID_LENGTH; i++) {
        JChar c = text.chars[CONNECTION_LINE_LENGTH + i];
        wellFormed = isAppIdCharacter(c);
        crid = (crid << 8) | static_cast<uint8_t>(c);
    }
    if (!wellFormed) {
        char shown[TEXT_CHARS + 1];
        shownText(text, shown);
        raiseError(replay.context, DRIVER_EXCEPTION, Message::REPLAY_BAD_CONNECTION_LINE, shown);
        return false;
    }
    bool created = false;
    TCObject connection = openConnection(replay.context, static_cast<int32_t>(crid), replay.params, &created);
    if (!connection) return false;
    if (connection == replay.connection) {
        vm.setObjectLock(connection, 0);  // the same connection again: one pin is enough
        return true;
    }
    leaveConnection(replay);
    replay.connection = connection;
    replay.created = created;
    return true;
}

// Walks every row of a replayed query, as the program that logged it did, then frees the result set.
void walkAndClose(Context context, TCObject resultSet) {
    TCObject args[1] = {resultSet};
    NativeParams call{};
    call.objArgs = args;
    call.context = context;
    do {
        call.retValue.asInt = 0;
        vRS_next(&call);
    } while (call.retValue.asInt && !context->pendingException);
    TCObject pending = context->pendingException;
    vRS_close(&call);
    if (pending) context->pendingException = pending;
    vm.setObjectLock(resultSet, 0);
}

// "setRowInc T n".
bool runRowIncLine(Replay& replay, Text text) {
    char line[TEXT_CHARS + 1];
    shownText(text, line);
    char name[MAX_TABLE_NAME_LENGTH + 2] = {};
    int32_t increment = 0;
    char rest = 0;
    if (sscanf(line, "%*s %24s %d %c", name, &increment, &rest) != 2) {
        raiseError(replay.context, SQL_PARSE_EXCEPTION, Message::SYNTAX_ERROR);
        return false;
    }
    if (strlen(name) > static_cast<size_t>(MAX_TABLE_NAME_LENGTH)) {
        raiseError(replay.context, DRIVER_EXCEPTION, Message::TABLE_NAME_TOO_BIG);
        return false;
    }
    return setTableRowInc(replay.context, replay.connection, name, increment);
}

bool isBlankChar(JChar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text without its leading blanks (for reading its first word).
Text withoutLeadingBlanks(Text text) {
    while (text.length > 0 && isBlankChar(text.chars[0])) text = Text{text.chars + 1, text.length - 1};
    return text;
}

// "purge T": the purge native itself, on the replay's connection.
bool runPurgeLine(Replay& replay, Text text) {
    Text name = withoutLeadingBlanks(Text{text.chars + 5, text.length - 5});
    TCObject nameString = vm.createStringObjectFromTCHARP(replay.context, name.chars, name.length);
    if (!nameString) return false;
    TCObject args[2] = {replay.connection, nameString};
    NativeParams call{};
    call.objArgs = args;
    call.context = replay.context;
    vVC_purge_s(&call);
    vm.setObjectLock(nameString, 0);
    return !replay.context->pendingException;
}

// A statement, routed by its first word (whatever its case, after any leading blanks), as the program's
// call did.
void runSql(Replay& replay, Text sql) {
    Context context = replay.context;
    Text words = withoutLeadingBlanks(sql);
    if (firstWordIs(words, "create")) {
        runCreate(context, replay.connection, sql.chars, sql.length);
    } else if (firstWordIs(words, "select")) {
        TCObject resultSet = runQuery(context, replay.connection, sql.chars, sql.length);
        if (resultSet) walkAndClose(context, resultSet);
    } else {
        runUpdate(context, replay.connection, sql.chars, sql.length);
    }
}

// ---------------------------------------------------------------------------------------------------------
// "PREP: " lines: the executed SQL with its parameters' values. SQL cannot write every value, so the log
// writes a BLOB as x'...' (hex digits), a WHERE number that the lexer cannot read as n'...' (its text), and
// a parameter never given a value as "?". Such a line runs as the program ran it: prepared with a "?" for
// each of them, the BLOBs and number texts bound, the others left unset.

enum class MarkerKind { UNSET, BLOB, NUMBER };

// One x'...', n'...' or "?" of the line, outside quoted texts.
struct Marker {
    int32_t start;
    int32_t length;
    MarkerKind kind;
};

bool isWordChar(JChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int32_t hexValue(JChar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isNumberChar(JChar c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The length of the literal starting at `at`: `letter` (either case), an apostrophe, characters that
// `inside` accepts, an apostrophe; 0 when there is none (or it continues a word).
template <typename Inside>
int32_t literalLength(Text sql, int32_t at, char letter, Inside inside) {
    JChar first = sql.chars[at];
    if ((first != letter && first != letter - 'a' + 'A') || (at > 0 && isWordChar(sql.chars[at - 1])) ||
        at + 1 >= sql.length || sql.chars[at + 1] != '\'')
        return 0;
    int32_t end = at + 2;
    while (end < sql.length && inside(sql.chars[end])) end++;
    return end < sql.length && sql.chars[end] == '\'' ? end + 1 - at : 0;
}

// The marker at `at`, if any.
bool markerAt(Text sql, int32_t at, Marker* marker) {
    if (sql.chars[at] == '?') {
        *marker = Marker{at, 1, MarkerKind::UNSET};
        return true;
    }
    int32_t length = literalLength(sql, at, 'x', [](JChar c) { return hexValue(c) >= 0; });
    if (length > 0 && (length - 3) % 2 == 0) {
        *marker = Marker{at, length, MarkerKind::BLOB};
        return true;
    }
    length = literalLength(sql, at, 'n', isNumberChar);
    *marker = Marker{at, length, MarkerKind::NUMBER};
    return length > 3;
}

// The markers of the line, in order, skipping quoted texts as the lexer does.
std::vector<Marker> markersOf(Text sql) {
    std::vector<Marker> markers;
    bool quoted = false;
    for (int32_t i = 0; i < sql.length; i++) {
        JChar c = sql.chars[i];
        Marker marker{};
        if (quoted) {
            if (c == '\\')
                i++;
            else if (c == '\'')
                quoted = false;
        } else if (markerAt(sql, i, &marker)) {
            markers.push_back(marker);
            i += marker.length - 1;
        } else {
            quoted = c == '\'';
        }
    }
    return markers;
}

// The line's SQL with a "?" in place of each marker; null with an exception pending.
TCObject parameterizedSql(Context context, Text sql, const std::vector<Marker>& markers) {
    int32_t length = sql.length;
    for (const Marker& marker : markers) length -= marker.length - 1;
    TCObject text = vm.createStringObjectWithLen(context, length);
    if (!text) return nullptr;
    JChar* out = stringChars(text);
    int32_t from = 0;
    for (const Marker& marker : markers) {
        memcpy(out, sql.chars + from, sizeof(JChar) * (marker.start - from));
        out += marker.start - from;
        *out++ = u'?';
        from = marker.start + marker.length;
    }
    memcpy(out, sql.chars + from, sizeof(JChar) * (sql.length - from));
    return text;
}

// Binds the value of a BLOB or number marker to parameter `index`.
bool bindMarker(Context context, TCObject statement, int32_t index, Text sql, const Marker& marker) {
    const JChar* inside = sql.chars + marker.start + 2;
    int32_t length = marker.length - 3;
    if (marker.kind == MarkerKind::NUMBER) {
        TCObject text = vm.createStringObjectFromTCHARP(context, inside, length);
        if (!text) return false;
        bool bound = setTextParameter(context, statement, index, text);
        vm.setObjectLock(text, 0);  // the statement keeps it
        return bound;
    }
    TCObject bytes = vm.createArrayObject(context, "[B", length / 2);
    if (!bytes) return false;
    for (int32_t i = 0; i < length / 2; i++)
        arrayStart<uint8_t>(bytes)[i] =
            static_cast<uint8_t>(hexValue(inside[2 * i]) * 16 + hexValue(inside[2 * i + 1]));
    bool bound = setBlobParameter(context, statement, index, bytes);
    vm.setObjectLock(bytes, 0);  // the statement keeps its own copy
    return bound;
}

void executePrepared(Replay& replay, TCObject statement, Text sql, const std::vector<Marker>& markers) {
    Context context = replay.context;
    for (size_t i = 0; i < markers.size(); i++)
        if (markers[i].kind != MarkerKind::UNSET &&
            !bindMarker(context, statement, static_cast<int32_t>(i), sql, markers[i]))
            return;
    if (preparedType(statement) == PREPARED_SELECT) {
        TCObject resultSet = executePreparedQuery(context, statement);
        if (resultSet) walkAndClose(context, resultSet);
    } else {
        executePreparedUpdate(context, statement);
    }
}

void runPreparedLine(Replay& replay, Text sql) {
    std::vector<Marker> markers = markersOf(sql);
    if (markers.empty()) return runSql(replay, sql);
    Context context = replay.context;
    TCObject text = parameterizedSql(context, sql, markers);
    if (!text) return;
    TCObject statement = prepareStatement(context, replay.connection, text);
    vm.setObjectLock(text, 0);  // the statement keeps its SQL
    if (!statement) return;
    executePrepared(replay, statement, sql, markers);
    // Each line has its own values, so its statement is not kept; a connection the replay did not open
    // may have prepared the same text for its owner, and keeps it.
    if (!replay.created) return;
    TCObject pending = context->pendingException;
    closePrepared(context, statement, true);
    if (pending) context->pendingException = pending;
}

// Runs one logged command; false with an exception pending.
bool runCommand(Replay& replay, Text text) {
    Context context = replay.context;
    if (startsWith(text, CONNECTION_LINE, false)) return runConnectionLine(replay, text);
    if (withoutLeadingBlanks(text).length == 0 || isSkippedLine(text)) return true;
    if (!replay.connection) {
        raiseError(context, DRIVER_EXCEPTION, Message::REPLAY_WITHOUT_CONNECTION, replay.number);
        return false;
    }
    if (firstWordIs(text, "closeAll")) {
        replay.created = true;  // the log closed it: released whoever opened it
        leaveConnection(replay);
        freeParserState(context);
        return !context->pendingException;
    }
    if (firstWordIs(text, "setRowInc")) return runRowIncLine(replay, text);
    if (firstWordIs(text, "purge")) return runPurgeLine(replay, text);
    if (startsWith(text, PREPARED_PREFIX, false))
        runPreparedLine(replay,
                        Text{text.chars + PREPARED_PREFIX_LENGTH, text.length - PREPARED_PREFIX_LENGTH});
    else
        runSql(replay, text);
    return !context->pendingException;
}

// Debug line and driver exception of a failed command.
void reportFailure(Replay& replay, Text text, bool debug) {
    Context context = replay.context;
    if (debug) {
        char command[TEXT_CHARS + 1], message[TEXT_CHARS + 1] = "null";
        shownText(text, command);
        TCObject text16 = objObj(context->pendingException, managed::exception::MESSAGE);
        if (text16) shownText(Text{stringChars(text16), stringLength(text16)}, message);
        vm.debug("%s - %s", command, message);
    }
    wrapPendingAsDriverException(context);
}

void replayCommands(NativeParams* p) {
    TCObject commands = p->objArgs[0];
    bool debug = p->intArgs[0] != 0;
    if (!commands) return vm.throwNullArgumentException(p->context, "commands");
    Replay replay{p->context, p->objArgs[1]};
    TCObject* items = arrayStart<TCObject>(commands);
    for (int32_t i = 0; i < arrayLength(commands); i++) {
        replay.number = i + 1;
        p->retValue.asInt = replay.number;
        if (debug) vm.debug("running command # %d", replay.number);
        TCObject item = items[i];
        Text text = item ? Text{stringChars(item), stringLength(item)} : Text{nullptr, 0};
        if (runCommand(replay, text)) continue;
        reportFailure(replay, text, debug);
        leaveConnection(replay);
        return;
    }
    if (replay.connection) vm.setObjectLock(replay.connection, 0);
    p->retObject = replay.connection;
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

// Static; objArgs: the command strings, the parameter string; intArgs[0]: the debug flag. Returns the
// connection of the last "new VendrakeConnection" line (null after a closeAll line, or when there was
// none) and, in retValue, the number of commands run, or the 1-based number of the one that failed.
VENDRAKE_EXPORT void vVC_privateProcessLogs_Ssb(NativeParams* p) {
    p->retObject = nullptr;
    p->retValue.asInt = 0;
    runNative(p, [p] { replayCommands(p); });
}
