/*
 * Uploads the shop's room-display data to headquarters unless both sides hold the same non-empty
 * update stamp. When the stamp check passes, the local JSON text is sent through
 * TBatchSynServerRule. The run is framed by a start line and an end line, each prefixed with the
 * current time, sent to the optional view log.
 */
#include "jobs/RoomForShowJobUnt.h"

#include "sync/BatchSynServerRuleUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

void View(const TFuncViewLog& aViewLog, const QString& aText) {
    if (aViewLog) aViewLog(TimeText(Clock().Now().time()) + aText);
}

}  // namespace

void UpLoadRoomForShow(const QString& aShopID, const TFuncViewLog& aViewLog,
                       const std::function<void()>& aPauseSynchronization) {
    TBatchSynServerRule rule;
    const QString local = rule.GetRoomForShowUpdateTimeByLocal(aShopID);
    QString server;
    try {
        // If reading headquarters' stamp fails, the pause callback runs and server is emptied. The
        // check below then does not return, and the upload is still attempted.
        server = rule.GetRoomForShowUpdateTimeByServer(aShopID);
    } catch (const std::exception&) {
        LogError(QStringLiteral("获取远程房态最后更新数据时有错误产生(可能服务器snap没打开或出错了)"));
        LogInfo(QStringLiteral("暂停同步"));
        if (aPauseSynchronization) aPauseSynchronization();
        server.clear();
    }
    // An empty server stamp never matches, so it always leads on to the upload.
    if (!server.isEmpty() && server == local) return;
    const QString json = rule.GetJsonUpdateTimeByLocal(aShopID);
    if (json.isEmpty()) return;
    View(aViewLog, QStringLiteral(": --  房态上传中  --"));
    // TEnd's destructor shows the end line both on a normal return and when UpLoadJsonRoomData
    // throws.
    struct TEnd {
        const TFuncViewLog& ViewLog;
        ~TEnd() { View(ViewLog, QStringLiteral(": -- 房态上传结束 --")); }
    } end{aViewLog};
    QString message;
    std::int32_t errorCount = -1;
    // errorCount and message are filled by the call but are not read afterwards.
    rule.UpLoadJsonRoomData(aShopID, json, local, message, errorCount);
}

}  // namespace nuv
