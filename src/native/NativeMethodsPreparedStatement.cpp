// Natives of vendrake.PreparedStatement: the open checks, the arguments of each setter, and the result slots.
#include "NativeMethods.h"
#include "PreparedStatement.h"

namespace vendrake::engine {

namespace {

// Runs `body` on an open statement (objArgs[0]).
template <typename Body>
void onOpenStatement(NativeParams* p, Body body) {
    // The body is captured by reference, so it has to run before this function returns. It is
    // skipped when the open check fails, leaving whatever result the native set beforehand.
    runNative(p, [p, &body] {
        TCObject statement = p->objArgs[0];
        if (checkPreparedOpen(p->context, statement)) body(statement);
    });
}

// The caller's fill must write the member that belongs to the type it passes, since
// setTypedParameter gets only the type to tell them apart. The value starts zeroed, and the
// parameter index is int argument 0.
template <typename Fill>
void setTyped(NativeParams* p, int32_t type, Fill fill) {
    onOpenStatement(p, [p, type, &fill](TCObject statement) {
        FieldValue value{};
        fill(&value);
        setTypedParameter(p->context, statement, p->intArgs[0], type, &value);
    });
}

// The date of an ombrix.util.Date as the text "yyyy/mm/dd", with " 00:00:00:000" for a DATETIME.
int32_t dateText(TCObject date, bool withTime, JChar* text) {
    using namespace managed::date;
    dateToText(objInt(date, YEAR), objInt(date, MONTH), objInt(date, DAY), text);
    // The lengths are fixed by the format: 4 + 1 + 2 + 1 + 2 = 10 characters for the date, and 13
    // more for the time part make 23. With a time, the second call writes the whole text again
    // from the start.
    if (!withTime) return 10;
    dateTimeToText(objInt(date, YEAR), objInt(date, MONTH), objInt(date, DAY), 0, 0, 0, 0, text);
    return 23;
}

// Differs from dateText in taking the hour, minute, second and milliseconds from the object, whose
// fields have their own indexes. The two formatters are therefore not interchangeable.
int32_t timeText(TCObject time, JChar* text) {
    using namespace managed::time;
    dateTimeToText(objInt(time, YEAR), objInt(time, MONTH), objInt(time, DAY), objInt(time, HOUR),
                   objInt(time, MINUTE), objInt(time, SECOND), objInt(time, MILLIS), text);
    return 23;
}

template <typename Format>
void setDateFrom(NativeParams* p, Format format) {
    onOpenStatement(p, [p, &format](TCObject statement) {
        TCObject given = p->objArgs[1];
        // Room for the longest text, 23 characters, and a closing zero.
        JChar text[24] = {};
        // A null object skips the formatter, which therefore need not handle null, and is passed
        // on as a null text of length 0.
        int32_t length = given ? format(given, text) : 0;
        setCharsParameter(p->context, statement, p->intArgs[0], given ? text : nullptr, length);
    });
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

VENDRAKE_EXPORT void vVC_prepareStatement_s(NativeParams* p) {
    // Set before the checks, so that a call they stop returns null.
    p->retObject = nullptr;
    runNative(p, [p] {
        if (!checkConnectionAndArgument(p, "sql")) return;
        // The statement stays pinned while it is open: the connection's cache holds it.
        p->retObject = prepareStatement(p->context, p->objArgs[0], p->objArgs[1]);
    });
}

VENDRAKE_EXPORT void vPS_setShort_is(NativeParams* p) {
    // The short arrives in a 32-bit argument and only its low 16 bits are kept: 65535 becomes -1
    // and 70000 becomes 4464.
    setTyped(p, SHORT, [p](FieldValue* v) { v->asShort = static_cast<int16_t>(p->intArgs[1]); });
}

VENDRAKE_EXPORT void vPS_setInt_ii(NativeParams* p) {
    setTyped(p, INT, [p](FieldValue* v) { v->asInt = p->intArgs[1]; });
}

VENDRAKE_EXPORT void vPS_setLong_il(NativeParams* p) {
    // Wide arguments are counted separately from int arguments, so the value is wide argument 0
    // although it follows the index.
    setTyped(p, LONG, [p](FieldValue* v) { v->asLong = p->wideArgs[0]; });
}

VENDRAKE_EXPORT void vPS_setFloat_id(NativeParams* p) {
    // A FLOAT also travels in the double member and is not narrowed here.
    setTyped(p, FLOAT, [p](FieldValue* v) { v->asDouble = wideArgDouble(p, 0); });
}

VENDRAKE_EXPORT void vPS_setDouble_id(NativeParams* p) {
    setTyped(p, DOUBLE, [p](FieldValue* v) { v->asDouble = wideArgDouble(p, 0); });
}

VENDRAKE_EXPORT void vPS_setString_is(NativeParams* p) {
    onOpenStatement(p, [p](TCObject statement) {
        setTextParameter(p->context, statement, p->intArgs[0], p->objArgs[1]);
    });
}

VENDRAKE_EXPORT void vPS_setStringChars_i(NativeParams* p) {
    onOpenStatement(p, [p](TCObject statement) {
        // The characters come as a raw address in wide argument 0, with their count in int
        // argument 1. A negative count stands for null, while 0 is an empty text. The address must
        // stay valid for the whole call.
        int32_t length = p->intArgs[1];
        const auto* text = reinterpret_cast<const JChar*>(static_cast<intptr_t>(p->wideArgs[0]));
        setCharsParameter(p->context, statement, p->intArgs[0], length < 0 ? nullptr : text,
                          length < 0 ? 0 : length);
    });
}

VENDRAKE_EXPORT void vPS_setStringAscii_i(NativeParams* p) {
    onOpenStatement(p, [p](TCObject statement) {
        int32_t length = p->intArgs[1];
        const auto* text = reinterpret_cast<const char*>(static_cast<intptr_t>(p->wideArgs[0]));
        // As in vPS_setStringChars_i, a negative length stands for null. Here a null address with
        // length 0 is replaced by "", so that an empty text is not taken for a null one.
        setAsciiParameter(p->context, statement, p->intArgs[0],
                          length < 0 ? nullptr
                          : text     ? text
                                     : "",
                          length < 0 ? 0 : length);
    });
}

VENDRAKE_EXPORT void vPS_setBlob_iB(NativeParams* p) {
    onOpenStatement(p, [p](TCObject statement) {
        setBlobParameter(p->context, statement, p->intArgs[0], p->objArgs[1]);
    });
}

VENDRAKE_EXPORT void vPS_setDate_id(NativeParams* p) {
    setDateFrom(p, [](TCObject date, JChar* text) { return dateText(date, false, text); });
}

VENDRAKE_EXPORT void vPS_setDateTime_id(NativeParams* p) {
    // The Date supplies only year, month and day, so the time part is written as zeros.
    setDateFrom(p, [](TCObject date, JChar* text) { return dateText(date, true, text); });
}

VENDRAKE_EXPORT void vPS_setDateTime_it(NativeParams* p) {
    // Object argument 1 is a Time here, not a Date, so it has to go through timeText.
    setDateFrom(p, [](TCObject time, JChar* text) { return timeText(time, text); });
}

VENDRAKE_EXPORT void vPS_setNull_i(NativeParams* p) {
    onOpenStatement(p, [p](TCObject statement) { setNullParameter(p->context, statement, p->intArgs[0]); });
}

VENDRAKE_EXPORT void vPS_clearParameters(NativeParams* p) {
    onOpenStatement(p, [](TCObject statement) { clearPreparedParameters(statement); });
}

VENDRAKE_EXPORT void vPS_executeQuery(NativeParams* p) {
    p->retObject = nullptr;
    onOpenStatement(p, [p](TCObject statement) {
        TCObject resultSet = executePreparedQuery(p->context, statement);
        // Unlike the statement from vVC_prepareStatement_s, the result set does not stay pinned:
        // it is unlocked as it is handed to the caller.
        if (resultSet) vm.setObjectLock(resultSet, 0);
        p->retObject = resultSet;
    });
}

VENDRAKE_EXPORT void vPS_executeUpdate(NativeParams* p) {
    // This is the result when the statement is not open; otherwise the value from
    // executePreparedUpdate replaces it.
    p->retValue.asInt = -1;
    onOpenStatement(
        p, [p](TCObject statement) { p->retValue.asInt = executePreparedUpdate(p->context, statement); });
}

VENDRAKE_EXPORT void vPS_toString(NativeParams* p) {
    p->retObject = nullptr;
    onOpenStatement(p, [p](TCObject statement) {
        TCObject text = preparedText(p->context, statement);
        // The text can be the statement's own SQL string instead of a new one. That string belongs
        // to the statement, so its lock must be left alone; only another text is unlocked here.
        if (text && text != preparedSql(statement)) vm.setObjectLock(text, 0);
        p->retObject = text;
    });
}
