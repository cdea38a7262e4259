// The base of every rule class: the engine context it runs in, per-call state for the in-memory dataset
// pool (taking, sharing and giving back a TCdsDSSM module) and for remote calls. A rule object is created
// for one call and used on one thread.
#pragma once

#include <QString>

#include <cstdint>

namespace nuv::rpc {
class TRpcCommand;
}

namespace nuv {

class TCdsDSSM;
class TDBConnection;
class TDSConnection;
class TEngineContext;

class TBaseRule {
  public:
    // Runs in the calling thread's engine context; raises ENuvException when the thread runs none.
    TBaseRule();
    explicit TBaseRule(TEngineContext& aContext);
    // The flag is ignored (kept for the rules that pass it).
    explicit TBaseRule(bool pvIsReGetConn);
    // Shares pvCdsDSSM, which belongs to another rule: this rule never gives it back. The two other
    // arguments are ignored.
    TBaseRule(TDBConnection* pvDBConnection, TDSConnection* pvDsConnection, TCdsDSSM* pvCdsDSSM);
    // Gives back an in-memory module the rule still holds from its own InitMemoryCache.
    virtual ~TBaseRule();
    TBaseRule(const TBaseRule&) = delete;
    TBaseRule& operator=(const TBaseRule&) = delete;

    TEngineContext& Context() const { return *FContext; }
    void SetCdsDSSM(TCdsDSSM* aValue) { myCdsDSSM = aValue; }
    void SetDBConnection(TDBConnection* aValue) { FDBConnection = aValue; }
    TCdsDSSM* CdsDSSM() const { return myCdsDSSM; }
    TDBConnection* DBConnection() const { return FDBConnection; }
    const QString& SqlCommandText() const { return FSqlCommandText; }
    void SetSqlCommandText(const QString& aValue) { FSqlCommandText = aValue; }

    // Takes a module from the in-memory pool, or nests once more when the rule already holds one.
    // Raises ENuvException when the pool yields none (no pool, or its bound is reached).
    void InitMemoryCache();
    // Undoes one InitMemoryCache; the outermost call gives the module back. A shared module is never
    // given back by this rule.
    void ReleaseMemoryCache();

    // Remote connection of one call (RemoteCallUnt.cpp): takes a connection of the remote pool and a
    // command object of it (kept when the rule holds one already); frees the command and gives the
    // connection back; the standard error path (disconnect, log, raise EShowNuvException "远程错误:" +
    // Error, unless Error is empty); the quiet one (disconnect only).
    void InitDsConnection();
    void ReleaseDsConnection();
    void ReConnectionByError(const QString& Error);
    void ReConnection();
    TDSConnection* DsConnection() const { return myDsConnection; }
    // nullptr when the rule holds no connection or the server could not be reached.
    rpc::TRpcCommand* ConnectionCommand() const { return myConnectionCommand; }

  protected:
    TEngineContext* FContext;
    TDBConnection* FDBConnection = nullptr;
    QString FSqlCommandText;
    TCdsDSSM* myCdsDSSM = nullptr;
    // Remote calls: the connection held for one call and its command object (owned).
    TDSConnection* myDsConnection = nullptr;
    rpc::TRpcCommand* myConnectionCommand = nullptr;
    QString FMemoryIdentifier;
    std::int32_t FMemoryRefCount = 0;
};

// Takes the rule's in-memory module for a scope: InitMemoryCache now, ReleaseMemoryCache at the end.
class TMemoryCacheScope {
  public:
    explicit TMemoryCacheScope(TBaseRule& aRule) : FRule(aRule) { FRule.InitMemoryCache(); }
    ~TMemoryCacheScope() { FRule.ReleaseMemoryCache(); }
    TMemoryCacheScope(const TMemoryCacheScope&) = delete;
    TMemoryCacheScope& operator=(const TMemoryCacheScope&) = delete;

  private:
    TBaseRule& FRule;
};

}  // namespace nuv
