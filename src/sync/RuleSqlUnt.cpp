#include "sync/RuleSqlUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "platform/db/DbError.h"
#include "platform/db/IdList.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

namespace nuv {
namespace {

// Tables that hold what admits a computer to headquarters; remote calls never name them.
const QStringList ClosedTables = {QStringLiteral("T_COMPUTERLIST")};

db::TSqlConnection& LoanedConnection(TDBConnectionLoan& aLoan) {
    if (!aLoan) throw ENuvException(QStringLiteral("无法取得数据库连接"));
    return aLoan->dbConn();
}

}  // namespace

QString CheckedTableName(const QString& aTable) {
    TDBConnectionLoan loan(DBPool());
    db::TSqlConnection& conn = LoanedConnection(loan);
    const db::TTableMeta& meta = conn.Table(aTable);
    for (const QString& closed : ClosedTables) {
        if (meta.Name.compare(closed, Qt::CaseInsensitive) == 0) {
            throw db::EBadInput(QStringLiteral("表 %1 不允许远程访问").arg(meta.Name));
        }
    }
    return conn.CheckedTable(aTable);
}

QString CheckedColumnName(const QString& aTable, const QString& aColumn) {
    TDBConnectionLoan loan(DBPool());
    return LoanedConnection(loan).CheckedColumn(aTable, aColumn);
}

QString IdListParams(const QString& aIds, const QString& aPrefix, TDynamicVariantArray& aNames,
                     TDynamicVariantArray& aValues) {
    db::TSqlParams params;
    const QString inside = db::InListParams(db::ParseIdList(aIds), params, aPrefix);
    for (const db::TSqlParam& param : params) {
        aNames << param.Name;
        aValues << param.Value;
    }
    return inside;
}

QString ShopFilter(const QString& aShopID, TDynamicVariantArray& aNames, TDynamicVariantArray& aValues) {
    if (aShopID.isEmpty()) return QStringLiteral("F_SHOPID is null");
    aNames << QStringLiteral("F_SHOPID");
    aValues << aShopID;
    return QStringLiteral("F_SHOPID = :F_SHOPID");
}

dataset::TDataPacket SelectPacket(const QString& aSql, const TDynamicVariantArray& aNames,
                                  const TDynamicVariantArray& aValues) {
    TDBConnectionLoan loan(DBPool());
    return db::SelectPacket(LoanedConnection(loan), aSql, db::MakeParams(aNames, aValues));
}

dataset::TDataPacket SelectNoRows(const QString& aTable) {
    TDBConnectionLoan loan(DBPool());
    return db::SelectNoRows(LoanedConnection(loan), aTable);
}

QString NowText() {
    return DateTimeText(Clock().Now());
}

dataset::TDataPacket SelectByKey(const QString& aTable, const QString& aColumn, const QString& aValue) {
    return SelectPacket(QStringLiteral("select * from ") + aTable + QStringLiteral(" where ") + aColumn +
                            QStringLiteral(" = :aValue"),
                        {QStringLiteral("aValue")}, {aValue});
}

dataset::TDataPacket SelectByKeyOrNothing(const QString& aTable, const QString& aColumn,
                                          const QString& aValue) {
    if (aValue.isEmpty()) return SelectNoRows(aTable);
    return SelectByKey(aTable, aColumn, aValue);
}

dataset::TDataPacket SelectByIdList(const QString& aTable, const QString& aColumn, const QString& aIds) {
    TDynamicVariantArray names, values;
    const QString ids = IdListParams(aIds, QStringLiteral("aIDS"), names, values);
    if (names.isEmpty()) return SelectNoRows(aTable);
    return SelectPacket(QStringLiteral("select * from ") + aTable + QStringLiteral(" where ") + aColumn +
                            QStringLiteral(" in (") + ids + QStringLiteral(")"),
                        names, values);
}

}  // namespace nuv
