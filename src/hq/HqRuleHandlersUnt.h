// The one place where the headquarters behaviour of the rule methods is installed into a server: nuvhq
// and the in-process servers of tests call it once, before Start. Controlling thread.
#pragma once

namespace nuv::hq {

class THqServer;

// Registers the rule library's handlers into aServer.Dispatcher() and does their start-up work (for
// example loading the list of syncable base tables).
void InstallRuleHandlers(THqServer& aServer);

}  // namespace nuv::hq
