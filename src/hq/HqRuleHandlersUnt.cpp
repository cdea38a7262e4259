#include "hq/HqRuleHandlersUnt.h"

#include "hq/HqBusinessHandlersUnt.h"
#include "hq/HqServerUnt.h"
#include "hq/HqSyncHandlersUnt.h"

namespace nuv::hq {

void InstallRuleHandlers(THqServer& aServer) {
    RegisterSyncHandlers(aServer.Dispatcher());
    RegisterBusinessHandlers(aServer.Dispatcher());
    // Every declared method must be served; a gap is a build fault, found here rather than at a shop's call.
    aServer.Dispatcher().CheckServesCatalogue();
    StartSyncHandlers(aServer.Database());
}

}  // namespace nuv::hq
