#include "data/GlobalsUnt.h"

namespace nuv {

// Until start-up sets them, a program runs its rules locally (the headquarters server keeps it so).
bool RemoteMode = false;
bool IsLocalHost = false;
bool UseLocalClock = false;
bool DSKeepConnection = true;
QString ApplicationType;
TDBDriveType LocalDriverType = TDBDriveType::SQL_Server;
TPoolSettings PoolSettings;
QString CurrentShopID;
QString CurrentShopName;
std::atomic<bool> RemoteConnected{false};
std::int32_t LocalModifyLogIndex = -1;
TSystemParameter SystemParameters;
TShopWorkerQueueParameter ShopParameters;
std::atomic<bool> SchedulerBusy{false};

void SetSynchronizationStartupFlags() {
    RemoteMode = true;
    IsLocalHost = true;
    UseLocalClock = true;
    ApplicationType = QStringLiteral("Synchronization");
    PoolSettings = TPoolSettings{2, 2, 0, 30};
    LocalDriverType = TDBDriveType::SQL_Server;
}

}  // namespace nuv
