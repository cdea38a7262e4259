/*
 * Implements the engine context. A thread-local pointer names the context the calling thread runs,
 * and SetCurrent or TEngineScope installs it together with its program folder, installation id and
 * database file as the thread's settings. DBPool, MemoryDataPool and DSConnectionPool reach the
 * pools through that pointer, so they return nullptr on a thread running no context. A pool is
 * either owned by the context (the Own... forms) or only pointed at.
 */
#include "data/EngineContextUnt.h"

#include "config/AppPaths.h"
#include "config/NuvAppInfoUnt.h"
#include "data/DBPoolUnt.h"
#include "data/DSConnectPoolUnt.h"
#include "data/MemoryDataPoolUnt.h"
#include "util/NuvException.h"

namespace nuv {
namespace {
// The context of the calling thread: set and restored by TEngineScope only.
thread_local TEngineContext* GCurrent = nullptr;
}  // namespace

TEngineContext::TEngineContext() = default;

TEngineContext::~TEngineContext() {
    ReleasePools();
}

TEngineContext* TEngineContext::Current() {
    return GCurrent;
}

TEngineContext& TEngineContext::Require() {
    if (!GCurrent)
        throw ENuvException(QStringLiteral("no engine context on this thread (a rule needs one to run)"));
    return *GCurrent;
}

void TEngineContext::SetCurrent(TEngineContext* aContext) {
    GCurrent = aContext;
    // With nullptr the three thread settings become empty strings, so nothing of an earlier
    // context stays on the thread.
    SetThreadProgramFolder(aContext ? aContext->ProgramFolder : QString());
    SetThreadInstallationID(aContext ? aContext->InstallationID : QString());
    SetDataBaseFile(aContext ? aContext->DataBaseFile : QString());
}

QString TEngineContext::CurrentShopID() const {
    std::lock_guard<std::mutex> guard(FShopLock);
    return FCurrentShopID;
}

QString TEngineContext::CurrentShopName() const {
    std::lock_guard<std::mutex> guard(FShopLock);
    return FCurrentShopName;
}

void TEngineContext::SetCurrentShop(const QString& aID, const QString& aName) {
    std::lock_guard<std::mutex> guard(FShopLock);
    // Both fields change under one lock, so a reader never sees a new ID paired with the old name.
    FCurrentShopID = aID;
    FCurrentShopName = aName;
}

void TEngineContext::SetSynchronizationStartupFlags() {
    RemoteMode = true;
    IsLocalHost = true;
    UseLocalClock = true;
    ApplicationType = QStringLiteral("Synchronization");
    PoolSettings = TPoolSettings{2, 2, 0, 30};
    LocalDriverType = TDBDriveType::SQL_Server;
}

void TEngineContext::OwnLocalPool(std::unique_ptr<TDBPool> aPool) {
    // Ownership moves in first, then the raw pointer follows it; owning a second pool destroys the
    // first.
    FOwnedLocal = std::move(aPool);
    FLocalPool = FOwnedLocal.get();
}

void TEngineContext::OwnMemoryPool(std::unique_ptr<TMemoryDataPool> aPool) {
    FOwnedMemory = std::move(aPool);
    FMemoryPool = FOwnedMemory.get();
}

void TEngineContext::OwnRemotePool(std::unique_ptr<TDSConnectionPool> aPool) {
    FOwnedRemote = std::move(aPool);
    FRemotePool = FOwnedRemote.get();
}

void TEngineContext::ReleasePools() {
    // Each raw pointer is cleared before its owner is reset, so it never points at a freed pool; a
    // pool given with Set... is only forgotten.
    FMemoryPool = nullptr;
    FOwnedMemory.reset();
    FLocalPool = nullptr;
    FOwnedLocal.reset();
    FRemotePool = nullptr;
    FOwnedRemote.reset();
}

TDBPool* DBPool() {
    return GCurrent ? GCurrent->LocalPool() : nullptr;
}

TMemoryDataPool* MemoryDataPool() {
    return GCurrent ? GCurrent->MemoryPool() : nullptr;
}

TDSConnectionPool* DSConnectionPool() {
    return GCurrent ? GCurrent->RemotePool() : nullptr;
}

// The previous values are captured in the initializers before anything is overwritten, so scopes
// nest and the destructor restores them in reverse order.
TEngineScope::TEngineScope(TEngineContext& aContext)
    : FPrevious(GCurrent),
      FPreviousFolder(ThreadProgramFolder()),
      FPreviousInstallationID(ThreadInstallationID()),
      FPreviousDataBaseFile(DataBaseFile()) {
    GCurrent = &aContext;
    SetThreadProgramFolder(aContext.ProgramFolder);
    SetThreadInstallationID(aContext.InstallationID);
    SetDataBaseFile(aContext.DataBaseFile);
}

TEngineScope::~TEngineScope() {
    GCurrent = FPrevious;
    SetThreadProgramFolder(FPreviousFolder);
    SetThreadInstallationID(FPreviousInstallationID);
    SetDataBaseFile(FPreviousDataBaseFile);
}

}  // namespace nuv
