/*
 * Builds a TBaseRule on an engine context and manages its hold on an in-memory module from that
 * context's pool. InitMemoryCache takes a module and records its identifier, nested calls only
 * count up, ReleaseMemoryCache counts down until the outermost call unlocks it, and the destructor
 * unlocks one still held. The recorded identifier is what tells the rule's own module from one
 * shared through the constructor, which leaves it empty.
 */
#include "data/ServerDefineUnt.h"

#include "data/CdsDSSMUnt.h"
#include "data/EngineContextUnt.h"
#include "data/MemoryDataPoolUnt.h"
#include "util/NuvException.h"

namespace nuv {

TBaseRule::TBaseRule() : FContext(&TEngineContext::Require()) {}

TBaseRule::TBaseRule(TEngineContext& aContext) : FContext(&aContext) {}

TBaseRule::TBaseRule(bool /*pvIsReGetConn*/) : TBaseRule() {}

TBaseRule::TBaseRule(TDBConnection* /*pvDBConnection*/, TDSConnection* /*pvDsConnection*/,
                     TCdsDSSM* pvCdsDSSM)
    : TBaseRule() {
    myCdsDSSM = pvCdsDSSM;
    FMemoryIdentifier.clear();
}

TBaseRule::~TBaseRule() {
    ReleaseDsConnection();
    // A rule freed on an error path between InitMemoryCache and ReleaseMemoryCache must not keep the
    // module out of the pool for ever.
    if (myCdsDSSM && !FMemoryIdentifier.isEmpty() && myCdsDSSM->identifier() == FMemoryIdentifier) {
        if (TMemoryDataPool* pool = FContext->MemoryPool()) pool->Unlock(myCdsDSSM);
        myCdsDSSM = nullptr;
    }
}

void TBaseRule::InitMemoryCache() {
    if (myCdsDSSM) {
        // Three InitMemoryCache calls leave the count at 2, so it takes three ReleaseMemoryCache
        // calls before the module goes back.
        ++FMemoryRefCount;
        return;
    }
    TMemoryDataPool* pool = FContext->MemoryPool();
    TCdsDSSM* module = pool ? pool->Lock() : nullptr;
    // Raised before any field changes, so a failed take leaves the rule holding nothing.
    if (!module) throw ENuvException(QStringLiteral("无法取得内存数据模块"));
    myCdsDSSM = module;
    FMemoryIdentifier = module->identifier();
    FMemoryRefCount = 0;
}

void TBaseRule::ReleaseMemoryCache() {
    // A module whose identifier differs from the one InitMemoryCache recorded is left alone.
    if (!myCdsDSSM || myCdsDSSM->identifier() != FMemoryIdentifier) return;
    if (FMemoryRefCount > 0) {
        --FMemoryRefCount;
        return;
    }
    if (TMemoryDataPool* pool = FContext->MemoryPool()) pool->Unlock(myCdsDSSM);
    myCdsDSSM = nullptr;
}

}  // namespace nuv
