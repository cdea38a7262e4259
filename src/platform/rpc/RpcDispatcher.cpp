/*
 * Keeps a server's command-to-handler map in step with the method catalogue: Register and Replace
 * accept only catalogued commands, Register also refuses a second handler for a command, and
 * CheckServesCatalogue raises naming each catalogued command that still has none.
 */
#include "RpcDispatcher.h"

#include "util/NuvException.h"

namespace nuv::rpc {

void TRpcDispatcher::Register(const QString& aCommand, TRpcHandler aHandler) {
    if (!MethodCatalogue().Find(aCommand))
        throw ENuvException(
            QStringLiteral("cannot serve \"%1\": it is not in the method catalogue").arg(aCommand));
    if (FHandlers.count(aCommand))
        throw ENuvException(QStringLiteral("server method \"%1\" already has a handler").arg(aCommand));
    FHandlers.emplace(aCommand, std::move(aHandler));
}

void TRpcDispatcher::Replace(const QString& aCommand, TRpcHandler aHandler) {
    if (!MethodCatalogue().Find(aCommand))
        throw ENuvException(
            QStringLiteral("cannot serve \"%1\": it is not in the method catalogue").arg(aCommand));
    // operator[] adds the entry when missing and otherwise assigns over the stored handler, so a
    // pointer returned earlier by Find still points at that entry but now runs the new handler.
    FHandlers[aCommand] = std::move(aHandler);
}

const TRpcHandler* TRpcDispatcher::Find(const QString& aCommand) const {
    const auto it = FHandlers.find(aCommand);
    return it == FHandlers.end() ? nullptr : &it->second;
}

QStringList TRpcDispatcher::Commands() const {
    QStringList out;
    // std::map keeps its keys ordered, so the commands come out sorted by QString comparison.
    for (const auto& [command, handler] : FHandlers) out << command;
    return out;
}

void TRpcDispatcher::CheckServesCatalogue() const {
    QStringList unserved;
    // Every missing command is collected before raising, so one error names them all.
    for (const QString& command : MethodCatalogue().Commands())
        if (!FHandlers.count(command)) unserved << command;
    if (!unserved.isEmpty())
        throw ENuvException(
            QStringLiteral("server methods without a handler: %1").arg(unserved.join(QStringLiteral(", "))));
}

}  // namespace nuv::rpc
