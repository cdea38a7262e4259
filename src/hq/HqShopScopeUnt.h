// Confines a session to the shop of its registered computer: a call may name only that shop (or none:
// the chain-wide rows), and may save only rows of that shop or chain-wide rows (F_SHOPID null). Checked
// by the server's dispatch for every call from the parameter names, so that a method added later is
// covered without code of its own. Any thread.
#pragma once

#include <QString>

namespace nuv::dataset {
class TDataPacket;
}
namespace nuv::rpc {
struct TRpcSession;
class TRpcParams;
}  // namespace nuv::rpc

namespace nuv::hq {

// Whether an input of that name carries a shop id: aShopID, aShopId, pvShopId, pvShopID, aShop and the
// like (a or pv, "Shop", optionally "ID"; case-insensitive).
bool IsShopParameter(const QString& aName);

// Raises ERpcError (InvalidCall) naming the parameter and both shops when a shop parameter of the call
// names a shop other than the session's, or a data-packet input holds rows of another shop. Sessions of
// headquarters' own tools (ChainWide) may name any shop.
void CheckShopScope(const rpc::TRpcSession& aSession, const rpc::TRpcParams& aParams);

// Raises ERpcError (InvalidCall) when a row of the packet (current or original values) has an F_SHOPID
// that is neither null/empty nor aShop (case-insensitive); a delta bundle is checked table by table.
// aWhat names the packet in the message. For the handlers of saves and for CheckShopScope.
void CheckPacketShop(const dataset::TDataPacket& aPacket, const QString& aShop, const QString& aWhat);

}  // namespace nuv::hq
