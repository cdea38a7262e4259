// The headquarters behaviour of the synchronization's base methods (base tables and the modify log,
// members, clock, shops, automatic IDs): each handler runs the rule's local form on the headquarters
// database, through the local pool that the server gives the worker thread serving the call.
// Registration and start-up: the controlling thread, before the server starts; handlers: the server's
// worker threads.
#pragma once

namespace nuv::rpc {
class TRpcDispatcher;
}

namespace nuv::hq {

class THqDatabase;

// Serves every synchronization method; raises ENuvException when one is served already.
void RegisterSyncHandlers(rpc::TRpcDispatcher& aDispatcher);

// The start-up work of the handlers: the key column of the computer registry when an older database lacks
// it, and the list of syncable base tables (UpdateSysBaseTables), through a pool of the calling thread that
// is freed again afterwards. Raises when either fails.
void StartSyncHandlers(THqDatabase& aDatabase);

}  // namespace nuv::hq
