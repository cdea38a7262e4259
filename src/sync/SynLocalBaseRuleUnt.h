// Local reads of the synchronization tables in the shop database: the script execution log, the
// syncable base-table list and the named counters of T_UPDATEINDEX. Engine thread.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "data/ServerDefineUnt.h"
#include "platform/dataset/DataPacket.h"

namespace nuv {

// What the start-up check makes of the script execution log.
struct TExecSqlLogCheck {
    bool CanStart = true;  // false when the first row records a failed run (F_STATE 0)
    QString Version;       // F_VERSION of the first row
    QString ErrorMsg;      // F_ERRORMSG of the first row
};

class TSynLocalBaseRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;

    // Every row of T_SQLUPDATELOG in the order the database returns them; std::nullopt when the read
    // failed (logged by the helper).
    std::optional<dataset::TDataPacket> GetExecSqlLog();
    // Looks only at the first row: F_STATE 0 stops the start-up; any other state, or no row, lets it go on.
    static TExecSqlLogCheck CheckExecSqlLog(const dataset::TDataPacket& aLog);

    // The T_SYN_BASETABLE rows of aShopID and those for all shops (F_SHOPID null), highest F_PRIORITY
    // first; every row for an empty aShopID. std::nullopt when the read failed.
    std::optional<dataset::TDataPacket> GetLocalSynBaseTable(const QString& aShopID);
    // F_VALUE of the T_UPDATEINDEX row aId; when there is none the row is made with -1 and -1 returned.
    // A row with a null value reads as -1. Raises ENuvException when the table cannot be read or the
    // missing row cannot be made.
    std::int32_t GetLocalUpdateIndexById(const QString& aId);
    // Sets F_VALUE of the existing row aId; true when a row changed.
    bool ModifyUpdateIndexById(const QString& aId, std::int32_t aValue);
};

}  // namespace nuv
