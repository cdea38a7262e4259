/*
 * Writes an optional data packet as its encoding or as null, and reads empty bytes back as
 * std::nullopt, so a null value keeps its meaning through a parameter.
 */
#include "RpcMethod.h"

namespace nuv::rpc {

void TKindTraits<TPacketValue>::Set(TRpcParam& aParam, const TPacketValue& aValue) {
    if (aValue) {
        aParam.SetAsPacket(aValue->Encode());
    } else {
        aParam.Clear();
    }
}

TPacketValue TKindTraits<TPacketValue>::Get(const TRpcParam& aParam) {
    const QByteArray bytes = aParam.GetAsPacket();
    if (bytes.isEmpty()) return std::nullopt;
    return dataset::TDataPacket::Decode(bytes);
}

}  // namespace nuv::rpc
