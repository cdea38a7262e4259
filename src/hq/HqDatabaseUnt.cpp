#include "hq/HqDatabaseUnt.h"

#include "platform/db/SqlConnection.h"

#include <atomic>
#include <map>
#include <memory>

namespace nuv::hq {

namespace {
std::atomic<std::uint64_t> GNextId{1};

// This thread's connections, one per THqDatabase (by id); closed when the thread ends.
std::map<std::uint64_t, std::unique_ptr<db::TSqlConnection>>& ThreadConnections() {
    thread_local std::map<std::uint64_t, std::unique_ptr<db::TSqlConnection>> connections;
    return connections;
}
}  // namespace

THqDatabase::THqDatabase(db::TConnectParams aParams)
    : FParams(std::move(aParams)), FId(GNextId.fetch_add(1)) {}

THqDatabase::~THqDatabase() {
    DropThreadConnection();
}

db::TSqlConnection& THqDatabase::ThreadConnection() {
    auto& connections = ThreadConnections();
    std::unique_ptr<db::TSqlConnection>& slot = connections[FId];
    if (slot && slot->IsOpen()) return *slot;
    slot.reset();
    auto conn = std::make_unique<db::TSqlConnection>();
    conn->Open(FParams);
    ++FOpened;
    slot = std::move(conn);
    return *slot;
}

void THqDatabase::DropThreadConnection() {
    ThreadConnections().erase(FId);
}

}  // namespace nuv::hq
