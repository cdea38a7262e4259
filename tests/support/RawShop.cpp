/*
 * Sends raw gRPC Connect, Execute and Disconnect calls to the server through one stub built on one
 * channel. Connect stores the session of a successful reply, and Execute and Ping reuse it, so
 * they need a successful Connect first; ExecuteIn takes any session given. Each call builds its
 * own ClientContext with a deadline.
 */
#include "RawShop.h"

#include "config/NuvDesUnt.h"
#include "platform/rpc/RpcWireCodec.h"

namespace nuv::test {

TRawShop::TRawShop(std::shared_ptr<grpc::Channel> aChannel)
    : FStub(nuv::wire::ServerMethods::NewStub(std::move(aChannel))) {}

TRawShop::TRawShop(int aPort) : TRawShop(Channel(aPort)) {}

std::shared_ptr<grpc::Channel> TRawShop::Channel(int aPort) {
    grpc::ChannelArguments args;
    // A local subchannel pool keeps this channel from sharing a connection with other channels to
    // the same address, so each TRawShop gets its own TCP connection.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(aPort), grpc::InsecureChannelCredentials(),
                                     args);
}

grpc::Status TRawShop::Connect(const std::string& aUser, const std::string& aPassword,
                               const QString& aInstallationId) {
    nuv::wire::ConnectRequest request;
    request.set_user_name(aUser);
    request.set_password(aPassword);
    // The installation id is passed through VardEncryText with SettingsKey() before it is sent.
    request.set_shop_id(VardEncryText(aInstallationId, SettingsKey()).toStdString());
    request.set_app_type("Synchronization");
    request.set_middlewares_key(THqFixture::kMiddleWaresKey);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    nuv::wire::ConnectReply reply;
    const grpc::Status status = FStub->Connect(&context, request, &reply);
    // On failure FSession keeps its previous value, so a later Execute still uses the old session,
    // or an empty one.
    if (status.ok()) FSession = reply.session();
    return status;
}

grpc::Status TRawShop::Execute(const std::string& aCommand, const TRawInputs& aParams,
                               nuv::wire::ExecuteReply* aReply, std::chrono::milliseconds aWait) {
    return ExecuteIn(FSession, aCommand, aParams, aReply, aWait);
}

grpc::Status TRawShop::ExecuteIn(const std::string& aSession, const std::string& aCommand,
                                 const TRawInputs& aParams, nuv::wire::ExecuteReply* aReply,
                                 std::chrono::milliseconds aWait) {
    nuv::wire::ExecuteRequest request;
    request.set_session(aSession);
    request.set_command(aCommand);
    // Params go out in vector order, and a name given twice is sent twice.
    for (const auto& [name, value] : aParams) {
        nuv::wire::Param* p = request.add_params();
        p->set_name(name);
        rpc::ValueToWire(value, *p->mutable_value());
    }
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + aWait);
    nuv::wire::ExecuteReply reply;
    // With a null aReply the answer goes into a local reply and is dropped; only the status
    // reaches the caller.
    return FStub->Execute(&context, request, aReply ? aReply : &reply);
}

grpc::Status TRawShop::Ping() {
    // Runs in the kept session, so before a successful Connect it sends an empty session.
    return Execute("TConnectAliveRule.CheckSum",
                   {{"a", rpc::TRpcValue::FromInt32(1)}, {"b", rpc::TRpcValue::FromInt32(2)}});
}

void TRawShop::Disconnect(const std::string& aSession) {
    nuv::wire::DisconnectRequest request;
    request.set_session(aSession);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    nuv::wire::DisconnectReply reply;
    // The status is dropped, so a failed disconnect is not reported.
    FStub->Disconnect(&context, request, &reply);
}

std::string Describe(const grpc::Status& aStatus) {
    // For example DEADLINE_EXCEEDED (code 4) with message "Deadline Exceeded" gives "4 Deadline
    // Exceeded".
    return std::to_string(aStatus.error_code()) + " " + aStatus.error_message();
}

}  // namespace nuv::test
