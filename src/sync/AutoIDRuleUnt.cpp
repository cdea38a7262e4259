#include "sync/AutoIDRuleUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "data/RemoteCallUnt.h"
#include "platform/db/SqlConnection.h"
#include "platform/rpc/RpcCommand.h"
#include "util/NuvException.h"

#include <limits>

namespace nuv {

QString TableNameOfOrdinal(std::int32_t aTable) {
    if (aTable == ttablename::T_MEMBERBYTIME) return QStringLiteral("T_MEMBERBYTIME");
    return {};
}

std::int32_t TAutoIDRule::GetNewAutoID(std::int32_t aTable, std::int32_t aCount) {
    return Call(*this, kGetNewAutoID, aTable, aCount);
}

std::int32_t TAutoIDRule::DoGetNewAutoID(std::int32_t aTable, std::int32_t aCount) {
    const QString counter = TableNameOfOrdinal(aTable);
    if (counter.isEmpty()) throw ENuvException(QStringLiteral("未知的自动编号表序号:%1").arg(aTable));
    // A count below 1 would hand out numbers that were handed out before.
    if (aCount < 1) throw ENuvException(QStringLiteral("自动编号预留数量无效:%1").arg(aCount));

    TDBConnectionLoan loan(DBPool());
    if (!loan) throw ENuvException(QStringLiteral("无法取得数据库连接"));
    db::TSqlConnection& conn = loan->dbConn();
    const db::TSqlParams key{{QStringLiteral("F_ID"), counter}};
    // One statement reserves: the database orders the reservations of every worker and every server on
    // the counter's row, and one that would pass the 32-bit range changes nothing.
    const db::TSqlParams reserve{{QStringLiteral("F_ID"), counter},
                                 {QStringLiteral("n"), aCount},
                                 {QStringLiteral("top"), std::numeric_limits<std::int32_t>::max() - aCount}};
    const QString reserveSql = QStringLiteral(
        "update T_AUTOID set F_VALUE = F_VALUE + :n where F_ID = :F_ID and F_SHOPID is null and F_VALUE <= "
        ":top");
    const auto outOfRange = [&] {
        return ENuvException(
            QStringLiteral("计数器 %1 超出范围，无法再预留 %2 个编号").arg(counter).arg(aCount));
    };

    db::TTransaction tx(conn);
    int reserved = conn.Exec(reserveSql, reserve);
    if (reserved == 0) {
        // No row, or one too high; or a row that another server committed after the update looked.
        const QVariant held = conn.SelectOne(
            QStringLiteral("select F_VALUE from T_AUTOID where F_ID = :F_ID and F_SHOPID is null"), key);
        if (held.isValid() && held.toLongLong() > std::numeric_limits<std::int32_t>::max() - aCount)
            throw outOfRange();
        if (!held.isValid()) {
            // A new counter starts at the largest key the table holds already (the reservation then
            // adds the block).
            QSqlQuery seed = conn.Query(
                QStringLiteral("Select count(F_AutoID)F_COUNT, max(F_AutoID) F_MaxAutoID From ") + counter);
            std::int64_t start = 0;
            if (seed.next() && seed.value(0).toLongLong() != 0) start = seed.value(1).toLongLong();
            seed.finish();
            if (start > std::numeric_limits<std::int32_t>::max()) throw outOfRange();
            InsertCounterIfMissing(conn, TCounterRow{counter, QVariant(), 1, static_cast<qlonglong>(start),
                                                     QVariant(), QVariant()});
        }
        reserved = conn.Exec(reserveSql, reserve);
        if (reserved == 0) throw outOfRange();
    }
    if (reserved > 1) {
        throw ENuvException(
            QStringLiteral("T_AUTOID 中计数器 %1 不唯一(%2 行)，无法预留编号").arg(counter).arg(reserved));
    }
    const QVariant value = conn.SelectOne(
        QStringLiteral("select F_VALUE from T_AUTOID where F_ID = :F_ID and F_SHOPID is null"), key);
    tx.Commit();
    return static_cast<std::int32_t>(value.toLongLong());
}

bool InsertCounterIfMissing(db::TSqlConnection& aConn, const TCounterRow& aRow) {
    db::TSqlParams params{
        {QStringLiteral("F_ID"), aRow.Id},         {QStringLiteral("F_SHOPID"), aRow.Shop},
        {QStringLiteral("F_TYPE"), aRow.Type},     {QStringLiteral("F_VALUE"), aRow.Value},
        {QStringLiteral("F_FORMAT"), aRow.Format}, {QStringLiteral("F_REMARK"), aRow.Remark}};
    const QString columns = QStringLiteral("F_ID, F_SHOPID, F_TYPE, F_VALUE, F_FORMAT, F_REMARK");
    const QString values = QStringLiteral(":F_ID, :F_SHOPID, :F_TYPE, :F_VALUE, :F_FORMAT, :F_REMARK");
    if (aConn.Kind() != db::TDriverKind::SqlServer) {
        // The unique key decides between two servers inserting at once; the loser waits for the winner's
        // commit and then inserts nothing.
        return aConn.Exec(QStringLiteral("insert into T_AUTOID (%1) values (%2) on conflict do nothing")
                              .arg(columns, values),
                          params) > 0;
    }
    // The range lock of the look-up keeps a second inserter out until this transaction ends.
    const QString shop =
        aRow.Shop.isNull() ? QStringLiteral("F_SHOPID is null") : QStringLiteral("F_SHOPID = :F_SHOPID");
    return aConn.Exec(QStringLiteral("insert into T_AUTOID (%1) select %2 where not exists (select 1 from "
                                     "T_AUTOID with (updlock, holdlock) where F_ID = :F_ID and %3)")
                          .arg(columns, values, shop),
                      params) > 0;
}

void LockShopCounterExchange(db::TSqlConnection& aConn, const QString& aShopId) {
    const db::TSqlParams params{{QStringLiteral("k"), QStringLiteral("nuv T_AUTOID exchange ") + aShopId}};
    switch (aConn.Kind()) {
        case db::TDriverKind::SQLite:
            break;
        case db::TDriverKind::PostgreSQL: {
            // Two shops whose names hash alike only wait for each other.
            QSqlQuery q = aConn.QueryNative(
                QStringLiteral("select pg_advisory_xact_lock(hashtextextended(:k, 0))"), params);
            q.finish();
            break;
        }
        case db::TDriverKind::SqlServer:
            aConn.ExecNative(
                QStringLiteral("declare @r int; exec @r = sp_getapplock @Resource = :k, @LockMode "
                               "= 'Exclusive', @LockOwner = 'Transaction', @LockTimeout = 60000; "
                               "if @r < 0 raiserror('the counter exchange lock was not granted', "
                               "16, 1)"),
                params);
            break;
    }
}

}  // namespace nuv
