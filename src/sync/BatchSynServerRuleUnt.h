// TBatchSynServerRule: the automatic-ID counter exchange between a shop and headquarters (remote form, and
// the headquarters side with its per-shop memory of the counters last exchanged), the shop's own counters
// and the generic local save, the room display, and the whole-packet backup of open receipts. A rule object
// serves one call on one thread; several headquarters workers run the exchange at once.
#pragma once

#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "data/DBHelperUnt.h"
#include "data/ServerDefineUnt.h"
#include "platform/rpc/RpcMethod.h"

namespace nuv {

class TBatchSynServerRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;

    // Sends the shop's changed counters and receives the ones headquarters has newer or the shop lacks.
    // oErrorCount is -1 and oMessage empty until the call has answered; then 0, or headquarters' error
    // count and message of a failed save (and no data).
    TPacketVariant BatchSynAutoID(const QString& pvShopId, const TPacketVariant& pvLocalData,
                                  std::int32_t& oErrorCount, QString& oMessage);
    // The headquarters side: merges the shop's rows into T_AUTOID (the larger value wins) and answers
    // what the shop does not know yet. Only the shop's own counters are taken, each within
    // TAutoIDExchangeLimits; a row refused is logged and named in oMessage (oErrorCount stays 0) while
    // the others go through. Raises for a packet that is not a counter set. Serialised per shop in the
    // database, so that several servers on one database may serve one shop.
    TPacketVariant DoBatchSynAutoID(const QString& pvShopId, const TPacketVariant& pvLocalData,
                                    std::int32_t& oErrorCount, QString& oMessage);

    // The T_AUTOID rows of the shop database whose F_SHOPID is pvShopId or null; std::nullopt when the
    // read failed (logged).
    TPacketVariant GetLocalAutoID(const QString& pvShopId);
    // The generic save of a delta into the named table of the shop database; oErrorCount -1 until the
    // save has run.
    void SaveDataToLocal(const TPacketVariant& aDelta, const QString& aTableName, std::int32_t& oErrorCount,
                         QString& oMessage);

    // --- The room display (T_ROOMFORSHOW, one row per shop: F_ID = shop ID), BatchSynServerRoomUnt.cpp.
    // The shop's F_LASTMODIFYTIME (an empty shop: the first row's); "" when there is none.
    QString GetRoomForShowUpdateTimeByLocal(const QString& pvShopID);
    // The same at headquarters (remote).
    QString GetRoomForShowUpdateTimeByServer(const QString& pvShopID);
    // The shop's room-display text F_VALUE; "" when there is none.
    QString GetJsonUpdateTimeByLocal(const QString& pvShopID);
    // Stores the text at headquarters (inserting or updating the shop's row). oErrorCount is -1 until
    // headquarters has answered, then 0 or the failed rows with oMessage.
    bool UpLoadJsonRoomData(const QString& pvShopID, const QString& pvJsonStr, const QString& pvUpdateTime,
                            QString& oMessage, std::int32_t& oErrorCount);
    QString DoGetRoomForShowUpdateTimeByServer(const QString& pvShopID);
    bool DoUpLoadJsonRoomData(const QString& pvShopID, const QString& pvJsonStr, const QString& pvUpdateTime,
                              QString& oMessage, std::int32_t& oErrorCount);

    // --- Open receipts backed up as whole packets (BatchSynServerBackupUnt.cpp).
    // Headquarters' F_ID, F_DATETIME and F_UPDATETIME of that T_RECEIVE row (zero or one row).
    TPacketVariant GetReceiveDataForUpLoadByServerByID(const QString& pvReceiveId);
    TPacketVariant DoGetReceiveDataForUpLoadByServerByID(const QString& pvReceiveId);
    // Stores one open receipt with its rows at headquarters. pvBusinessData is a bundle of whole packets:
    // T_RECEIVE with the one receipt, then T_CONSUME, T_CONSUMEWORKER, T_WORKERQUEUESTATISTICS and
    // T_WORKERQUEUESTATISTICS_H when they have rows. Headquarters makes its rows of the receipt match, in
    // one transaction. oErrorCount is -1 until headquarters has answered; then 0, or the error count with
    // oMessage (nothing stored).
    void BatchBackupByBusiness(const TPacketVariant& pvBusinessData, std::int32_t& oErrorCount,
                               QString& oMessage);
    void DoBatchBackupByBusiness(const TPacketVariant& pvBusinessData, std::int32_t& oErrorCount,
                                 QString& oMessage);
};

// Headquarters' memory of the counter set last exchanged with each shop (a data packet of T_AUTOID rows),
// for as long as the server runs (one per server). Only what is sent back depends on it: a server that
// did not see a shop's last exchange (another server did) remembers an older set, and so sends that shop
// more than it needs, never less. Bounded: past kMaxShops the set used longest ago is
// forgotten (that shop's next exchange then answers its whole set, as a first exchange does). Any thread.
class TAutoIDShopSets {
  public:
    static constexpr std::size_t kMaxShops = 2000;

    // The set last exchanged with the shop; a find counts as a use.
    std::optional<dataset::TDataPacket> Find(const QString& aShopId) const;
    void Store(const QString& aShopId, dataset::TDataPacket aRows);
    void Clear();
    std::size_t Count() const;

  private:
    struct TEntry {
        dataset::TDataPacket Rows;
        std::uint64_t Used = 0;
    };

    // Guards FTick and FSets: several workers exchange counters at once.
    mutable std::mutex FLock;
    mutable std::uint64_t FTick = 0;
    mutable std::map<QString, TEntry> FSets;
};

// The sets of the context's server.
TAutoIDShopSets& AutoIDShopSets(TEngineContext& aContext);

// How far one counter exchange may move a shop's counter at headquarters (one per server; set at start,
// any thread). A shop's numbering hands out one number per new row: between two exchanges (seconds apart
// while the shop runs, longer after a break) it cannot legitimately hand out anywhere near this many.
struct TAutoIDExchangeLimits {
    static constexpr std::int64_t kDefaultMaxRaise = 1000000;
    // [Limits] MaxAutoIDRaise: the most one exchange may raise a counter; also the room a counter must
    // keep below the largest 32-bit value.
    std::atomic<std::int64_t> MaxRaise{kDefaultMaxRaise};
};
TAutoIDExchangeLimits& AutoIDExchangeLimits(TEngineContext& aContext);

inline const rpc::TRemoteMethod kGetRoomForShowUpdateTimeByServer{
    "TBatchSynServerRule.GetRoomForShowUpdateTimeByServer",
    &TBatchSynServerRule::DoGetRoomForShowUpdateTimeByServer,
    {"pvShopID"}};
inline const rpc::TRemoteMethod kUpLoadJsonRoomData{
    "TBatchSynServerRule.UpLoadJsonRoomData",
    &TBatchSynServerRule::DoUpLoadJsonRoomData,
    {"pvShopID", "pvJsonStr", "pvUpdateTime", "oMessage", "oErrorCount"}};

inline const rpc::TRemoteMethod kBatchGetReceiveDataForUpLoadByServerByID{
    "TBatchSynServerRule.GetReceiveDataForUpLoadByServerByID",
    &TBatchSynServerRule::DoGetReceiveDataForUpLoadByServerByID,
    {"pvReceiveId"}};
inline const rpc::TRemoteMethod kBatchBackupByBusiness{"TBatchSynServerRule.BatchBackupByBusiness",
                                                       &TBatchSynServerRule::DoBatchBackupByBusiness,
                                                       {"pvBusinessData", "oErrorCount", "oMessage"}};

inline const rpc::TRemoteMethod kBatchSynAutoID{"TBatchSynServerRule.BatchSynAutoID",
                                                &TBatchSynServerRule::DoBatchSynAutoID,
                                                {"pvShopId", "pvLocalData", "oErrorCount", "oMessage"}};

}  // namespace nuv
