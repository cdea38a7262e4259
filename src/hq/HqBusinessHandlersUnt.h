// The headquarters behaviour of the business-data methods (checks and counts, fetches, windows, room state
// and worker queue, saves, deletes, reminder data): each handler runs the rule's local form on the
// headquarters database. Registration: the controlling thread, before the server starts; handlers: the
// server's worker threads.
#pragma once

namespace nuv::rpc {
class TRpcDispatcher;
}

namespace nuv::hq {

// Serves every business-data method; raises ENuvException when one is served already.
void RegisterBusinessHandlers(rpc::TRpcDispatcher& aDispatcher);

}  // namespace nuv::hq
