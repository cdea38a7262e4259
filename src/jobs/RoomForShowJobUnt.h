// The room-display upload of the scheduler: the shop's room-display text goes to headquarters when its
// stamp differs from the one headquarters holds. Engine thread.
#pragma once

#include <QString>

#include <functional>

#include "sync/ConstrastRuleUnt.h"

namespace nuv {

// aViewLog gets the two frame lines; aPauseSynchronization is called when headquarters' stamp cannot be
// read (the upload then goes on as if headquarters had none). A failed upload call raises after the end
// line is shown.
void UpLoadRoomForShow(const QString& aShopID, const TFuncViewLog& aViewLog,
                       const std::function<void()>& aPauseSynchronization);

}  // namespace nuv
