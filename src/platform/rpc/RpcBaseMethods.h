// The base methods of the synchronization: base tables and modify log, members, system and shop
// identification, automatic IDs and the keep-alive ping. Read once to fill the method catalogue.
#pragma once

#include "RpcCatalogue.h"

#include <vector>

namespace nuv::rpc {

std::vector<TMethodDef> BaseMethods();

}  // namespace nuv::rpc
