// TSystemRule: the clock and the computer-to-shop look-up of headquarters, each with its remote and its
// local form. A rule object serves one call on one thread.
#pragma once

#include <QString>

#include "data/ServerDefineUnt.h"
#include "platform/rpc/RpcMethod.h"

namespace nuv {

class TSystemRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;

    // The reference date-time as text "yyyy-MM-dd HH:mm:ss". One of the local group: it asks
    // headquarters only while RemoteMode is on and IsLocalHost off.
    QString SynchDateTime();
    // The shop that headquarters has registered for the computer whose enciphered installation id is
    // aSerialNumber; empty when the computer is not listed.
    QString GetShopIDFromComputerList(const QString& aSerialNumber);

    // Local forms. The clock: the local clock with UseLocalClock, else the database's.
    QString DoSynchDateTime();
    // An identifier that does not decipher is not listed.
    QString DoGetShopIDFromComputerList(const QString& aSerialNumber);
};

inline const rpc::TRemoteMethod kSynchDateTime{"TSystemRule.SynchDateTime", &TSystemRule::DoSynchDateTime,
                                               rpc::TFormRule::LocalGroup};
// The enciphered installation id identifies (and, without configured keys, admits) a computer.
inline const rpc::TRemoteMethod kGetShopIDFromComputerList{"TSystemRule.GetShopIDFromComputerList",
                                                           &TSystemRule::DoGetShopIDFromComputerList,
                                                           {{"aSerialNumber", true}}};

}  // namespace nuv
