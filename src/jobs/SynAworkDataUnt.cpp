/*
 * Downloads reminder data from headquarters into T_AworkData, which keeps one row per kind, named
 * in F_ID. AworkWindowsOf turns today's date and the shop's parameters into the date and MMDD
 * bounds the loaders take. Each Syn method calls one TSynServerRule loader and passes the result
 * to StoreKind: as a count or text, through StoreRows as an XML packet, or through StoreDateTime.
 * StoreKind replaces all of a kind's rows in one GeneralExecute call. RunAworkDataDownload runs
 * every kind in a fixed order and shows a progress line before each.
 */
#include "jobs/SynAworkDataUnt.h"

#include "data/EngineContextUnt.h"
#include "jobs/LunarCalendarUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/dataset/XmlPacket.h"
#include "platform/db/SqlDialect.h"
#include "sync/SynServerRuleUnt.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {

// An unknown type raises. SynServerAworkNoticeDataToLocal calls this before it creates a rule or
// loads anything.
QString awork::NoticeKind(const QString& aType) {
    if (aType == kNoticeInShop) return QStringLiteral("AwokeNoticeMainData");
    if (aType == kNoticeFrontDesk) return QStringLiteral("AwokeNoticeCashData");
    if (aType == kNoticeAdvert) return QStringLiteral("AwokeNoticeDeputyData");
    throw ENuvException(QStringLiteral("未知的公告类型: ") + aType);
}

namespace {

// This is the log category for every failed store.
constexpr int kReminderLog = 5;

QString MmDd(const QDate& aDate) {
    // Gives the Gregorian month and day, two digits each, matching the shape of LunarMmDd's
    // output.
    return aDate.toString(QStringLiteral("MMdd"));
}

QString EndOfDay(const QDate& aDate) {
    return DateText(aDate) + QStringLiteral(" 23:59:59");
}

}  // namespace

TAworkWindows AworkWindowsOf(const QDate& aToday, const TShopWorkerQueueParameter& aParams) {
    TAworkWindows w;
    // Birthday windows end at today + N - 1, so they span N days including today. With
    // AworkClientBirthdayDay = 7 the end is today + 6. Commemorate windows below add N itself, so
    // N = 7 ends at today + 7.
    const QDate clientBirthdayEnd = aToday.addDays(aParams.AworkClientBirthdayDay - 1);
    const QDate workerBirthdayEnd = aToday.addDays(aParams.AworkWorkerBirthdayDay - 1);
    w.TodayMmDd = MmDd(aToday);
    // LunarMmDd raises for a date outside the lunar table. That exception leaves AworkWindowsOf
    // and reaches RunAworkDataDownload's catch before any kind is downloaded.
    w.TodayLunarMmDd = LunarMmDd(aToday);
    w.ClientBirthdayEndMmDd = MmDd(clientBirthdayEnd);
    w.ClientBirthdayEndLunarMmDd = LunarMmDd(clientBirthdayEnd);
    w.WorkerBirthdayEndMmDd = MmDd(workerBirthdayEnd);
    w.WorkerBirthdayEndLunarMmDd = LunarMmDd(workerBirthdayEnd);
    // Commemorate windows have Gregorian bounds only; only the birthday windows carry a lunar
    // pair.
    w.ClientCommemorateEndMmDd = MmDd(aToday.addDays(aParams.AworkClientCommemorateDay));
    w.WorkerCommemorateEndMmDd = MmDd(aToday.addDays(aParams.AworkWorkerCommemorateDay));
    w.Today = DateText(aToday);
    w.ClientMatureEnd = DateText(aToday.addDays(aParams.AworkClientMature));
    // Dimission runs from N days back up to 23:59:59 of tomorrow.
    w.DimissionStart = DateText(aToday.addDays(-aParams.AworkWorkerDimission));
    w.DimissionEnd = EndOfDay(aToday.addDays(1));
    w.DyeBurnStart = DateText(aToday.addDays(-30));
    w.DyeBurnEnd = DateText(aToday.addDays(1));
    // The not-come window is one year wide and ends N days back. With AworkClientNotComeDays = 30
    // it runs from today - 395 to 23:59:59 of today - 30.
    w.NotComeStart = DateText(aToday.addDays(-365 - aParams.AworkClientNotComeDays));
    w.NotComeEnd = EndOfDay(aToday.addDays(-aParams.AworkClientNotComeDays));
    w.MemberIdeaStart = DateText(aToday.addDays(-30));
    w.MemberIdeaEnd = EndOfDay(aToday);
    // The arrearage window runs from the same day last month to tomorrow. The card-change download
    // reuses it.
    w.ArrearageStart = DateText(aToday.addMonths(-1));
    w.ArrearageEnd = DateText(aToday.addDays(1));
    // The consume-count window looks back AworkClientVisitorsAnalysisDayCount days and ends at
    // tomorrow.
    w.ConsumeCountStart = DateText(aToday.addDays(-aParams.AworkClientVisitorsAnalysisDayCount));
    w.ConsumeCountEnd = DateText(aToday.addDays(1));
    return w;
}

// --- Storing one kind --------------------------------------------------------------------------------

bool TSynAworkData::StoreKind(const QString& aKind, const QString& aFailureText, const QString& aValue,
                              const QByteArray* aBlob) {
    TSynServerRule rule;
    // The quoted kind is used in both the select below and the delete.
    const QString kind = db::SqlQuoted(aKind);
    const TPacketVariant local =
        rule.LoadLocalDataBySql(QStringLiteral("select * from T_AworkData where f_id = ") + kind);
    // The new row starts from the kind's first row, so columns this job does not write are kept.
    dataset::TMemDataSet cds;
    // The dataset takes only the column definitions from the local packet and starts with one
    // appended row.
    cds.SetData(dataset::TDataPacket(local->Fields()));
    cds.Append();
    // Only the first existing row of the kind is copied; any further rows of the kind are dropped
    // by the delete.
    if (local->RowCount() > 0) {
        for (int i = 0; i < cds.FieldCount(); ++i) cds.Fields(i).SetValue(local->Value(0, i));
    }
    // F_ID and F_UPDATETIME are always set. The value goes to F_Blob when aBlob is given and to
    // F_VALUE otherwise; the other of the two columns keeps what the first row held.
    cds.FieldByName("F_ID").SetAsString(aKind);
    cds.FieldByName("F_UPDATETIME").SetAsQDateTime(Clock().Now());
    if (aBlob) {
        cds.FieldByName("F_Blob").SetAsBytes(*aBlob);
    } else {
        cds.FieldByName("F_VALUE").SetAsString(aValue);
    }
    // After Post, the dataset's delta holds exactly one insertion.
    cds.Post();
    // Every row of the kind goes and the one new row comes in one transaction: the table has no key, so
    // duplicates of a kind could not be told apart one by one, and the cashier programs never see the kind
    // missing or doubled.
    TDynamicGETypeArray operations;
    QStringList texts;
    TDynamicPacketArray deltas;
    // The delete is queued first and the save second. The save's select matches no row, so it
    // contributes the table's columns and no existing rows.
    TDBHelperRule::AddGeneralStruct(QStringLiteral("delete from T_AworkData where F_ID = ") + kind,
                                    TGEType::geOnlyDelete, std::nullopt, operations, texts, deltas);
    TDBHelperRule::AddGeneralStruct(QStringLiteral("select * from T_AworkData where 1 = 2"), TGEType::geSave,
                                    cds.Delta(), operations, texts, deltas);
    // errorCount stays -1 unless GeneralExecute sets it, so an unset result counts as a failure.
    int errorCount = -1;
    QString message;
    TDBHelperRule::GeneralExecute(&rule, operations, texts, deltas, errorCount, message);
    if (errorCount != 0) {
        // The callers in RunAworkDataDownload ignore this false result, so one failed kind does
        // not stop the kinds after it.
        WriteLog(aFailureText + message, kReminderLog);
        return false;
    }
    return true;
}

bool TSynAworkData::StoreRows(const QString& aKind, const QString& aFailureText,
                              const TPacketVariant& aRows) {
    // A missing packet becomes an empty byte array, so the kind is still replaced, with an empty
    // value.
    const QByteArray xml = aRows ? dataset::WriteXmlPacket(*aRows) : QByteArray();
    // The storage-less kind is stored as bytes in F_Blob. Every other row kind stores the XML as
    // UTF-8 text in F_VALUE.
    if (aKind == awork::kStorageLess) return StoreKind(aKind, aFailureText, {}, &xml);
    return StoreKind(aKind, aFailureText, QString::fromUtf8(xml));
}

bool TSynAworkData::StoreDateTime(const QString& aKind, const QString& aFailureText,
                                  const QDateTime& aValue) {
    // No checkout or supplement yet: an empty value.
    return StoreKind(aKind, aFailureText, aValue.isValid() ? DateTimeText(aValue) : QString());
}

// --- The kinds ---------------------------------------------------------------------------------------

bool TSynAworkData::SynServerAworkClientBirthdayToLocal(const QString& aStartMmDd, const QString& aEndMmDd,
                                                        const QString& aLunaryStartMmDd,
                                                        const QString& aLunaryEndMmDd,
                                                        const QString& aShopID) {
    TSynServerRule rule;
    const std::int32_t count = rule.LoadServerAworkClientBirthdayData(aStartMmDd, aEndMmDd, aLunaryStartMmDd,
                                                                      aLunaryEndMmDd, aShopID);
    // The birthday kinds store only the loader's count, as decimal text.
    return StoreKind(awork::kClientBirthday, QStringLiteral("更新会员生日提醒失败:"), QString::number(count));
}

bool TSynAworkData::SynServerAworkStorageLessDataToLocal(const QString& aShopID) {
    TSynServerRule rule;
    return StoreRows(awork::kStorageLess, QStringLiteral("更新库存提醒失败:"),
                     rule.LoadServerAworkStorageLessData(aShopID));
}

bool TSynAworkData::SynServerAworkPromotionDataToLocal(const QString& aShopID) {
    TSynServerRule rule;
    // The promotion kind also stores a count, as decimal text.
    return StoreKind(awork::kPromotion, QStringLiteral("更新充值赠券失败:"),
                     QString::number(rule.LoadServerAworkPromotionData(aShopID)));
}

bool TSynAworkData::SynServerAworkWorkerBirthdayDataToLocal(const QString& aStartMmDd,
                                                            const QString& aEndMmDd,
                                                            const QString& aLunaryStartMmDd,
                                                            const QString& aLunaryEndMmDd,
                                                            const QString& aShopID) {
    TSynServerRule rule;
    const std::int32_t count = rule.LoadServerAworkWorkerBirthdayData(aStartMmDd, aEndMmDd, aLunaryStartMmDd,
                                                                      aLunaryEndMmDd, aShopID);
    return StoreKind(awork::kWorkerBirthday, QStringLiteral("更新职员生日提醒失败:"), QString::number(count));
}

bool TSynAworkData::SynServerAworkWorkerYearDataToLocal(const QString& aShopID) {
    TSynServerRule rule;
    // The worker-year loader takes only the shop, with no date window.
    return StoreKind(awork::kWorkerYear, QStringLiteral("更新职员周年庆提醒失败:"),
                     QString::number(rule.LoadServerAworkWorkerYearData(aShopID)));
}

bool TSynAworkData::SynServerAworkClientCommemorateDataToLocal(const QString& aStartDate,
                                                               const QString& aEndDate) {
    TSynServerRule rule;
    return StoreRows(awork::kClientCommemorate, QStringLiteral("更新会员重要提醒失败:"),
                     rule.LoadServerAworkClientCommemorateData(aStartDate, aEndDate));
}

bool TSynAworkData::SynServerAworkWorkerCommemorateDataToLocal(const QString& aStartDate,
                                                               const QString& aEndDate,
                                                               const QString& aShopID) {
    TSynServerRule rule;
    return StoreRows(awork::kWorkerCommemorate, QStringLiteral("更新职员重要提醒失败:"),
                     rule.LoadServerAworkWorkerCommemorateData(aStartDate, aEndDate, aShopID));
}

bool TSynAworkData::SynServerAworkClientMatureDataToLocal(const QString& aStartDate,
                                                          const QString& aEndDate) {
    TSynServerRule rule;
    return StoreRows(awork::kClientMature, QStringLiteral("更新会员到期失败:"),
                     rule.LoadServerAworkClientMatureData(aStartDate, aEndDate));
}

bool TSynAworkData::SynServerAworkWorkerDimissionDataToLocal(const QString& aStartDate,
                                                             const QString& aEndDate) {
    TSynServerRule rule;
    return StoreRows(awork::kWorkerDimission, QStringLiteral("更新职员离职提醒失败:"),
                     rule.LoadServerAworkWorkerDimissionData(aStartDate, aEndDate));
}

bool TSynAworkData::SynServerAworkDyeBurnDataToLocal(const QString& aShopID, const QString& aStartDate,
                                                     const QString& aEndDate) {
    TSynServerRule rule;
    return StoreRows(awork::kDyeBurn, QStringLiteral("更新资料卡生日失败:"),
                     rule.LoadServerAworkDyeBurnData(aShopID, aStartDate, aEndDate));
}

bool TSynAworkData::SynServerAworkClientVisitDataToLocal(const QString& aDate, const QString& aShopID) {
    TSynServerRule rule;
    // The visit loader takes a single date, today's text from the windows.
    return StoreRows(awork::kClientVisit, QStringLiteral("更新回访提醒失败:"),
                     rule.LoadServerAworkClientVisitData(aDate, aShopID));
}

bool TSynAworkData::SynServerAworkClientNotComeDaysDataToLocal(const QString& aLastStartDate,
                                                               const QString& aLastEndDate,
                                                               const QString& aShopId) {
    TSynServerRule rule;
    // The not-come kind stores a count, not rows.
    return StoreKind(
        awork::kClientNotComeDays, QStringLiteral("更新会员未到提醒失败:"),
        QString::number(rule.LoadServerAworkClientNotComeDaysData(aLastStartDate, aLastEndDate, aShopId)));
}

bool TSynAworkData::SynServerAworkExpensesDataToLocal(const QString& aShopID, std::int32_t aDay) {
    TSynServerRule rule;
    return StoreRows(awork::kExpenses, QStringLiteral("更新职员费用提醒失败:"),
                     rule.LoadServerAworkExpensesData(aShopID, aDay));
}

bool TSynAworkData::SynServerAworkTalkDataToLocal(const QString& aShopID, std::int32_t aDay) {
    TSynServerRule rule;
    return StoreRows(awork::kTalk, QStringLiteral("更新谈话提醒失败:"),
                     rule.LoadServerAworkTalkData(aShopID, aDay));
}

bool TSynAworkData::SynServerAwokeMemberIdeaDataToLocal(const QString& aStartDate, const QString& aEndDate,
                                                        const QString& aShopID) {
    TSynServerRule rule;
    return StoreRows(awork::kMemberIdea, QStringLiteral("更新投诉回复失败:"),
                     rule.LoadServerAwokeMemberIdeaData(aStartDate, aEndDate, aShopID));
}

bool TSynAworkData::SynServerAwokeWorkerLeaveDataToLocal(std::int32_t aDay, const QString& aShopID) {
    TSynServerRule rule;
    return StoreRows(awork::kWorkerLeave, QStringLiteral("更新职员请假提醒失败:"),
                     rule.LoadServerAwokeWorkerLeaveData(aDay, aShopID));
}

bool TSynAworkData::SynServerAwokeArrearageDataToLocal(const QString& aStartDate, const QString& aEndDate,
                                                       const QString& aShopID) {
    TSynServerRule rule;
    return StoreRows(awork::kArrearage, QStringLiteral("更新欠还款提醒失败:"),
                     rule.LoadServerAwokeArrearageData(aStartDate, aEndDate, aShopID));
}

bool TSynAworkData::SynServerAwokeCardChangeDataToLocal(const QString& aStartDate, const QString& aEndDate,
                                                        std::int32_t aDay, const QString& aShopId) {
    TSynServerRule rule;
    return StoreRows(awork::kCardChange, QStringLiteral("更新会员转换卡提醒失败:"),
                     rule.LoadServerAwokeCardChangeData(aStartDate, aEndDate, aDay, aShopId));
}

bool TSynAworkData::SynServerAworkClientConsumeCountDataToLocal(const QString& astartDate,
                                                                const QString& aendDate,
                                                                const QString& aShopId,
                                                                std::int32_t aConsumeCount) {
    TSynServerRule rule;
    return StoreRows(
        awork::kClientConsumeCount, QStringLiteral("更新会员高频消费提醒失败:"),
        rule.LoadServerAworkClientConsumeCountData(astartDate, aendDate, aShopId, aConsumeCount));
}

bool TSynAworkData::SynServerAworkNoticeDataToLocal(const QString& aShopId, const QString& aNowTime,
                                                    const QString& aType) {
    // The storage kind is worked out first, so an unknown type fails before headquarters is
    // queried.
    const QString kind = awork::NoticeKind(aType);
    TSynServerRule rule;
    // The notice loader's result is stored as the value unchanged.
    return StoreKind(kind, QStringLiteral("更新公告提醒失败:"),
                     rule.LoadServerAworkNoticeData(aShopId, aNowTime, aType));
}

bool TSynAworkData::SynServerAwokeLastCheckOutDateTimeDataToLocal(const QString& aShopId) {
    TSynServerRule rule;
    // An invalid date-time from the loader is stored as an empty value.
    return StoreDateTime(awork::kLastCheckOut, QStringLiteral("更新最后结帐时间失败:"),
                         rule.LoadServerAworkLastCheckOutDateTimeData(aShopId));
}

bool TSynAworkData::SynServerAwokeLastSupplementDateTimeDataToLocal(const QString& aShopId) {
    TSynServerRule rule;
    return StoreDateTime(awork::kLastSupplement, QStringLiteral("更新最后充值时间失败:"),
                         rule.LoadServerAworkLastSupplementDateTimeData(aShopId));
}

// --- The run -----------------------------------------------------------------------------------------

void RunAworkDataDownload(const TFuncViewLog& aViewLog) {
    // show does nothing when no view log is set.
    const auto show = [&aViewLog](const QString& aLine) {
        if (aViewLog) aViewLog(aLine);
    };
    show(QStringLiteral("下载其它提醒数据!"));
    try {
        const TEngineContext& context = TEngineContext::Require();
        const QString shop = context.CurrentShopID();
        // This is a reference into the engine context's parameters, read for the whole run.
        const TShopWorkerQueueParameter& p = context.ShopParameters;
        TSynAworkData rule;
        rule.FFuncViewLog = aViewLog;
        // One clock reading gives both the windows and the notice time, so every kind uses the
        // same day.
        const QDateTime now = Clock().Now();
        const TAworkWindows w = AworkWindowsOf(now.date(), p);

        show(QStringLiteral("下载生日提醒数据...."));
        rule.SynServerAworkClientBirthdayToLocal(w.TodayMmDd, w.ClientBirthdayEndMmDd, w.TodayLunarMmDd,
                                                 w.ClientBirthdayEndLunarMmDd, shop);
        show(QStringLiteral("下载库存提醒数据...."));
        rule.SynServerAworkStorageLessDataToLocal(shop);
        show(QStringLiteral("下载充值赠券提醒数据...."));
        rule.SynServerAworkPromotionDataToLocal(shop);
        show(QStringLiteral("下载职员生日提醒数据...."));
        rule.SynServerAworkWorkerBirthdayDataToLocal(w.TodayMmDd, w.WorkerBirthdayEndMmDd, w.TodayLunarMmDd,
                                                     w.WorkerBirthdayEndLunarMmDd, shop);
        show(QStringLiteral("下载职员周年庆提醒数据...."));
        rule.SynServerAworkWorkerYearDataToLocal(shop);
        show(QStringLiteral("下载会员重要提醒数据...."));
        // Commemorate windows start at today's Gregorian MMDD.
        rule.SynServerAworkClientCommemorateDataToLocal(w.TodayMmDd, w.ClientCommemorateEndMmDd);
        show(QStringLiteral("下载职员重要提醒醒数据...."));
        rule.SynServerAworkWorkerCommemorateDataToLocal(w.TodayMmDd, w.WorkerCommemorateEndMmDd, shop);
        show(QStringLiteral("下载会员到期提醒时间数据...."));
        rule.SynServerAworkClientMatureDataToLocal(w.Today, w.ClientMatureEnd);
        show(QStringLiteral("下载职员离职提醒...."));
        rule.SynServerAworkWorkerDimissionDataToLocal(w.DimissionStart, w.DimissionEnd);
        show(QStringLiteral("下载资料卡提醒...."));
        rule.SynServerAworkDyeBurnDataToLocal(shop, w.DyeBurnStart, w.DyeBurnEnd);
        show(QStringLiteral("下载回访提醒...."));
        rule.SynServerAworkClientVisitDataToLocal(w.Today, shop);
        show(QStringLiteral("下载会员未到店提醒...."));
        rule.SynServerAworkClientNotComeDaysDataToLocal(w.NotComeStart, w.NotComeEnd, shop);
        show(QStringLiteral("下载职员费用提醒...."));
        rule.SynServerAworkExpensesDataToLocal(shop, p.AworkExpenses);
        show(QStringLiteral("下载职员谈话提醒...."));
        rule.SynServerAworkTalkDataToLocal(shop, p.AworkWorkerTalk);
        show(QStringLiteral("下载客户投诉回复提醒...."));
        rule.SynServerAwokeMemberIdeaDataToLocal(w.MemberIdeaStart, w.MemberIdeaEnd, shop);
        show(QStringLiteral("下载职员请假提醒...."));
        rule.SynServerAwokeWorkerLeaveDataToLocal(p.AworkWorkerLeave, shop);
        show(QStringLiteral("下载欠还款提醒...."));
        rule.SynServerAwokeArrearageDataToLocal(w.ArrearageStart, w.ArrearageEnd, shop);
        show(QStringLiteral("下载会员转换卡提醒...."));
        // Card change uses the arrearage window plus its own not-come day count.
        rule.SynServerAwokeCardChangeDataToLocal(w.ArrearageStart, w.ArrearageEnd,
                                                 p.AworkCardChangeLogNotComeDays, shop);
        show(QStringLiteral("下载会员高频消费提醒...."));
        rule.SynServerAworkClientConsumeCountDataToLocal(w.ConsumeCountStart, w.ConsumeCountEnd, shop,
                                                         p.AworkClientVisitorsAnalysisConsumeCount);
        show(QStringLiteral("下载公告提醒...."));
        const QString nowText = DateTimeText(now);
        // The three notice types are stored as three separate kinds, one StoreKind call each.
        for (const QString& type : {awork::kNoticeInShop, awork::kNoticeFrontDesk, awork::kNoticeAdvert}) {
            rule.SynServerAworkNoticeDataToLocal(shop, nowText, type);
        }
        show(QStringLiteral("下载最后结帐时间...."));
        rule.SynServerAwokeLastCheckOutDateTimeDataToLocal(shop);
        show(QStringLiteral("下载最后充值时间...."));
        rule.SynServerAwokeLastSupplementDateTimeDataToLocal(shop);
    } catch (const std::exception& e) {
        LogInfo(QStringLiteral("下载其它提醒数据::"), e);
    }
}

}  // namespace nuv
