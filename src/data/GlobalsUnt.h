// Process-wide state of a program: the flags fixed at start-up, the pool sizes, the shop's identity and
// the scheduler's busy mark. Written on the engine thread at start-up; RemoteConnected and SchedulerBusy
// are atomic because the keep-alive thread and the window read or write them too.
#pragma once

#include <QString>

#include "data/ParameterRecordsUnt.h"

#include <atomic>
#include <cstdint>

namespace nuv {

// Driver kind of the local database (the values are the stored ones).
enum class TDBDriveType : std::uint8_t {
    MySql = 0,
    InterBase = 1,
    DataSnap = 2,
    UnknownDB = 3,
    SQL_Server = 4
};

// Sizes shared by the local, in-memory and remote pools. MaxPoolCount is 0 (no bound) or not smaller
// than the pool sizes.
struct TPoolSettings {
    std::int32_t LocalPoolSize = 2;
    std::int32_t RemotePoolSize = 2;
    std::int32_t MaxPoolCount = 0;
    std::int32_t RemoteIdleMinutes = 30;
};

// Remote-capable rule methods call headquarters instead of running locally.
extern bool RemoteMode;
// With RemoteMode, the methods of the local group run locally; also adds the middleware key to the
// remote connection parameters and drops a rule's connection after a failed call.
extern bool IsLocalHost;
// The clock query of the time sync answers with the local clock instead of asking the database.
extern bool UseLocalClock;
// Keep remote connections open between calls ([DataBase] "IsDSKeepConnection", default true).
extern bool DSKeepConnection;
// Sent as the remote connection parameter "AppType".
extern QString ApplicationType;
extern TDBDriveType LocalDriverType;
extern TPoolSettings PoolSettings;
// This shop's ID and name as headquarters knows them; empty while the shop is not identified.
extern QString CurrentShopID;
extern QString CurrentShopName;
// Set by every successful remote connect, cleared by every disconnect (remote pool, keep-alive thread).
extern std::atomic<bool> RemoteConnected;
// The highest headquarters modify-log sequence number applied to this shop's database (-1: never).
extern std::int32_t LocalModifyLogIndex;
// The parameter records, loaded from the shop database by LoadSystemParameters and LoadShopParameters.
extern TSystemParameter SystemParameters;
extern TShopWorkerQueueParameter ShopParameters;
// True while a scheduler pass runs.
extern std::atomic<bool> SchedulerBusy;

// The values the synchronization program fixes at start-up: remote mode with the local group local,
// the local clock, "Synchronization", SQL Server as the driver kind and the pool sizes 2, 2, 0, 30.
void SetSynchronizationStartupFlags();

}  // namespace nuv
