// The in-memory dataset module that the in-memory pool lends to rules: fixed client datasets with
// declared fields (automatic-ID counters, worker-queue parameters, system parameters, shops) and an
// identifier that tells a rule whether it took the module itself. Used by one rule at a time.
#pragma once

#include <QString>

#include <vector>

#include "platform/dataset/MemDataSet.h"

namespace nuv {

class TCdsDSSM {
  public:
    // Sets the identifier (the module's creation event) and declares the datasets' fields.
    TCdsDSSM();
    ~TCdsDSSM();
    TCdsDSSM(const TCdsDSSM&) = delete;
    TCdsDSSM& operator=(const TCdsDSSM&) = delete;

    // A GUID in its 38-character form with braces, made at creation; never changes.
    const QString& identifier() const { return FIdentifier; }
    // Every open dataset: change log merged, emptied, closed.
    void CleanMemory();
    // All datasets of the module, in declaration order.
    const std::vector<dataset::TMemDataSet*>& DataSets() const { return FDataSets; }

    // 5 on a temporary module, 0 otherwise.
    int Tag = 0;

    // Datasets with declared fields.
    dataset::TMemDataSet cdsAutoID{QStringLiteral("cdsAutoID")};
    dataset::TMemDataSet cdsWorkerQueueParameter{QStringLiteral("cdsWorkerQueueParameter")};
    dataset::TMemDataSet cdsSystem{QStringLiteral("cdsSystem")};
    dataset::TMemDataSet cdsShop{QStringLiteral("cdsShop")};
    // Datasets that take their fields from the first packet assigned to them.
    dataset::TMemDataSet cdsPopedom{QStringLiteral("cdsPopedom")};
    dataset::TMemDataSet cdsWorkerPopedom{QStringLiteral("cdsWorkerPopedom")};
    dataset::TMemDataSet cdsUser{QStringLiteral("cdsUser")};
    dataset::TMemDataSet cdsWorkerNameList{QStringLiteral("cdsWorkerNameList")};
    dataset::TMemDataSet cdsIntegralProject{QStringLiteral("cdsIntegralProject")};
    dataset::TMemDataSet cdsWorkerQueue{QStringLiteral("cdsWorkerQueue")};
    dataset::TMemDataSet cdsVGoods{QStringLiteral("cdsVGoods")};
    dataset::TMemDataSet cdsGoodsTime{QStringLiteral("cdsGoodsTime")};
    dataset::TMemDataSet cdsSave{QStringLiteral("cdsSave")};
    dataset::TMemDataSet cdsPriorQueueWorker{QStringLiteral("cdsPriorQueueWorker")};
    dataset::TMemDataSet cdsWorkerMaxTurnTime{QStringLiteral("cdsWorkerMaxTurnTime")};
    dataset::TMemDataSet cdsHeadShipMixed{QStringLiteral("cdsHeadShipMixed")};
    dataset::TMemDataSet cdsWorkerIndexByDynamic{QStringLiteral("cdsWorkerIndexByDynamic")};
    dataset::TMemDataSet cdsSchedule{QStringLiteral("cdsSchedule")};
    dataset::TMemDataSet cdsHeadShip{QStringLiteral("cdsHeadShip")};
    dataset::TMemDataSet cdsWorkerQueueStatistics{QStringLiteral("cdsWorkerQueueStatistics")};
    dataset::TMemDataSet cdsHeadShipSchedule{QStringLiteral("cdsHeadShipSchedule")};
    dataset::TMemDataSet cdsWorkerQueueTurnTotal{QStringLiteral("cdsWorkerQueueTurnTotal")};
    dataset::TMemDataSet cdsVirtualStatisticsTotal{QStringLiteral("cdsVirtualStatisticsTotal")};
    dataset::TMemDataSet cdsVConsumeWorker{QStringLiteral("cdsVConsumeWorker")};
    dataset::TMemDataSet cdsWorkerQueueStatisticsHistory{QStringLiteral("cdsWorkerQueueStatisticsHistory")};
    dataset::TMemDataSet cdsVirtualStatistics{QStringLiteral("cdsVirtualStatistics")};
    dataset::TMemDataSet cdsPriorQueue{QStringLiteral("cdsPriorQueue")};
    dataset::TMemDataSet cdsVConsumeState{QStringLiteral("cdsVConsumeState")};
    dataset::TMemDataSet cdsVWorkerQueue{QStringLiteral("cdsVWorkerQueue")};
    dataset::TMemDataSet cdsRemainSecond{QStringLiteral("cdsRemainSecond")};
    dataset::TMemDataSet cdsWorkerQueueChangeLog{QStringLiteral("cdsWorkerQueueChangeLog")};
    dataset::TMemDataSet cdsWorkerScore{QStringLiteral("cdsWorkerScore")};
    dataset::TMemDataSet cdsWorkerQueueStatisticsTotal{QStringLiteral("cdsWorkerQueueStatisticsTotal")};
    dataset::TMemDataSet cdsRemindScheme{QStringLiteral("cdsRemindScheme")};
    dataset::TMemDataSet cdsShopGroup{QStringLiteral("cdsShopGroup")};
    dataset::TMemDataSet cdsShopGroupDetail{QStringLiteral("cdsShopGroupDetail")};
    dataset::TMemDataSet cdsHandBrandForRest{QStringLiteral("cdsHandBrandForRest")};
    dataset::TMemDataSet cdsVRoomCall{QStringLiteral("cdsVRoomCall")};
    dataset::TMemDataSet cdsWorkerForRest{QStringLiteral("cdsWorkerForRest")};
    dataset::TMemDataSet cdsRoomForRest{QStringLiteral("cdsRoomForRest")};
    dataset::TMemDataSet cdsRoomList{QStringLiteral("cdsRoomList")};
    dataset::TMemDataSet cdsOneDayDestine{QStringLiteral("cdsOneDayDestine")};
    dataset::TMemDataSet cdsWorkerQueueForBoss{QStringLiteral("cdsWorkerQueueForBoss")};
    dataset::TMemDataSet cdsVConsumeStateForBoss{QStringLiteral("cdsVConsumeStateForBoss")};
    dataset::TMemDataSet cdsTemp{QStringLiteral("cdsTemp")};
    dataset::TMemDataSet cdsRoomForShow{QStringLiteral("cdsRoomForShow")};
    dataset::TMemDataSet cdsWQStatisticsByOverTime{QStringLiteral("cdsWQStatisticsByOverTime")};
    dataset::TMemDataSet cdsWQStatisticsByAppendClock{QStringLiteral("cdsWQStatisticsByAppendClock")};
    dataset::TMemDataSet cdsVGoodsDeductDetailIsSale{QStringLiteral("cdsVGoodsDeductDetailIsSale")};
    dataset::TMemDataSet cdsConsumption{QStringLiteral("cdsConsumption")};
    dataset::TMemDataSet cdsShopList{QStringLiteral("cdsShopList")};
    dataset::TMemDataSet cdsVirtualWorkerQueueStatisticsTotal{
        QStringLiteral("cdsVirtualWorkerQueueStatisticsTotal")};
    dataset::TMemDataSet cdsOneTurnPerOrderHeadShip{QStringLiteral("cdsOneTurnPerOrderHeadShip")};

  private:
    void DataModuleCreate();

    QString FIdentifier;
    std::vector<dataset::TMemDataSet*> FDataSets;
};

}  // namespace nuv
