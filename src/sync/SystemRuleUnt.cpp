#include "sync/SystemRuleUnt.h"

#include "config/NuvDesUnt.h"
#include "data/DBHelperUnt.h"
#include "data/EngineContextUnt.h"
#include "data/RemoteCallUnt.h"
#include "platform/db/SqlValues.h"
#include "platform/rpc/RpcCommand.h"
#include "sync/RuleSqlUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvLoggerUnt.h"

#include <QDateTime>

namespace nuv {

QString TSystemRule::SynchDateTime() {
    return Call(*this, kSynchDateTime);
}

QString TSystemRule::DoSynchDateTime() {
    if (FContext->UseLocalClock) return NowText();
    // Our dialects all render GetDate() as the database's local time.
    const QVariant now = TDBHelperRule::SelectOne(this, QStringLiteral("select GetDate() as F_DateTime"), {},
                                                  {}, rt::DateTime);
    QDateTime value = now.toDateTime();
    if (now.typeId() == QMetaType::QString) value = db::ParseDbDateTime(now.toString());
    if (!value.isValid()) return NowText();
    return DateTimeText(value);
}

QString TSystemRule::GetShopIDFromComputerList(const QString& aSerialNumber) {
    return Call(*this, kGetShopIDFromComputerList, aSerialNumber);
}

QString TSystemRule::DoGetShopIDFromComputerList(const QString& aSerialNumber) {
    if (aSerialNumber.isEmpty()) return {};
    QString installationId;
    try {
        installationId = VardDecryText(aSerialNumber, SettingsKey());
    } catch (const std::exception& e) {
        LogInfo(QStringLiteral("TSystemRule.GetShopIDFromComputerList"), e);
        return {};
    }
    if (installationId.isEmpty()) return {};
    const QVariant shop = TDBHelperRule::SelectOne(
        this,
        QStringLiteral("select F_SHOPID from T_COMPUTERLIST where F_INSTALLATIONID = :F_INSTALLATIONID"),
        {QStringLiteral("F_INSTALLATIONID")}, {installationId}, rt::String);
    // A fixed-width shop column pads with blanks; the registry and the shop list use the bare id.
    return shop.toString().trimmed();
}

}  // namespace nuv
