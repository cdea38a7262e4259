// TSystemRule: the clock and the computer-to-shop look-up of headquarters, each with its remote and its
// local form. A rule object serves one call on one thread.
#pragma once

#include <QDate>
#include <QDateTime>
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

    // The end-of-day snapshot of the shop's member balances in T_EVERYSINGLEDAY for the current business
    // day: the end columns (aIsLogined false, at exit) or the start columns (true, at log-in). One of the
    // local group. False when a later day is already recorded or the save fails.
    bool UpdateEverySignelDay(const QString& aShopId, bool aIsLogined);
    // The business day that aNow falls in: a day whose start is not before its end (it runs past
    // midnight) belongs to the calendar day it started on.
    static QDate BusinessDay(const QString& aStartTime, const QString& aEndTime, const QDateTime& aNow);

    // Local forms. The clock: the local clock with UseLocalClock, else the database's.
    QString DoSynchDateTime();
    // An identifier that does not decipher is not listed.
    QString DoGetShopIDFromComputerList(const QString& aSerialNumber);
    bool DoUpdateEverySignelDay(const QString& aShopId, bool aIsLogined);
};

inline const rpc::TRemoteMethod kSynchDateTime{"TSystemRule.SynchDateTime", &TSystemRule::DoSynchDateTime,
                                               rpc::TFormRule::LocalGroup};
// The enciphered installation id identifies (and, without configured keys, admits) a computer.
inline const rpc::TRemoteMethod kGetShopIDFromComputerList{"TSystemRule.GetShopIDFromComputerList",
                                                           &TSystemRule::DoGetShopIDFromComputerList,
                                                           {{"aSerialNumber", true}}};

inline const rpc::TRemoteMethod kUpdateEverySignelDay{"TSystemRule.UpdateEverySignelDay",
                                                      &TSystemRule::DoUpdateEverySignelDay,
                                                      {"aShopId", "aIsLogined"},
                                                      rpc::TFormRule::LocalGroup};

}  // namespace nuv
