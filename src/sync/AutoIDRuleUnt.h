// TAutoIDRule: reservation of integer keys from a shared counter of T_AUTOID at headquarters, with its
// remote form and its local form (read, increase, save; again from a fresh read when another writer was
// faster). A rule object serves one call on one thread; several headquarters workers reserve at once.
#pragma once

#include <QString>

#include <cstdint>

#include "data/ServerDefineUnt.h"
#include "platform/rpc/RpcMethod.h"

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

    // The most read-increase-save rounds of one reservation before it fails with an error naming the
    // counter. Each failed round means another writer changed the counter in between (or the save failed),
    // so reaching it means heavy contention or a database that refuses the save.
    static constexpr int MaxReservationRounds = 100;

    // Reserves aCount numbers on the shared counter (null F_SHOPID) of the table and returns the last of
    // them; the block is result - aCount + 1 to result.
    std::int32_t GetNewAutoID(std::int32_t aTable, std::int32_t aCount);
    // The local form. Raises ENuvException for an unknown ordinal, a count below 1, a counter that would
    // pass the 32-bit range, a counter listed more than once, and when the rounds are used up.
    std::int32_t DoGetNewAutoID(std::int32_t aTable, std::int32_t aCount);
};

inline const rpc::TRemoteMethod kGetNewAutoID{
    "TAutoIDRule.GetNewAutoID", &TAutoIDRule::DoGetNewAutoID, {"aTable", "aCount"}};

}  // namespace nuv
