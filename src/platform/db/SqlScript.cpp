/*
 * Runs a script statement by statement on one connection, counting successes and collecting or
 * raising failures. Run splits the text with the connection's dialect and optionally renders each
 * statement. It then hands each statement to QueryRaw without binding parameters. ClearMetaCache
 * is called whether Run returns normally or throws EScriptError.
 */
#include "platform/db/SqlScript.h"

#include "platform/db/SqlConnection.h"

namespace nuv::db {

EScriptError::EScriptError(const TScriptError& aError, bool aConnectionLost, const QString& aNativeCode)
    : EDbException(
          QStringLiteral("statement %1 of the script failed: %2").arg(aError.Statement).arg(aError.Message),
          aConnectionLost, aNativeCode),
      FError(aError) {}

TScriptResult TSqlScriptRunner::Run(const QString& aScript, TScriptMode aMode, bool aRender) {
    TScriptResult result;
    const QStringList statements = FConn.Dialect().SplitScript(aScript);
    result.Statements = static_cast<int>(statements.size());
    for (qsizetype i = 0; i < statements.size(); ++i) {
        const QString& sql = statements[i];
        try {
            // Parameters are not bound in scripts: a ":" is part of the text.
            FConn.QueryRaw(aRender ? FConn.Dialect().Render(sql) : sql);
            ++result.Executed;
        } catch (const EDbException& e) {
            // i + 1 makes the statement number 1-based, matching TScriptError.
            const TScriptError err{static_cast<int>(i + 1), sql, e.Message()};
            // A lost connection ends the run even in Continue mode. EScriptError keeps the lost
            // flag and native code of the caught exception.
            if (aMode == TScriptMode::StopOnError || e.ConnectionLost()) {
                FConn.ClearMetaCache();
                throw EScriptError(err, e.ConnectionLost(), e.NativeCode());
            }
            result.Errors.push_back(err);
        }
    }
    FConn.ClearMetaCache();
    return result;
}

}  // namespace nuv::db
