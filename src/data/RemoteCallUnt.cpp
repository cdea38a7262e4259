#include "data/RemoteCallUnt.h"

#include "data/DSConnectPoolUnt.h"
#include "data/ServerDefineUnt.h"
#include "data/SettingsCheckUnt.h"
#include "platform/rpc/RpcCatalogue.h"
#include "platform/rpc/RpcCommand.h"
#include "platform/rpc/RpcParams.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

const QString NoCommandText = QStringLiteral("连接到远程服务错误(无法创建命令)\r请检查Snap连接配置");
const QString RemoteErrorPrefix = QStringLiteral("远程错误:");

// Why a rule has no command: the server could not be reached, with where and why.
QString NoCommandLine(TBaseRule& aRule) {
    const QString cause = aRule.DsConnection() ? aRule.DsConnection()->LastError() : QString();
    return NoCommandText + QLatin1Char(':') + DescribeServerFault(cause);
}

// Gives the rule's connection back when the call is over, also when the error path raises; a connection
// that the rule held before the call stays held (the holder gives it back).
class TReleaseOnExit {
  public:
    TReleaseOnExit(TBaseRule& aRule, bool aTaken) : FRule(aRule), FTaken(aTaken) {}
    ~TReleaseOnExit() {
        if (FTaken) FRule.ReleaseDsConnection();
    }
    TReleaseOnExit(const TReleaseOnExit&) = delete;
    TReleaseOnExit& operator=(const TReleaseOnExit&) = delete;

  private:
    TBaseRule& FRule;
    bool FTaken;
};

}  // namespace

// --- TBaseRule: remote connection of one call ------------------------------------------------------------

void TBaseRule::InitDsConnection() {
    if (myDsConnection) return;
    TDSConnectionPool* pool = FContext->RemotePool();
    myDsConnection = pool ? pool->Lock() : nullptr;
    myConnectionCommand = myDsConnection ? myDsConnection->Connection().release() : nullptr;
    if (!myConnectionCommand) TNuvLogger::Log(TLogLevel::Error, NoCommandLine(*this));
}

void TBaseRule::ReleaseDsConnection() {
    if (myConnectionCommand) {
        try {
            myConnectionCommand->Close();
        } catch (const std::exception& e) {
            LogError(QStringLiteral("TBaseRule.ReleaseDsConnection"), e);
        }
        delete myConnectionCommand;
        myConnectionCommand = nullptr;
    }
    if (myDsConnection) {
        TDSConnection* connection = myDsConnection;
        myDsConnection = nullptr;
        if (TDSConnectionPool* pool = FContext->RemotePool()) pool->Unlock(connection);
    }
}

void TBaseRule::ReConnectionByError(const QString& Error) {
    if (FContext->IsLocalHost && myDsConnection) myDsConnection->DisconnectServer();
    TNuvLogger::Log(TLogLevel::Error, Error);
    if (!Error.isEmpty()) throw EShowNuvException(RemoteErrorPrefix + Error);
}

void TBaseRule::ReConnection() {
    if (FContext->IsLocalHost && myDsConnection) myDsConnection->DisconnectServer();
}

// --- One call -------------------------------------------------------------------------------------------

TRemoteConnectionScope::TRemoteConnectionScope(TBaseRule& aRule, rpc::TFormRule aForm) : FRule(aRule) {
    if (!UsesRemoteForm(aRule.Context(), aForm) || aRule.DsConnection()) return;
    aRule.InitDsConnection();
    FTaken = true;
}

TRemoteConnectionScope::~TRemoteConnectionScope() {
    if (FTaken) FRule.ReleaseDsConnection();
}

bool RemoteCall(TBaseRule& aRule, const QString& aCommand, const TRemoteInputs& aSetInputs,
                const TRemoteResults& aReadResults, TRemoteErrorPath aPath) {
    const bool held = aRule.DsConnection() != nullptr;
    aRule.InitDsConnection();
    TReleaseOnExit release(aRule, !held);
    QString error;
    bool noCommand = false;
    try {
        rpc::TRpcCommand* command = aRule.ConnectionCommand();
        // Without a command the server could not be reached; the entry saying where and why is written.
        if (!command) {
            noCommand = true;
            throw ENuvException(NoCommandLine(aRule));
        }
        command->SetCommandType(QString::fromLatin1(rpc::kServerMethodCommandType));
        command->SetText(aCommand);
        command->Prepare();
        if (aSetInputs) aSetInputs(*command);
        command->ExecuteUpdate();
        if (aReadResults) aReadResults(*command);
        return true;
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
    } catch (...) {
        error = QStringLiteral("未知错误");
    }
    // A failure without a message must not pass for a call that answered nothing: callers would take the
    // empty result for headquarters' data (an empty table makes a full comparison delete every local row).
    if (error.isEmpty()) error = QStringLiteral("远程方法 %1 调用失败，没有错误信息").arg(aCommand);
    if (aPath == TRemoteErrorPath::Standard && noCommand) {
        aRule.ReConnection();
        throw EShowNuvException(RemoteErrorPrefix + error);
    }
    if (aPath == TRemoteErrorPath::Standard) {
        aRule.ReConnectionByError(error);
    } else {
        aRule.ReConnection();
    }
    return false;
}

TPacketVariant GetAsData(const rpc::TRpcParam& aParam) {
    const QByteArray bytes = aParam.GetAsPacket();
    if (bytes.isEmpty()) return std::nullopt;
    return dataset::TDataPacket::Decode(bytes);
}

void SetAsData(rpc::TRpcParam& aParam, const TPacketVariant& aData) {
    if (aData) {
        aParam.SetAsPacket(aData->Encode());
    } else {
        aParam.Clear();
    }
}

rpc::TRpcParam& Param(rpc::TRpcCommand& aCommand, const char* aName) {
    return aCommand.ParamByName(QString::fromLatin1(aName));
}

rpc::TRpcParam& ReturnParam(rpc::TRpcCommand& aCommand) {
    return aCommand.ParamByName(QString::fromLatin1(rpc::kReturnParameter));
}

}  // namespace nuv
