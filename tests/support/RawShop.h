// A shop as the wire sees it: Connect, Execute and Disconnect sent as they are, without any check of our
// own client, as a hostile or broken shop program would send them. The calling thread.
#pragma once

#include <QString>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HqFixture.h"
#include "platform/rpc/RpcValue.h"
#include "rpc.grpc.pb.h"

namespace nuv::test {

// Inputs by name, in the order sent.
using TRawInputs = std::vector<std::pair<const char*, rpc::TRpcValue>>;

class TRawShop {
  public:
    // Its own connection to the server on 127.0.0.1:aPort, as shops on different computers have.
    explicit TRawShop(int aPort);
    explicit TRawShop(std::shared_ptr<grpc::Channel> aChannel);
    static std::shared_ptr<grpc::Channel> Channel(int aPort);

    // Opens a session (kept for Execute) as the fixture's shop user and computer unless told otherwise.
    grpc::Status Connect(const std::string& aUser = THqFixture::kUser,
                         const std::string& aPassword = THqFixture::kPassword,
                         const QString& aInstallationId = QString::fromLatin1(THqFixture::kInstallationId));
    const std::string& Session() const { return FSession; }

    // One call in the kept session (or in aSession), waiting at most aWait for the answer.
    grpc::Status Execute(const std::string& aCommand, const TRawInputs& aParams,
                         nuv::wire::ExecuteReply* aReply = nullptr,
                         std::chrono::milliseconds aWait = std::chrono::seconds(30));
    grpc::Status ExecuteIn(const std::string& aSession, const std::string& aCommand,
                           const TRawInputs& aParams, nuv::wire::ExecuteReply* aReply = nullptr,
                           std::chrono::milliseconds aWait = std::chrono::seconds(30));
    // The keep-alive method.
    grpc::Status Ping();
    void Disconnect(const std::string& aSession);

  private:
    std::unique_ptr<nuv::wire::ServerMethods::Stub> FStub;
    std::string FSession;
};

// "code message" of a status, for failure messages.
std::string Describe(const grpc::Status& aStatus);

}  // namespace nuv::test
