// TBatchSynServerRule's room display: the shop's text and its stamp read locally, headquarters' stamp
// read and the text stored there (remote forms and headquarters' local forms). Thread of the rule.
#include "sync/BatchSynServerRuleUnt.h"

#include "data/RemoteCallUnt.h"
#include "sync/RuleSqlUnt.h"
#include "util/NuvException.h"

namespace nuv {
namespace {

// One column of the shop's row (of the first row for an empty shop); "" when there is none.
QString RoomForShowValue(const QString& aColumn, const QString& aShopID) {
    // With an empty shop ID the query has no where clause, so which row comes back first is up to
    // the database; only row 0, column 0 is read.
    const dataset::TDataPacket rows =
        aShopID.isEmpty()
            ? SelectPacket(QStringLiteral("select ") + aColumn + QStringLiteral(" from T_ROOMFORSHOW"))
            : SelectPacket(QStringLiteral("select ") + aColumn +
                               QStringLiteral(" from T_ROOMFORSHOW where F_ID = :pvShopID"),
                           {QStringLiteral("pvShopID")}, {aShopID});
    // No row and a row with a null value both give "", so a caller cannot tell a missing shop from
    // an unset column.
    if (rows.RowCount() == 0 || rows.Value(0, 0).IsNull()) return {};
    return rows.Value(0, 0).AsString();
}

}  // namespace

QString TBatchSynServerRule::GetRoomForShowUpdateTimeByLocal(const QString& pvShopID) {
    return RoomForShowValue(QStringLiteral("F_LASTMODIFYTIME"), pvShopID);
}

// Despite its name, this returns the stored room-display text F_VALUE, not a time.
QString TBatchSynServerRule::GetJsonUpdateTimeByLocal(const QString& pvShopID) {
    return RoomForShowValue(QStringLiteral("F_VALUE"), pvShopID);
}

QString TBatchSynServerRule::GetRoomForShowUpdateTimeByServer(const QString& pvShopID) {
    // Call sends pvShopID to the remote method, which runs DoGetRoomForShowUpdateTimeByServer at
    // headquarters.
    return Call(*this, kGetRoomForShowUpdateTimeByServer, pvShopID);
}

bool TBatchSynServerRule::UpLoadJsonRoomData(const QString& pvShopID, const QString& pvJsonStr,
                                             const QString& pvUpdateTime, QString& oMessage,
                                             std::int32_t& oErrorCount) {
    // The outputs are reset before the remote call, so -1 and an empty message remain if no answer
    // arrives.
    oErrorCount = -1;
    oMessage.clear();
    return Call(*this, kUpLoadJsonRoomData, pvShopID, pvJsonStr, pvUpdateTime, oMessage, oErrorCount);
}

QString TBatchSynServerRule::DoGetRoomForShowUpdateTimeByServer(const QString& pvShopID) {
    // Runs at headquarters and reads that database's T_ROOMFORSHOW, the same query as the local
    // read.
    return RoomForShowValue(QStringLiteral("F_LASTMODIFYTIME"), pvShopID);
}

bool TBatchSynServerRule::DoUpLoadJsonRoomData(const QString& pvShopID, const QString& pvJsonStr,
                                               const QString& pvUpdateTime, QString& oMessage,
                                               std::int32_t& oErrorCount) {
    oErrorCount = -1;
    oMessage.clear();
    // An empty shop ID is refused before any write, because F_ID is the row's key.
    if (pvShopID.isEmpty()) {
        oMessage = QStringLiteral("pvShopID 为空");
        return false;
    }
    // Update, then insert when the shop has no row yet.
    const TDynamicVariantArray names{QStringLiteral("pvJsonStr"), QStringLiteral("pvUpdateTime"),
                                     QStringLiteral("pvShopID")};
    // The update and the insert use the same three named parameters, so one pair of arrays serves
    // both statements.
    const TDynamicVariantArray values{pvJsonStr, pvUpdateTime, pvShopID};
    int changed = TDBHelperRule::Update(
        this,
        QStringLiteral(
            "update T_ROOMFORSHOW set F_VALUE = :pvJsonStr, F_LASTMODIFYTIME = :pvUpdateTime where "
            "F_ID = :pvShopID"),
        names, values, oMessage);
    // Only an update count of exactly zero leads to the insert; the insert's Update call may
    // overwrite oMessage.
    if (changed == 0) {
        changed = TDBHelperRule::Update(
            this,
            QStringLiteral("insert into T_ROOMFORSHOW (F_ID, F_VALUE, F_LASTMODIFYTIME) "
                           "values (:pvShopID, :pvJsonStr, :pvUpdateTime)"),
            names, values, oMessage);
    }
    // For example, an update of one row gives 0 and true; a zero-row update followed by a zero-row
    // insert gives 1 and false.
    oErrorCount = changed > 0 ? 0 : 1;
    return changed > 0;
}

}  // namespace nuv
