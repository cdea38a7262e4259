#include "sync/AutoIDRuleUnt.h"

#include "data/CdsDSSMUnt.h"
#include "data/DBHelperUnt.h"
#include "data/RemoteCallUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/rpc/RpcCommand.h"
#include "sync/RuleSqlUnt.h"
#include "util/NuvException.h"

#include <limits>
#include <mutex>

namespace nuv {
namespace {

std::mutex GSeedLock;

}  // namespace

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

    TMemoryCacheScope memory(*this);
    dataset::TMemDataSet& cdsAutoID = myCdsDSSM->cdsAutoID;
    QString lastError;
    const auto readCounter = [&] {
        TDBHelperRule::Select(
            QStringLiteral("Select * From T_AUTOID where F_ID = :F_ID and F_SHOPID is null"),
            {QStringLiteral("F_ID")}, {counter}, cdsAutoID);
    };
    for (int round = 1; round <= MaxReservationRounds; ++round) {
        readCounter();
        // The save cannot tell that another worker seeded the same new counter meanwhile (an insert
        // matches no original row), so the workers of this process seed one at a time.
        std::unique_lock<std::mutex> seeding(GSeedLock, std::defer_lock);
        if (cdsAutoID.RecordCount() == 0) {
            seeding.lock();
            readCounter();
        }
        std::int64_t value = 0;
        if (cdsAutoID.RecordCount() == 1) {
            value = cdsAutoID.FieldByName(u"F_VALUE").AsLargeInt() + aCount;
        } else if (cdsAutoID.RecordCount() == 0) {
            // A new counter starts above the keys the table holds already.
            const dataset::TDataPacket seed = SelectPacket(
                QStringLiteral("Select count(F_AutoID)F_COUNT, max(F_AutoID) F_MaxAutoID From ") + counter);
            const std::int64_t count = seed.RowCount() > 0 ? seed.Value(0, u"F_COUNT").AsInteger() : 0;
            value = count != 0 ? seed.Value(0, u"F_MaxAutoID").AsInteger() + aCount : aCount;
        } else {
            throw ENuvException(QStringLiteral("T_AUTOID 中计数器 %1 不唯一(%2 行)，无法预留编号")
                                    .arg(counter)
                                    .arg(cdsAutoID.RecordCount()));
        }
        if (value > std::numeric_limits<std::int32_t>::max()) {
            throw ENuvException(
                QStringLiteral("计数器 %1 超出范围，无法再预留 %2 个编号").arg(counter).arg(aCount));
        }
        if (cdsAutoID.RecordCount() == 1) {
            cdsAutoID.Edit();
        } else {
            cdsAutoID.Append();
            cdsAutoID.FieldByName(u"F_ID").SetAsString(counter);
            cdsAutoID.FieldByName(u"F_TYPE").SetAsInteger(1);
        }
        cdsAutoID.FieldByName(u"F_VALUE").SetAsInteger(value);
        cdsAutoID.Post();

        int errorCount = -1;
        QString message;
        TDBHelperRule::Save(this, {QStringLiteral("T_AUTOID")}, {cdsAutoID.Delta()}, errorCount, message);
        if (errorCount == 0) return static_cast<std::int32_t>(value);
        lastError = message.isEmpty() ? QStringLiteral("错误数:%1").arg(errorCount) : message;
    }
    throw ENuvException(QStringLiteral("计数器 %1 预留编号失败：%2 次保存均未成功，最后一次：%3")
                            .arg(counter)
                            .arg(MaxReservationRounds)
                            .arg(lastError));
}

}  // namespace nuv
