// The headquarters behaviour of the synchronization's base methods (base tables and the modify log,
// members, clock, shops, automatic IDs): each handler runs the rule's local form on the headquarters
// database, through a local pool of the worker thread that serves the call. Registration and start-up:
// the controlling thread, before the server starts; handlers: the server's worker threads.
#pragma once

#include "platform/db/ConnectParams.h"

namespace nuv::rpc {
class TRpcDispatcher;
}

namespace nuv::hq {

// Adds a handler for every base method that aDispatcher does not serve yet. aDatabase is the headquarters
// database the handlers work on.
void RegisterSyncHandlers(rpc::TRpcDispatcher& aDispatcher, const db::TConnectParams& aDatabase);

// The start-up work of the handlers: an in-memory dataset pool for the process when there is none yet,
// and the list of syncable base tables (UpdateSysBaseTables). Raises when the database cannot be read.
void StartSyncHandlers(const db::TConnectParams& aDatabase);

}  // namespace nuv::hq
