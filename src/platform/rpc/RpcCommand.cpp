/*
 * Holds one call's command state. Setters that change the type or text clear the prepared flag,
 * Prepare rebuilds the parameter list from the catalogue, and ExecuteUpdate and ParamByName
 * prepare on demand before using it.
 */
#include "RpcCommand.h"

#include "RpcCatalogue.h"
#include "RpcError.h"

namespace nuv::rpc {

TRpcCommand::TRpcCommand(TRpcConnection& aConnection)
    : FConnection(aConnection), FCommandType(QString::fromLatin1(kServerMethodCommandType)) {}

void TRpcCommand::SetCommandType(const QString& aType) {
    if (aType != FCommandType) FPrepared = false;
    FCommandType = aType;
}

void TRpcCommand::SetText(const QString& aText) {
    if (aText != FText) FPrepared = false;
    FText = aText;
}

void TRpcCommand::Prepare() {
    if (FPrepared) return;
    if (FCommandType != QLatin1String(kServerMethodCommandType))
        throw ERpcError(TRpcErrorCode::InvalidCall,
                        QStringLiteral("command type \"%1\" is not supported; use \"%2\"")
                            .arg(FCommandType, QString::fromLatin1(kServerMethodCommandType)));
    // Runs only after both checks pass; a throw leaves FPrepared false, and success replaces
    // earlier parameter values.
    FParams = TRpcParams(RequireMethod(FText));
    FPrepared = true;
}

TRpcParam& TRpcCommand::ParamByName(const QString& aName) {
    Prepare();
    return FParams.ParamByName(aName);
}

void TRpcCommand::ExecuteUpdate() {
    Prepare();
    // A zero timeout is passed through, leaving the choice to the connection.
    FConnection.Execute(FParams, FTimeoutMs);
}

void TRpcCommand::Close() {
    FPrepared = false;
    FParams = TRpcParams();
}

}  // namespace nuv::rpc
