// The parameter records that the shop database's parameter tables fill (T_SYSTEM, T_WorkerQueueParameter).
// Plain values; loaded on the engine thread (ParametersUnt) and read by the jobs.
#pragma once

#include <QString>

#include <cstdint>

namespace nuv {

// System parameters (T_SYSTEM); field names are the parameter names.
struct TSystemParameter {
    std::int32_t ReConnectTime = 0;  // minutes between clock syncs; below 1 means 5
    QString BusinessStartTime;       // time of day the business day starts
    QString BusinessEndTime;         // time of day it ends
};

// This shop's worker-queue parameters (T_WorkerQueueParameter); field names are the parameter names.
struct TShopWorkerQueueParameter {
    std::int32_t InputSaveBusinessDataMinute = 0;
    std::int32_t InputSaveNotBusinessDataMinute = 0;
    std::int32_t IsUseSatisfyCard = 0;
    bool IsUpLoadSatisfyCard = false;
    std::int32_t InputDeleteCheckOutDays = 0;
    bool IsCompelVerificationClinetCanMoney = false;
    std::int32_t AworkClientBirthdayDay = 0;
    std::int32_t AworkWorkerBirthdayDay = 0;
    std::int32_t AworkClientCommemorateDay = 0;
    std::int32_t AworkWorkerCommemorateDay = 0;
    std::int32_t AworkClientMature = 0;
    std::int32_t AworkWorkerDimission = 0;
    std::int32_t AworkClientNotComeDays = 0;
    std::int32_t AworkExpenses = 0;
    std::int32_t AworkWorkerTalk = 0;
    std::int32_t AworkWorkerLeave = 0;
    std::int32_t AworkCardChangeLogNotComeDays = 0;
    std::int32_t AworkClientVisitorsAnalysisDayCount = 0;
    std::int32_t AworkClientVisitorsAnalysisConsumeCount = 0;
};

}  // namespace nuv
