/*
 * Constructs the database exception, storing the lost-connection flag and the native code beside
 * the message.
 */
#include "platform/db/DbError.h"

namespace nuv::db {

EDbException::EDbException(const QString& aMessage, bool aConnectionLost, const QString& aNativeCode)
    : ENuvException(aMessage), FConnectionLost(aConnectionLost), FNativeCode(aNativeCode) {}

}  // namespace nuv::db
