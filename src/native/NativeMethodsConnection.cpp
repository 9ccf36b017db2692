// Natives of vendrake.VendrakeConnection that open, inspect and close connections.
#include "NativeMethods.h"
#include "parser/VendrakeParser.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

// Checked on the 16-bit characters: a wide character must not pass as the 8-bit one it would be cut to.
bool validAppIdCharacters(const JChar* chars) {
    // Reads exactly APP_ID_LENGTH characters with no length test of its own, so the caller must
    // have checked the length first, as readAppCrid does.
    for (int32_t i = 0; i < APP_ID_LENGTH; i++)
        if (!isAppIdCharacter(chars[i])) return false;
    return true;
}

// The id as message 88 shows it: a character that has no 8-bit form (or is zero) shows as '?'.
void showAppId(const JChar* chars, char* text) {
    // The buffer needs APP_ID_LENGTH + 1 characters, the last for the closing zero. 0xFF is still
    // shown as itself, while 0x100 becomes '?'.
    for (int32_t i = 0; i < APP_ID_LENGTH; i++)
        text[i] = chars[i] > 0 && chars[i] <= 0xFF ? static_cast<char>(chars[i]) : '?';
    text[APP_ID_LENGTH] = 0;
}

// The application id string as four 8-bit characters packed big-endian; false with an exception pending.
bool readAppCrid(Context context, TCObject appCrid, int32_t* crid) {
    if (!appCrid) {
        vm.throwNullArgumentException(context, "appCrid");
        return false;
    }
    // This test comes before the conversion and both loops, which take the length as given and
    // would read past the end of a shorter string.
    if (stringLength(appCrid) != APP_ID_LENGTH) {
        raiseError(context, DRIVER_EXCEPTION, Message::APP_ID_LENGTH);
        return false;
    }
    char text[APP_ID_LENGTH + 1] = {};
    vm.JCharP2CharPBuf(stringChars(appCrid), APP_ID_LENGTH, text);
    // The 8-bit text is packed only once this check has passed. On failure showAppId overwrites it
    // with a readable form for the message.
    if (!validAppIdCharacters(stringChars(appCrid))) {
        showAppId(stringChars(appCrid), text);
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_APP_ID, text);
        return false;
    }
    // The first character ends up in the highest byte: 'A', 'B', 'C', 'D' give 0x41, 0x4142,
    // 0x414243, then 0x41424344. Without the cast to uint8_t, a character above 0x7F could be
    // sign-extended and set all the bits above it.
    uint32_t packed = 0;
    for (int i = 0; i < APP_ID_LENGTH; i++) packed = (packed << 8) | static_cast<uint8_t>(text[i]);
    *crid = static_cast<int32_t>(packed);
    return true;
}

void returnConnection(NativeParams* p, int32_t crid, TCObject params) {
    TCObject connection = openConnection(p->context, crid, params);
    // The lock is dropped as the last step, with no further call before the connection is stored
    // as the result. A null connection is passed on as a null result.
    if (connection) vm.setObjectLock(connection, 0);
    p->retObject = connection;
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

VENDRAKE_EXPORT void vVC_privateGetInstance(NativeParams* p) {
    runNative(p, [p] { returnConnection(p, vm.getApplicationId(), nullptr); });
}

VENDRAKE_EXPORT void vVC_privateGetInstance_s(NativeParams* p) {
    runNative(p, [p] {
        // Cleared first because a rejected id returns without reaching returnConnection, which is
        // what sets the result.
        p->retObject = nullptr;
        int32_t crid = 0;
        if (readAppCrid(p->context, p->objArgs[0], &crid)) returnConnection(p, crid, nullptr);
    });
}

VENDRAKE_EXPORT void vVC_privateGetInstance_ss(NativeParams* p) {
    runNative(p, [p] {
        p->retObject = nullptr;
        int32_t crid = 0;
        if (readAppCrid(p->context, p->objArgs[0], &crid)) returnConnection(p, crid, p->objArgs[1]);
    });
}

VENDRAKE_EXPORT void vVC_getSourcePath(NativeParams* p) {
    runNative(p, [p] {
        p->retObject = nullptr;
        TCObject connection = p->objArgs[0];
        if (!checkConnectionOpen(p->context, connection)) return;
        TCObject path = vm.createStringObjectFromCharP(p->context, connSourcePath(connection), -1);
        if (path) vm.setObjectLock(path, 0);
        p->retObject = path;
    });
}

VENDRAKE_EXPORT void vVC_getSlot(NativeParams* p) {
    runNative(p, [p] { p->retValue.asInt = connSlot(p->objArgs[0]); });
}

VENDRAKE_EXPORT void vVC_isOpen_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        if (!checkConnectionAndArgument(p, "tableName")) return;
        TCObject name = p->objArgs[1];
        // This limit also protects the buffer below: a name of exactly MAX_TABLE_NAME_LENGTH
        // characters fits, with one place left for the closing zero.
        if (stringLength(name) > MAX_TABLE_NAME_LENGTH) {
            raiseError(p->context, DRIVER_EXCEPTION, Message::TABLE_NAME_TOO_BIG);
            return;
        }
        char text[MAX_TABLE_NAME_LENGTH + 1] = {};
        vm.JCharP2CharPBuf(stringChars(name), stringLength(name), text);
        // Lowercasing must come before hashing, so that "Person" and "PERSON" are both looked up
        // under the hash of "person".
        vm.CharPToLower(text);
        int32_t hash = vm.hashCode(text);
        auto* open = static_cast<Table*>(vm.htGetPtr(connTables(p->objArgs[0]), hash));
        // Different names can share a hash, so a hit counts only if the table found really has
        // this name.
        p->retValue.asInt = open != nullptr && isTableNamed(open, text);
    });
}

VENDRAKE_EXPORT void vVC_closeAll(NativeParams* p) {
    runNative(p, [p] {
        TCObject connection = p->objArgs[0];
        if (!checkConnectionOpen(p->context, connection)) return;
        // Logged while the connection is still open; if logging fails, nothing is released and the
        // connection stays usable. The parser state goes last, after the connection.
        if (!logCloseAll(p->context, connection)) return;
        releaseConnection(p->context, connection);
        freeParserState(p->context);
    });
}

// Uses only the context and none of the arguments, so it needs no connection.
void vVC_releaseParserState(NativeParams* p) {
    freeParserState(p->context);
}
