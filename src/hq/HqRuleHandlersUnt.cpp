#include "hq/HqRuleHandlersUnt.h"

#include "hq/HqServerUnt.h"

namespace nuv::hq {

void InstallRuleHandlers(THqServer& aServer) {
    // The rule library registers its handlers here as they are written; a catalogue method without a
    // handler answers with a clear "not served" error.
    (void)aServer;
}

}  // namespace nuv::hq
