#include "hq/HqRuleHandlersUnt.h"

#include "hq/HqServerUnt.h"
#include "hq/HqSyncHandlersUnt.h"

namespace nuv::hq {

void InstallRuleHandlers(THqServer& aServer) {
    // A catalogue method without a handler answers with a clear "not served" error.
    RegisterSyncHandlers(aServer.Dispatcher());
    StartSyncHandlers(aServer.Database());
}

}  // namespace nuv::hq
