// The first start-up steps, before any pool or window exists: one running copy per executable path (with
// the restart question), the start keys of System.ini and the database service check. Main thread.
#pragma once

#include <QString>

#include <sys/types.h>

namespace nuv {

class TEngineContext;

// Another copy started from aExePath runs for the same program folder (several shops on one computer share
// the executable, each with a folder of its own): asks whether to restart it. Yes ends the other copy
// (without waiting) and returns true; No returns false (this copy ends). True when no other copy runs.
bool CheckSingleInstance(const QString& aExePath, pid_t aOwnPid);
// Reads the start keys ([DataBase] IsCheckDBServices, DBServicesName, IsDSKeepConnection), checks the
// database service when asked to (false after the not-installed message) and fixes the flags of the
// synchronization program in aContext.
bool ReadStartKeysAndCheckService(TEngineContext& aContext);

}  // namespace nuv
