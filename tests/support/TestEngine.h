// An engine context that the test thread runs while the object lives: a test builds one instead of
// setting and resetting process-wide values. Engine() is the context the thread runs. Test thread only.
#pragma once

#include "data/EngineContextUnt.h"

namespace nuv::test {

class TTestEngine {
  public:
    TTestEngine() : FScope(FContext) {}
    TEngineContext& Context() { return FContext; }
    TEngineContext* operator->() { return &FContext; }

  private:
    TEngineContext FContext;
    TEngineScope FScope;
};

// The context of the test thread; raises when no TTestEngine (or other scope) is alive.
inline TEngineContext& Engine() {
    return TEngineContext::Require();
}

}  // namespace nuv::test

namespace nuv {
using test::Engine;
using test::TTestEngine;
}  // namespace nuv
