// Replay of a command log (vVC_privateProcessLogs_Ssb): each logged line runs again with the same effect,
// on the connection of the last "new VendrakeConnection" line, opened with the parameters given to the
// replay. Lines that only read the database (row counts, row iterators, preparing) and repairs of the
// original files (recovery, conversion) are skipped, so that a log the engine wrote replays to the same
// tables, row for row.
#include <cstring>

#include "NativeMethods.h"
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
        text = Text{text.chars + PREPARED_PREFIX_LENGTH, text.length - PREPARED_PREFIX_LENGTH};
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
