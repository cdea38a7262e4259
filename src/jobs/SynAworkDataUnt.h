// TSynAworkData: the reminder download. Each operation fetches one reminder kind from headquarters and keeps
// it as the one current row of that kind in the shop's T_AworkData; RunAworkDataDownload is the scheduler's
// run of all 22 kinds with their date windows. Engine thread.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>

#include "data/DBHelperUnt.h"
#include "data/ParameterRecordsUnt.h"
#include "sync/ConstrastRuleUnt.h"

namespace nuv {

// The F_ID of each reminder kind in T_AworkData.
namespace awork {
inline const QString kClientBirthday = QStringLiteral("AworkClientBirthday");
inline const QString kStorageLess = QStringLiteral("AworkStorageLess");
inline const QString kPromotion = QStringLiteral("AworkPromotion");
inline const QString kWorkerBirthday = QStringLiteral("AworkWorkerBirthday");
inline const QString kWorkerYear = QStringLiteral("AworkWorkerYear");
inline const QString kClientCommemorate = QStringLiteral("AworkClientCommemorateData");
inline const QString kWorkerCommemorate = QStringLiteral("AworkWorkerCommemorateData");
inline const QString kClientMature = QStringLiteral("AworkClientMatureData");
inline const QString kWorkerDimission = QStringLiteral("AworkWorkerDimission");
inline const QString kDyeBurn = QStringLiteral("AworkDyeBurnData");
inline const QString kClientVisit = QStringLiteral("AworkClientVisit");
inline const QString kClientNotComeDays = QStringLiteral("AworkClientNotComeDays");
inline const QString kExpenses = QStringLiteral("AworkExpensesData");
inline const QString kTalk = QStringLiteral("AworkTalkData");
inline const QString kMemberIdea = QStringLiteral("AwokeMemberIdeaData");
inline const QString kWorkerLeave = QStringLiteral("AwokeWorkerLeaveData");
inline const QString kArrearage = QStringLiteral("AwokeArrearageData");
inline const QString kCardChange = QStringLiteral("AwokeCardChangeData");
inline const QString kClientConsumeCount = QStringLiteral("AworkClientConsumeCountData");
inline const QString kLastCheckOut = QStringLiteral("AwokeLastCheckOutDateTime");
inline const QString kLastSupplement = QStringLiteral("AwokeLastSupplementDateTime");
// The three notice types and the F_ID of each ("AwokeNotice" + Main, Cash or Deputy + "Data").
inline const QString kNoticeInShop = QStringLiteral("店内通知");
inline const QString kNoticeFrontDesk = QStringLiteral("前台通知");
inline const QString kNoticeAdvert = QStringLiteral("客户广告");
QString NoticeKind(const QString& aType);
}  // namespace awork

// The arguments of the run's steps for one day: month-day texts "MMDD" (lunar ones from the Chinese
// calendar), dates "yyyy-MM-dd", and ends with " 23:59:59" where a whole day is meant.
struct TAworkWindows {
    QString TodayMmDd, TodayLunarMmDd;
    QString ClientBirthdayEndMmDd, ClientBirthdayEndLunarMmDd;
    QString WorkerBirthdayEndMmDd, WorkerBirthdayEndLunarMmDd;
    QString ClientCommemorateEndMmDd, WorkerCommemorateEndMmDd;
    QString Today, ClientMatureEnd;
    QString DimissionStart, DimissionEnd;
    QString DyeBurnStart, DyeBurnEnd;
    QString NotComeStart, NotComeEnd;
    QString MemberIdeaStart, MemberIdeaEnd;
    QString ArrearageStart, ArrearageEnd;  // also the card-change window
    QString ConsumeCountStart, ConsumeCountEnd;
};
// Raises ENuvException when a day of a birthday window lies outside the lunar table.
TAworkWindows AworkWindowsOf(const QDate& aToday, const TShopWorkerQueueParameter& aParams);

class TSynAworkData : public TConstrastRule {
  public:
    // Each operation: true when the kind's row was stored, false when the local save failed (its failure
    // line written to the job log of kind 5). A failed remote call raises out of it.
    bool SynServerAworkClientBirthdayToLocal(const QString& aStartMmDd, const QString& aEndMmDd,
                                             const QString& aLunaryStartMmDd, const QString& aLunaryEndMmDd,
                                             const QString& aShopID);
    bool SynServerAworkStorageLessDataToLocal(const QString& aShopID);
    bool SynServerAworkPromotionDataToLocal(const QString& aShopID);
    bool SynServerAworkWorkerBirthdayDataToLocal(const QString& aStartMmDd, const QString& aEndMmDd,
                                                 const QString& aLunaryStartMmDd,
                                                 const QString& aLunaryEndMmDd, const QString& aShopID);
    bool SynServerAworkWorkerYearDataToLocal(const QString& aShopID);
    bool SynServerAworkClientCommemorateDataToLocal(const QString& aStartDate, const QString& aEndDate);
    bool SynServerAworkWorkerCommemorateDataToLocal(const QString& aStartDate, const QString& aEndDate,
                                                    const QString& aShopID);
    bool SynServerAworkClientMatureDataToLocal(const QString& aStartDate, const QString& aEndDate);
    bool SynServerAworkWorkerDimissionDataToLocal(const QString& aStartDate, const QString& aEndDate);
    bool SynServerAworkDyeBurnDataToLocal(const QString& aShopID, const QString& aStartDate,
                                          const QString& aEndDate);
    bool SynServerAworkClientVisitDataToLocal(const QString& aDate, const QString& aShopID);
    bool SynServerAworkClientNotComeDaysDataToLocal(const QString& aLastStartDate,
                                                    const QString& aLastEndDate, const QString& aShopId);
    bool SynServerAworkExpensesDataToLocal(const QString& aShopID, std::int32_t aDay);
    bool SynServerAworkTalkDataToLocal(const QString& aShopID, std::int32_t aDay);
    bool SynServerAwokeMemberIdeaDataToLocal(const QString& aStartDate, const QString& aEndDate,
                                             const QString& aShopID);
    bool SynServerAwokeWorkerLeaveDataToLocal(std::int32_t aDay, const QString& aShopID);
    bool SynServerAwokeArrearageDataToLocal(const QString& aStartDate, const QString& aEndDate,
                                            const QString& aShopID);
    bool SynServerAwokeCardChangeDataToLocal(const QString& aStartDate, const QString& aEndDate,
                                             std::int32_t aDay, const QString& aShopId);
    bool SynServerAworkClientConsumeCountDataToLocal(const QString& astartDate, const QString& aendDate,
                                                     const QString& aShopId, std::int32_t aConsumeCount);
    // aType is one of the three notice types (awork::kNotice...); any other raises ENuvException.
    bool SynServerAworkNoticeDataToLocal(const QString& aShopId, const QString& aNowTime,
                                         const QString& aType);
    bool SynServerAwokeLastCheckOutDateTimeDataToLocal(const QString& aShopId);
    bool SynServerAwokeLastSupplementDateTimeDataToLocal(const QString& aShopId);

  private:
    // Keeps aValue (or, for the stock kind, aBlob) as the one current row of aKind.
    bool StoreKind(const QString& aKind, const QString& aFailureText, const QString& aValue,
                   const QByteArray* aBlob = nullptr);
    bool StoreRows(const QString& aKind, const QString& aFailureText, const TPacketVariant& aRows);
    bool StoreDateTime(const QString& aKind, const QString& aFailureText, const QDateTime& aValue);
};

// The scheduler's reminder run for CurrentShopID with the shop parameters of the engine context: the 22
// steps in order, each after its screen line on aViewLog. A step's failed save is logged and the run goes
// on; an exception ends the run and is written to the program log ("下载其它提醒数据::").
void RunAworkDataDownload(const TFuncViewLog& aViewLog);

}  // namespace nuv
