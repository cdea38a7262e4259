/*
 * Builds the module of named in-memory datasets that a rule borrows, and resets them for the next
 * borrower. The constructor registers every dataset member in FDataSets, makes the module's
 * identifier, and declares the fields of cdsAutoID, cdsWorkerQueueParameter, cdsSystem and
 * cdsShop; the other datasets get their fields elsewhere. CleanMemory and DataSets() both work
 * through FDataSets, so a dataset reaches them only if it is listed there. FDataSets holds
 * pointers into the object's own members, which is why copying is deleted.
 */
#include "data/CdsDSSMUnt.h"

#include <QUuid>

namespace nuv {
namespace {

using dataset::TFieldDef;
using dataset::TFieldType;

// Names and defaults are read as Latin-1 and labels as UTF-8, because the labels are Chinese;
// aSize is left at 0 for types that have no length.
TFieldDef Field(const char* aName, TFieldType aType, int aSize = 0, bool aRequired = false,
                const char* aLabel = nullptr, const char* aDefault = nullptr) {
    TFieldDef def(QString::fromLatin1(aName), aType, aSize, aRequired);
    if (aLabel) def.Label = QString::fromUtf8(aLabel);
    if (aDefault) def.DefaultExpression = QString::fromLatin1(aDefault);
    return def;
}

}  // namespace

TCdsDSSM::TCdsDSSM() {
    // The list must name each dataset member once: one left out is never emptied by CleanMemory
    // nor returned by DataSets(), and one listed twice is visited twice.
    FDataSets = {&cdsAutoID,
                 &cdsWorkerQueueParameter,
                 &cdsSystem,
                 &cdsShop,
                 &cdsPopedom,
                 &cdsWorkerPopedom,
                 &cdsUser,
                 &cdsWorkerNameList,
                 &cdsIntegralProject,
                 &cdsWorkerQueue,
                 &cdsVGoods,
                 &cdsGoodsTime,
                 &cdsSave,
                 &cdsPriorQueueWorker,
                 &cdsWorkerMaxTurnTime,
                 &cdsHeadShipMixed,
                 &cdsWorkerIndexByDynamic,
                 &cdsSchedule,
                 &cdsHeadShip,
                 &cdsWorkerQueueStatistics,
                 &cdsHeadShipSchedule,
                 &cdsWorkerQueueTurnTotal,
                 &cdsVirtualStatisticsTotal,
                 &cdsVConsumeWorker,
                 &cdsWorkerQueueStatisticsHistory,
                 &cdsVirtualStatistics,
                 &cdsPriorQueue,
                 &cdsVConsumeState,
                 &cdsVWorkerQueue,
                 &cdsRemainSecond,
                 &cdsWorkerQueueChangeLog,
                 &cdsWorkerScore,
                 &cdsWorkerQueueStatisticsTotal,
                 &cdsRemindScheme,
                 &cdsShopGroup,
                 &cdsShopGroupDetail,
                 &cdsHandBrandForRest,
                 &cdsVRoomCall,
                 &cdsWorkerForRest,
                 &cdsRoomForRest,
                 &cdsRoomList,
                 &cdsOneDayDestine,
                 &cdsWorkerQueueForBoss,
                 &cdsVConsumeStateForBoss,
                 &cdsTemp,
                 &cdsRoomForShow,
                 &cdsWQStatisticsByOverTime,
                 &cdsWQStatisticsByAppendClock,
                 &cdsVGoodsDeductDetailIsSale,
                 &cdsConsumption,
                 &cdsShopList,
                 &cdsVirtualWorkerQueueStatisticsTotal,
                 &cdsOneTurnPerOrderHeadShip};
    DataModuleCreate();

    // Only F_ID is required here, and the string sizes bound the stored text, for example at most
    // 10 characters of shop number in F_SHOPID.
    cdsAutoID.SetFieldDefs({
        Field("F_ID", TFieldType::String, 50, true),
        Field("F_TYPE", TFieldType::Integer),
        Field("F_VALUE", TFieldType::Integer),
        Field("F_FORMAT", TFieldType::String, 200),
        Field("F_REMARK", TFieldType::String, 100),
        Field("F_SHOPID", TFieldType::String, 10, false, "店号"),
    });
    cdsWorkerQueueParameter.SetFieldDefs({
        Field("F_ID", TFieldType::String, 50, true, "编号"),
        Field("F_VALUE", TFieldType::String, 50, false, "值"),
        Field("F_REMARK", TFieldType::String, 500, false, "功能"),
        Field("F_SHOPID", TFieldType::String, 10, false, "店号"),
        Field("F_ISHIDE", TFieldType::Integer),
        Field("F_TYPE", TFieldType::String, 10),
    });
    cdsSystem.SetFieldDefs({
        Field("F_ID", TFieldType::String, 50, true, "编号"),
        Field("F_VALUE", TFieldType::String, 3000, false, "值"),
        Field("F_REMARK", TFieldType::String, 250, false, "备注"),
        Field("F_TYPE", TFieldType::String, 100, false, "类型"),
    });
    // The default expressions are kept as text, "0" for the two card flags and "1" for the two
    // "general" flags.
    cdsShop.SetFieldDefs({
        Field("F_ID", TFieldType::String, 10, true, "编号"),
        Field("F_NAME", TFieldType::String, 20, true, "名称"),
        Field("F_CANVIP", TFieldType::SmallInt, 0, true, "储值卡可用", "0"),
        Field("F_CANREBATE", TFieldType::SmallInt, 0, true, "折扣卡可用", "0"),
        Field("F_CARDIDPREFIX", TFieldType::String, 1, false, "卡号前缀"),
        Field("F_ADDRESS", TFieldType::String, 200, false, "地址"),
        Field("F_PHONE", TFieldType::String, 30, false, "电话"),
        Field("F_TITLE", TFieldType::String, 50, false, "打印抬头"),
        Field("F_GENERALCARDTYPE", TFieldType::SmallInt, 0, false, "卡类型是否通用", "1"),
        Field("F_GENERALGOODS", TFieldType::SmallInt, 0, false, "消费项目是否通用", "1"),
        Field("F_ALLOWRECHARGED", TFieldType::Integer),
    });
}

// Nothing is freed by hand: the datasets are value members, and FDataSets only points at them.
TCdsDSSM::~TCdsDSSM() = default;

void TCdsDSSM::DataModuleCreate() {
    // The braced form is 38 characters, for example "{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}" after
    // upper-casing, so identifiers compare the same whatever case Qt writes the hex digits in.
    FIdentifier = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

void TCdsDSSM::CleanMemory() {
    for (dataset::TMemDataSet* cds : FDataSets) {
        // Closed datasets are skipped; for open ones, pending changes are merged into the data
        // before the rows are dropped and the dataset is closed, so nothing of the last borrower's
        // work remains open.
        if (!cds->Active()) continue;
        cds->MergeChangeLog();
        cds->EmptyDataSet();
        cds->Close();
    }
}

}  // namespace nuv
