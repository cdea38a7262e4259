// The headquarters rules behind the shop's reminder download: arrears, card changes, member opinions,
// staff leave, member birthdays and anniversaries, visits, dye and perm follow-ups, expenses, last
// checkout and stock supplement, notices, promotions, the financial month, low stock, talks, staff
// birthdays, anniversaries and departures. Each method has its remote form and its local form (what
// headquarters selects, listed in docs/reminder-selections.md). A rule object serves one call on one thread.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "data/DBHelperUnt.h"
#include "data/ServerDefineUnt.h"
#include "platform/rpc/RpcMethod.h"

namespace nuv {

// Inherits every TBaseRule constructor through the using-declaration, as each rule class below
// does. The class adds only its pair of arrears methods, and Get and Do take the same date range
// and shop in the same order.
class TArrearageRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    TPacketVariant GetAwokeVArrearageByShopID(const QString& aStartDate, const QString& aEndDate,
                                              const QString& aShopID);
    TPacketVariant DoGetAwokeVArrearageByShopID(const QString& aStartDate, const QString& aEndDate,
                                                const QString& aShopID);
};

class TCardChangeRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // aDay is an std::int32_t that sits between the date range and the shop. The shop parameter is
    // spelled aShopId here, and kCardChangeGetAwokeBetweenDate lists it with that spelling.
    TPacketVariant GetAwokeBetweenDate(const QString& aStartDate, const QString& aEndDate, std::int32_t aDay,
                                       const QString& aShopId);
    TPacketVariant DoGetAwokeBetweenDate(const QString& aStartDate, const QString& aEndDate,
                                         std::int32_t aDay, const QString& aShopId);
};

class TMemberIdeaRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // Same parameter shape as the arrears rule: start date, end date, then aShopID.
    TPacketVariant GetAwokeByBetweenDate(const QString& aStartDate, const QString& aEndDate,
                                         const QString& aShopID);
    TPacketVariant DoGetAwokeByBetweenDate(const QString& aStartDate, const QString& aEndDate,
                                           const QString& aShopID);
};

class TWorkerLeaveRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // The leave reminders take no date range, only a day count and the shop.
    TPacketVariant GetAwokeLeaveAwokeByDay(std::int32_t aDay, const QString& aShopID);
    TPacketVariant DoGetAwokeLeaveAwokeByDay(std::int32_t aDay, const QString& aShopID);
};

class TClientRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // Answers with a count rather than a packet. The range comes twice, as aStartMmDd/aEndMmDd and
    // as aLunaryStartMmDd/aLunaryEndMmDd, with the shop last. TWorkerRule::GetVBirthDayAwokeCount
    // has the same five parameters.
    std::int32_t GetAWokeVBirthDayAwokeCount(const QString& aStartMmDd, const QString& aEndMmDd,
                                             const QString& aLunaryStartMmDd, const QString& aLunaryEndMmDd,
                                             const QString& aShopID);
    // GetAwokeCommemoratebyDate and GetAwokeClientMaturebyDate take only a date range, with no
    // shop, unlike the other TClientRule methods.
    TPacketVariant GetAwokeCommemoratebyDate(const QString& aStartDate, const QString& aEndDate);
    // The range parameters are spelled astartDate and aendDate, in lowercase after the a.
    // kGetAwokeVByBetweenDate repeats that spelling, and aConsumeCount comes after the shop.
    TPacketVariant GetAwokeVByBetweenDate(const QString& astartDate, const QString& aendDate,
                                          const QString& aShopId, std::int32_t aConsumeCount);
    TPacketVariant GetAwokeClientMaturebyDate(const QString& aStartDate, const QString& aEndDate);
    // Another count rather than a packet. The range is named aLastStartDate/aLastEndDate, and the
    // shop is spelled aShopId.
    std::int32_t GetAworkNotComeDaysByClientCount(const QString& aLastStartDate, const QString& aLastEndDate,
                                                  const QString& aShopId);

    std::int32_t DoGetAWokeVBirthDayAwokeCount(const QString& aStartMmDd, const QString& aEndMmDd,
                                               const QString& aLunaryStartMmDd, const QString& aLunaryEndMmDd,
                                               const QString& aShopID);
    TPacketVariant DoGetAwokeCommemoratebyDate(const QString& aStartDate, const QString& aEndDate);
    TPacketVariant DoGetAwokeVByBetweenDate(const QString& astartDate, const QString& aendDate,
                                            const QString& aShopId, std::int32_t aConsumeCount);
    TPacketVariant DoGetAwokeClientMaturebyDate(const QString& aStartDate, const QString& aEndDate);
    std::int32_t DoGetAworkNotComeDaysByClientCount(const QString& aLastStartDate,
                                                    const QString& aLastEndDate, const QString& aShopId);
};

class TClientVisitRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // A single date, not a range, followed by the shop.
    TPacketVariant GetAwokeVByNextDateShopID(const QString& aDate, const QString& aShopID);
    TPacketVariant DoGetAwokeVByNextDateShopID(const QString& aDate, const QString& aShopID);
};

class TDyeBurnRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // The shop comes first here, before the date range, unlike the arrears, card-change and
    // member-idea rules. kDyeBurnGetAworkByBetweenDate keeps that order.
    TPacketVariant GetAworkByBetweenDate(const QString& aShopID, const QString& aStartDate,
                                         const QString& aEndDate);
    TPacketVariant DoGetAworkByBetweenDate(const QString& aShopID, const QString& aStartDate,
                                           const QString& aEndDate);
};

class TExpensesRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // The shop comes before the day count here, the reverse of TWorkerLeaveRule;
    // TTalkRule::GetAwokeDataByAwoke uses the same order as this one.
    TPacketVariant GetAworkDataByAwoke(const QString& aShopID, std::int32_t aDay);
    TPacketVariant DoGetAworkDataByAwoke(const QString& aShopID, std::int32_t aDay);
};

class TCheckOutRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // Returns a QDateTime for the shop rather than a packet. TSupplementRule has the same shape.
    QDateTime GetLastCheckOutDateTime(const QString& aShopId);
    QDateTime DoGetLastCheckOutDateTime(const QString& aShopId);
};

class TSupplementRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    QDateTime GetLastSupplementDateTime(const QString& aShopId);
    QDateTime DoGetLastSupplementDateTime(const QString& aShopId);
};

class TNoticeRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // The result is a QString. aNowTime and aType are passed as text, after the shop.
    QString GetAwokeShowData(const QString& aShopId, const QString& aNowTime, const QString& aType);
    QString DoGetAwokeShowData(const QString& aShopId, const QString& aNowTime, const QString& aType);
};

class TClientPromotionRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // Returns a count for the shop alone.
    std::int32_t GetAworkPromotion(const QString& aShopID);
    std::int32_t DoGetAworkPromotion(const QString& aShopID);
};

class TMonthRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // The F_Name of the shop's current financial month, else of the current month shared by all shops.
    QString GetCurMonth(const QString& aShopID);
    // The Do form of GetCurMonth, and the one that kGetCurMonth registers.
    QString DoGetCurMonth(const QString& aShopID);
};

class TStorageRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // aMonth is passed as text, before the shop.
    TPacketVariant GetAworkStorageMonth(const QString& aMonth, const QString& aShopID);
    TPacketVariant DoGetAworkStorageMonth(const QString& aMonth, const QString& aShopID);
};

class TTalkRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    TPacketVariant GetAwokeDataByAwoke(const QString& aShopID, std::int32_t aDay);
    TPacketVariant DoGetAwokeDataByAwoke(const QString& aShopID, std::int32_t aDay);
};

class TWorkerRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    std::int32_t GetVBirthDayAwokeCount(const QString& aStartMmDd, const QString& aEndMmDd,
                                        const QString& aLunaryStartMmDd, const QString& aLunaryEndMmDd,
                                        const QString& aShopID);
    TPacketVariant GetAwokeWorkerCommemoratebyDate(const QString& aStartDate, const QString& aEndDate,
                                                   const QString& aShopID);
    // Its only parameter is aID, and kGetWorkerYearCountByShopId lists just that name.
    std::int32_t GetWorkerYearCountByShopId(const QString& aID);

    std::int32_t DoGetVBirthDayAwokeCount(const QString& aStartMmDd, const QString& aEndMmDd,
                                          const QString& aLunaryStartMmDd, const QString& aLunaryEndMmDd,
                                          const QString& aShopID);
    TPacketVariant DoGetAwokeWorkerCommemoratebyDate(const QString& aStartDate, const QString& aEndDate,
                                                     const QString& aShopID);
    std::int32_t DoGetWorkerYearCountByShopId(const QString& aID);
};

class TWorkerDimissionRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // Shares its method name with TCardChangeRule's, but takes only the date range: no day count
    // and no shop.
    TPacketVariant GetAwokeBetweenDate(const QString& aStartDate, const QString& aEndDate);
    TPacketVariant DoGetAwokeBetweenDate(const QString& aStartDate, const QString& aEndDate);
};

using rpc::TRemoteMethod;
// Each entry pairs a "Class.Method" name with the member pointer of the Do form and that method's
// parameter names, in the order the Do form declares them. Declaring it inline const gives one
// object shared by every translation unit that includes this header.
inline const TRemoteMethod kGetAwokeVArrearageByShopID{"TArrearageRule.GetAwokeVArrearageByShopID",
                                                       &TArrearageRule::DoGetAwokeVArrearageByShopID,
                                                       {"aStartDate", "aEndDate", "aShopID"}};
// Two entries carry the method name GetAwokeBetweenDate, this one and
// kWorkerDimissionGetAwokeBetweenDate. The class part of the remote name and the constant's prefix
// keep them apart.
inline const TRemoteMethod kCardChangeGetAwokeBetweenDate{"TCardChangeRule.GetAwokeBetweenDate",
                                                          &TCardChangeRule::DoGetAwokeBetweenDate,
                                                          {"aStartDate", "aEndDate", "aDay", "aShopId"}};
inline const TRemoteMethod kMemberIdeaGetAwokeByBetweenDate{"TMemberIdeaRule.GetAwokeByBetweenDate",
                                                            &TMemberIdeaRule::DoGetAwokeByBetweenDate,
                                                            {"aStartDate", "aEndDate", "aShopID"}};
inline const TRemoteMethod kGetAwokeLeaveAwokeByDay{"TWorkerLeaveRule.GetAwokeLeaveAwokeByDay",
                                                    &TWorkerLeaveRule::DoGetAwokeLeaveAwokeByDay,
                                                    {"aDay", "aShopID"}};
// These five names in this order also appear in kGetVBirthDayAwokeCount for TWorkerRule, under a
// different remote name.
inline const TRemoteMethod kGetAWokeVBirthDayAwokeCount{
    "TClientRule.GetAWokeVBirthDayAwokeCount",
    &TClientRule::DoGetAWokeVBirthDayAwokeCount,
    {"aStartMmDd", "aEndMmDd", "aLunaryStartMmDd", "aLunaryEndMmDd", "aShopID"}};
inline const TRemoteMethod kGetAwokeCommemoratebyDate{"TClientRule.GetAwokeCommemoratebyDate",
                                                      &TClientRule::DoGetAwokeCommemoratebyDate,
                                                      {"aStartDate", "aEndDate"}};
// The names keep the declaration's lowercase spelling, astartDate and aendDate, rather than the
// aStartDate used by the other entries.
inline const TRemoteMethod kGetAwokeVByBetweenDate{"TClientRule.GetAwokeVByBetweenDate",
                                                   &TClientRule::DoGetAwokeVByBetweenDate,
                                                   {"astartDate", "aendDate", "aShopId", "aConsumeCount"}};
inline const TRemoteMethod kGetAwokeClientMaturebyDate{"TClientRule.GetAwokeClientMaturebyDate",
                                                       &TClientRule::DoGetAwokeClientMaturebyDate,
                                                       {"aStartDate", "aEndDate"}};
// The shop is spelled aShopId here and aShopID in kGetAWokeVBirthDayAwokeCount. Each list keeps
// its own method's spelling.
inline const TRemoteMethod kGetAworkNotComeDaysByClientCount{"TClientRule.GetAworkNotComeDaysByClientCount",
                                                             &TClientRule::DoGetAworkNotComeDaysByClientCount,
                                                             {"aLastStartDate", "aLastEndDate", "aShopId"}};
inline const TRemoteMethod kGetAwokeVByNextDateShopID{"TClientVisitRule.GetAwokeVByNextDateShopID",
                                                      &TClientVisitRule::DoGetAwokeVByNextDateShopID,
                                                      {"aDate", "aShopID"}};
// aShopID leads the list, matching DoGetAworkByBetweenDate's parameter order.
inline const TRemoteMethod kDyeBurnGetAworkByBetweenDate{"TDyeBurnRule.GetAworkByBetweenDate",
                                                         &TDyeBurnRule::DoGetAworkByBetweenDate,
                                                         {"aShopID", "aStartDate", "aEndDate"}};
inline const TRemoteMethod kExpensesGetAworkDataByAwoke{
    "TExpensesRule.GetAworkDataByAwoke", &TExpensesRule::DoGetAworkDataByAwoke, {"aShopID", "aDay"}};
// Entries with a single argument name: the last-checkout and last-supplement lookups need only the
// shop.
inline const TRemoteMethod kGetLastCheckOutDateTime{
    "TCheckOutRule.GetLastCheckOutDateTime", &TCheckOutRule::DoGetLastCheckOutDateTime, {"aShopId"}};
inline const TRemoteMethod kGetLastSupplementDateTime{
    "TSupplementRule.GetLastSupplementDateTime", &TSupplementRule::DoGetLastSupplementDateTime, {"aShopId"}};
// Three text arguments, in the declared order aShopId, aNowTime, aType.
inline const TRemoteMethod kGetAwokeShowData{
    "TNoticeRule.GetAwokeShowData", &TNoticeRule::DoGetAwokeShowData, {"aShopId", "aNowTime", "aType"}};
inline const TRemoteMethod kGetAworkPromotion{
    "TClientPromotionRule.GetAworkPromotion", &TClientPromotionRule::DoGetAworkPromotion, {"aShopID"}};
// Binds DoGetCurMonth, not GetCurMonth, the method that carries the result comment above.
inline const TRemoteMethod kGetCurMonth{"TMonthRule.GetCurMonth", &TMonthRule::DoGetCurMonth, {"aShopID"}};
// aMonth comes before aShopID, as DoGetAworkStorageMonth declares them.
inline const TRemoteMethod kGetAworkStorageMonth{
    "TStorageRule.GetAworkStorageMonth", &TStorageRule::DoGetAworkStorageMonth, {"aMonth", "aShopID"}};
inline const TRemoteMethod kTalkGetAwokeDataByAwoke{
    "TTalkRule.GetAwokeDataByAwoke", &TTalkRule::DoGetAwokeDataByAwoke, {"aShopID", "aDay"}};
inline const TRemoteMethod kGetVBirthDayAwokeCount{
    "TWorkerRule.GetVBirthDayAwokeCount",
    &TWorkerRule::DoGetVBirthDayAwokeCount,
    {"aStartMmDd", "aEndMmDd", "aLunaryStartMmDd", "aLunaryEndMmDd", "aShopID"}};
inline const TRemoteMethod kGetAwokeWorkerCommemoratebyDate{"TWorkerRule.GetAwokeWorkerCommemoratebyDate",
                                                            &TWorkerRule::DoGetAwokeWorkerCommemoratebyDate,
                                                            {"aStartDate", "aEndDate", "aShopID"}};
// The only entry whose single argument is aID rather than a shop name.
inline const TRemoteMethod kGetWorkerYearCountByShopId{
    "TWorkerRule.GetWorkerYearCountByShopId", &TWorkerRule::DoGetWorkerYearCountByShopId, {"aID"}};
// The last entry has no shop argument, only the date range.
inline const TRemoteMethod kWorkerDimissionGetAwokeBetweenDate{"TWorkerDimissionRule.GetAwokeBetweenDate",
                                                               &TWorkerDimissionRule::DoGetAwokeBetweenDate,
                                                               {"aStartDate", "aEndDate"}};

}  // namespace nuv
