// TAutoIDRule: reservation of integer keys from a shared counter of T_AUTOID at headquarters, with its
// remote form and its local form (one conditional update in a transaction; a new counter is made first,
// and a server that makes it at the same moment leaves it to the other). Several headquarters workers and
// several headquarters servers on one database reserve at once. A rule object serves one call on one
// thread. Also the counter table's statements that the exchange of BatchSynAutoID shares.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

#include "data/ServerDefineUnt.h"
#include "platform/rpc/RpcMethod.h"

namespace nuv::db {
class TSqlConnection;
}

namespace nuv {

// The ordinal of a TTableName value, sent as aTable: the counter's F_ID is the value's name. Only the
// value this program sends is known.
namespace ttablename {
inline constexpr std::int32_t T_MEMBERBYTIME = 20;
}
// The counter name of an ordinal; empty when the ordinal is unknown.
QString TableNameOfOrdinal(std::int32_t aTable);

class TAutoIDRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;

    // Reserves aCount numbers on the shared counter (null F_SHOPID) of the table and returns the last of
    // them; the block is result - aCount + 1 to result.
    std::int32_t GetNewAutoID(std::int32_t aTable, std::int32_t aCount);
    // The local form. Raises ENuvException for an unknown ordinal, a count below 1, a counter that would
    // pass the 32-bit range and a counter listed more than once (a database without the counters' unique
    // key); EDbException when the database fails. Nothing is reserved then.
    std::int32_t DoGetNewAutoID(std::int32_t aTable, std::int32_t aCount);
};

inline const rpc::TRemoteMethod kGetNewAutoID{
    "TAutoIDRule.GetNewAutoID", &TAutoIDRule::DoGetNewAutoID, {"aTable", "aCount"}};

// A counter row as the exchange and the reservation write it.
struct TCounterRow {
    QVariant Id;
    QVariant Shop;  // null: a chain-wide counter
    QVariant Type;
    QVariant Value;
    QVariant Format;
    QVariant Remark;
};

// Inserts the counter unless a row of it (F_ID and F_SHOPID, null included) exists already. When another
// server inserts it at the same moment the unique key decides and this insert does nothing. Returns
// whether this call inserted it. REQUIRES: a transaction on aConn.
bool InsertCounterIfMissing(db::TSqlConnection& aConn, const TCounterRow& aRow);

// Takes the database's lock of one shop's counter exchange; it holds until the transaction ends, so the
// exchanges of a shop run one after the other whichever server runs them (SQLite: the write transaction
// holds the whole database already). REQUIRES: a transaction on aConn.
void LockShopCounterExchange(db::TSqlConnection& aConn, const QString& aShopId);

}  // namespace nuv
