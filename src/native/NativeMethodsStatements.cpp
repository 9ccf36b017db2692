// Natives of vendrake.VendrakeConnection that run SQL text: the guard, the statement log, and the result
// slots of the three statement paths.
#include "NativeMethods.h"
#include "VendrakeStatements.h"

namespace vendrake::engine {

namespace {

// The guard and the log line every statement native starts with; the SQL string, or null when the native
// must stop (an exception is pending).
TCObject statementText(NativeParams* p) {
    if (!checkConnectionAndArgument(p, "sql")) return nullptr;
    TCObject sql = p->objArgs[1];
    if (!logStatement(p->context, sql)) return nullptr;
    return sql;
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

VENDRAKE_EXPORT void vVC_execute_s(NativeParams* p) {
    runNative(p, [p] {
        TCObject sql = statementText(p);
        if (sql) runCreate(p->context, p->objArgs[0], stringChars(sql), stringLength(sql));
    });
}

VENDRAKE_EXPORT void vVC_executeUpdate_s(NativeParams* p) {
    p->retValue.asInt = -1;
    runNative(p, [p] {
        TCObject sql = statementText(p);
        if (sql)
            p->retValue.asInt = runUpdate(p->context, p->objArgs[0], stringChars(sql), stringLength(sql));
    });
}

VENDRAKE_EXPORT void vVC_executeQuery_s(NativeParams* p) {
    p->retObject = nullptr;
    runNative(p, [p] {
        TCObject sql = statementText(p);
        if (!sql) return;
        TCObject resultSet = runQuery(p->context, p->objArgs[0], stringChars(sql), stringLength(sql));
        if (resultSet) vm.setObjectLock(resultSet, 0);
        p->retObject = resultSet;
    });
}
