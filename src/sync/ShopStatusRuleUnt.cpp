/*
 * Shop health reporting. GetLocalBacklog counts this database's waiting checkouts and the age of
 * the oldest. ReportStatus goes through Call with kReportShopStatus, whose local form is
 * DoReportStatus. DoReportStatus checks the shop id, the job list (rebuilt by CheckedJobs) and the
 * version, then stores one row per shop in T_HQ_SHOPREPORT by updating it, or inserting it when
 * none exists yet.
 */
#include "sync/ShopStatusRuleUnt.h"

#include "data/RemoteCallUnt.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlValues.h"
#include "platform/rpc/RpcCommand.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace nuv {

namespace {
// The shop's delivery states of a checkout that still waits for upload (T_CHECKOUT.F_ISDATAUPLOAD): a
// non-member's and a member's.
const QString kWaiting = QStringLiteral("F_ISDATAUPLOAD in (0, 5)");
// No backlog is older than this (ten years): an age beyond it is a clock fault, not a figure.
constexpr std::int32_t kMaxAgeSeconds = 10 * 366 * 86400;
constexpr int kMaxShopID = 10;

// A missing or null value gives an invalid QDateTime, and a QDateTime is taken as is; anything
// else is read as text through db::ParseDbDateTime.
QDateTime AsDateTime(const QVariant& aValue) {
    if (!aValue.isValid() || aValue.isNull()) return {};
    if (aValue.typeId() == QMetaType::QDateTime) return aValue.toDateTime();
    return db::ParseDbDateTime(aValue.toString());
}

[[noreturn]] void Refuse(const QString& aWhat) {
    throw db::EBadInput(QStringLiteral("TShopStatusRule.ReportStatus: %1").arg(aWhat));
}
}  // namespace

// The oldest date is read only when something waits. An unreadable date leaves -1. The age is
// clamped to 0..kMaxAgeSeconds, so a checkout dated in the future counts as 0 seconds, and one 90
// seconds old gives 90.
void TShopStatusRule::GetLocalBacklog(std::int32_t& oWaiting, std::int32_t& oOldestSeconds) {
    oWaiting =
        TDBHelperRule::SelectOne(this, QStringLiteral("select count(*) from T_CHECKOUT where ") + kWaiting,
                                 {}, {}, rt::Integer)
            .toInt();
    oOldestSeconds = -1;
    if (oWaiting <= 0) return;
    const QDateTime oldest = AsDateTime(TDBHelperRule::SelectOne(
        this, QStringLiteral("select min(F_DATETIME) from T_CHECKOUT where ") + kWaiting, {}, {}, rt::Null));
    if (oldest.isValid())
        oOldestSeconds =
            static_cast<std::int32_t>(std::clamp<qint64>(oldest.secsTo(Clock().Now()), 0, kMaxAgeSeconds));
}

void TShopStatusRule::ReportStatus(const QString& aShopID, std::int32_t aWaiting,
                                   std::int32_t aOldestWaitingSeconds, const QString& aJobs,
                                   const QString& aVersion) {
    Call(*this, kReportShopStatus, aShopID, aWaiting, aOldestWaitingSeconds, aJobs, aVersion);
}

// Blank text gives an empty result, which is stored as null. The length is checked before parsing,
// so oversized text is never parsed. Each job is rebuilt from five known keys, so any other keys
// are dropped.
QString TShopStatusRule::CheckedJobs(const QString& aJobs) {
    if (aJobs.trimmed().isEmpty()) return QString();
    if (aJobs.size() > kMaxJobsText)
        Refuse(QStringLiteral("aJobs is longer than %1 characters").arg(kMaxJobsText));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(aJobs.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        Refuse(QStringLiteral("aJobs is not a JSON array"));
    const QJsonArray jobs = doc.array();
    if (jobs.size() > kMaxJobs) Refuse(QStringLiteral("aJobs lists more than %1 jobs").arg(kMaxJobs));
    QJsonArray out;
    for (const QJsonValue& value : jobs) {
        const QJsonObject job = value.toObject();
        const QString name = job.value(QStringLiteral("job")).toString();
        // A name must start with a letter and then hold only letters, digits and underscores; a
        // non-object entry fails here as well.
        if (!value.isObject() || name.isEmpty() || name.size() > 40 ||
            !name.contains(QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"))))
            Refuse(QStringLiteral("a job of aJobs has no name of at most 40 letters and digits"));
        // An unreadable time is kept as null rather than refused.
        const QDateTime at = db::ParseDbDateTime(job.value(QStringLiteral("at")).toString());
        QJsonObject kept;
        kept[QStringLiteral("job")] = name;
        kept[QStringLiteral("at")] =
            at.isValid() ? QJsonValue(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) : QJsonValue();
        // A missing or non-numeric value reads as 0; a negative one becomes 0 and an overlong one
        // 86400000.
        kept[QStringLiteral("ms")] =
            std::clamp<qint64>(job.value(QStringLiteral("ms")).toInteger(), 0, 86400000);
        kept[QStringLiteral("ok")] = job.value(QStringLiteral("ok")).toBool();
        // The error text is cut to kMaxJobError characters; an empty one is stored as null.
        const QString text = job.value(QStringLiteral("error")).toString().left(kMaxJobError);
        kept[QStringLiteral("error")] = text.isEmpty() ? QJsonValue() : QJsonValue(text);
        out.append(kept);
    }
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

void TShopStatusRule::DoReportStatus(const QString& aShopID, std::int32_t aWaiting,
                                     std::int32_t aOldestWaitingSeconds, const QString& aJobs,
                                     const QString& aVersion) {
    const QString shop = aShopID.trimmed();
    if (shop.isEmpty() || shop.size() > kMaxShopID)
        Refuse(QStringLiteral("aShopID must name a shop (at most %1 characters)").arg(kMaxShopID));
    const QString jobs = CheckedJobs(aJobs);
    const QString version = aVersion.trimmed();
    if (version.size() > kMaxVersion ||
        std::any_of(version.begin(), version.end(), [](QChar c) { return !c.isPrint(); }))
        Refuse(QStringLiteral("aVersion must be at most %1 printable characters").arg(kMaxVersion));
    const QDateTime now = Clock().Now();
    // A negative count means unknown and is stored as null.
    const QVariant waiting = aWaiting >= 0 ? QVariant(aWaiting) : QVariant();
    // The age becomes a timestamp on this machine's clock, and is kept only when something waits
    // and the age is known. Example: now 12:00:00 and 90 seconds give 11:58:30; ages above
    // kMaxAgeSeconds are capped first.
    const QVariant oldest = aWaiting > 0 && aOldestWaitingSeconds >= 0
                                ? QVariant(now.addSecs(-std::min(aOldestWaitingSeconds, kMaxAgeSeconds))
                                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                : QVariant();
    const TDynamicVariantArray names{QStringLiteral("aShopID"),  QStringLiteral("aAt"),
                                     QStringLiteral("aWaiting"), QStringLiteral("aOldest"),
                                     QStringLiteral("aJobs"),    QStringLiteral("aVersion")};
    const TDynamicVariantArray values{shop,
                                      now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                      waiting,
                                      oldest,
                                      jobs.isEmpty() ? QVariant() : QVariant(jobs),
                                      version.isEmpty() ? QVariant() : QVariant(version)};
    const QString update = QStringLiteral(
        "update T_HQ_SHOPREPORT set F_REPORTEDAT = :aAt, F_WAITING = :aWaiting, F_OLDESTWAITING = :aOldest, "
        "F_JOBS = :aJobs, F_VERSION = :aVersion where F_SHOPID = :aShopID");
    QString message;
    // Update comes first because every report after a shop's first finds its row; 0 rows changed
    // means the row does not exist yet.
    int changed = TDBHelperRule::Update(this, update, names, values, message);
    if (changed == 0) {
        changed = TDBHelperRule::Update(
            this,
            QStringLiteral(
                "insert into T_HQ_SHOPREPORT (F_SHOPID, F_REPORTEDAT, F_WAITING, F_OLDESTWAITING, "
                "F_JOBS, F_VERSION) values (:aShopID, :aAt, :aWaiting, :aOldest, :aJobs, :aVersion)"),
            names, values, message);
        // Another report of the same shop made the row meanwhile: this one is newer.
        if (changed < 0) changed = TDBHelperRule::Update(this, update, names, values, message);
    }
    // A negative count after these steps carries the helper's message.
    if (changed < 0) throw ENuvException(message);
}

}  // namespace nuv
