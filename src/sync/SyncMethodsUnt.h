// Every server method of the synchronization, declared next to its rule; including this header makes them
// all part of the program's method catalogue (nuvhq serves them, nuvctl lists them).
#pragma once

#include "platform/rpc/RpcBaseMethods.h"
#include "sync/AutoIDRuleUnt.h"
#include "sync/AwokeRulesUnt.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "sync/ShopRuleUnt.h"
#include "sync/ShopStatusRuleUnt.h"
#include "sync/SynServerRuleBusinessUnt.h"
#include "sync/SynServerRuleUnt.h"
#include "sync/SystemRuleUnt.h"
