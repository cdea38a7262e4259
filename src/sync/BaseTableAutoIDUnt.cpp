// TBaseTableContrastRule.BatchSynAutoID: the shop side of the automatic-ID counter exchange.
#include "data/EngineContextUnt.h"
#include "sync/BaseTableContrastRuleUnt.h"
#include "sync/BatchSynServerRuleUnt.h"
#include "util/NuvException.h"

namespace nuv {
namespace {

using dataset::TMemDataSet;
using dataset::TValue;

const QString CounterKey = QStringLiteral("F_ID;F_SHOPID");

std::vector<TValue> KeyOf(const TMemDataSet& aCds) {
    return {aCds.FieldByName(u"F_ID").Value(), aCds.FieldByName(u"F_SHOPID").Value()};
}

}  // namespace

void TBaseTableContrastRule::BatchSynAutoID() {
    TMemDataSet& local = FData.cdsSysAutoIDLocal;
    TMemDataSet& clone = FData.cdsSysAutoIDLocalClone;
    TMemDataSet& server = FData.cdsSysAutoIDServer;
    TMemDataSet& snapshot = FData.cdsMemAutoIDLocal;
    // The working sets are emptied on every way out; the snapshot changes only after a full success.
    struct TEmpty {
        TMemDataSet& Local;
        TMemDataSet& Clone;
        TMemDataSet& Server;
        ~TEmpty() {
            Server.Close();
            Local.Close();
            Clone.Close();
        }
    } empty{local, clone, server};

    const QString shopId = FContext.CurrentShopID();
    TBatchSynServerRule rule(FContext);
    const TPacketVariant counters = rule.GetLocalAutoID(shopId);
    // Sending nothing would make every counter of headquarters look new to the shop and be added twice.
    if (!counters) throw ENuvException(QStringLiteral("无法读取本地 AUTOID 表"));
    local.Close();
    local.SetData(*counters);
    clone.CloneFrom(local);

    // Only what grew or is new since the last successful exchange goes to headquarters.
    if (snapshot.Active() && !snapshot.IsEmpty()) {
        local.First();
        while (!local.Eof()) {
            if (snapshot.Locate(CounterKey, KeyOf(local)) &&
                snapshot.FieldByName(u"F_VALUE").AsLargeInt() >= local.FieldByName(u"F_VALUE").AsLargeInt()) {
                local.Delete();
            } else {
                local.Next();
            }
        }
        local.MergeChangeLog();
    }
    // From here on headquarters may take the exchange as done while this run still fails (a lost
    // answer, a failed local save): the next run then sends every counter again, so that headquarters
    // sees where the shop really is.
    snapshot.Close();

    std::int32_t errorCount = -1;
    QString message;
    const TPacketVariant sent = local.IsEmpty() ? TPacketVariant() : TPacketVariant(local.DataPacket());
    const TPacketVariant answer = rule.BatchSynAutoID(shopId, sent, errorCount, message);
    if (errorCount != 0) {
        WriteLog(QStringLiteral("AUTOID表服务器同步出错；") + message, 0);
        return;
    }
    // Headquarters took the exchange but refused some counters (named in the message).
    if (!message.isEmpty()) WriteLog(QStringLiteral("AUTOID表服务器同步；") + message, 0);
    server.Close();
    if (answer) server.SetData(*answer);
    local.CloneFrom(clone);

    if (server.Active()) {
        for (server.First(); !server.Eof(); server.Next()) {
            const std::int64_t value = server.FieldByName(u"F_VALUE").AsLargeInt();
            if (local.Locate(CounterKey, KeyOf(server))) {
                if (local.FieldByName(u"F_VALUE").AsLargeInt() < value) {
                    local.Edit();
                    local.FieldByName(u"F_VALUE").SetAsInteger(value);
                    local.Post();
                }
            } else {
                local.Append();
                for (const char* name : {"F_ID", "F_TYPE", "F_VALUE", "F_FORMAT", "F_REMARK", "F_SHOPID"}) {
                    const dataset::TField* from = server.FindField(name);
                    dataset::TField* to = local.FindField(name);
                    if (from && to) to->SetValue(from->Value());
                }
                local.Post();
            }
        }
    }

    if (local.ChangeCount() > 0) {
        errorCount = -1;
        message.clear();
        rule.SaveDataToLocal(local.Delta(), QStringLiteral("T_AUTOID"), errorCount, message);
        if (errorCount != 0) {
            WriteLog(QStringLiteral("AUTOID表本地同步保存出错；") + message, 0);
            return;
        }
        local.MergeChangeLog();
    }
    snapshot.CloneFrom(local);
}

}  // namespace nuv
