/*
 * Confines each call to its session's shop by checking text parameters named for a shop and the
 * F_SHOPID column of every data-packet input. CheckShopScope walks the call's parameters and hands
 * packets to CheckPacketShop. CheckRows checks a packet's rows and descends one level into delta
 * bundles. Any mismatch raises ERpcError with InvalidCall, naming both shops.
 */
#include "hq/HqShopScopeUnt.h"

#include "platform/dataset/DeltaBundle.h"
#include "platform/rpc/RpcError.h"
#include "platform/rpc/RpcParams.h"
#include "platform/rpc/RpcSession.h"
#include "util/NuvLoggerUnt.h"

#include <QRegularExpression>

namespace nuv::hq {

using rpc::ERpcError;
using rpc::TRpcErrorCode;

namespace {
// Surrounding spaces are trimmed as well, so " S02" matches "s02".
bool SameShop(const QString& aA, const QString& aB) {
    // SQL Server compares ids without regard to case: "s02" reads the rows of "S02" there.
    return aA.trimmed().compare(aB.trimmed(), Qt::CaseInsensitive) == 0;
}

QString ShopText(const QString& aShop) {
    // An empty shop is worded as an unregistered computer; a shop id is cut to 40 characters for
    // the message.
    return aShop.isEmpty() ? QStringLiteral("no shop (unregistered computer)")
                           : QStringLiteral("shop \"%1\"").arg(LogClientText(aShop, 40));
}

void CheckRows(const dataset::TDataPacket& aPacket, const QString& aShop, const QString& aWhat, int aDepth) {
    if (dataset::IsDeltaBundle(aPacket)) {
        // A bundle inside a bundle is no form a save sends; refusing it keeps the check bounded.
        if (aDepth > 0)
            throw ERpcError(
                TRpcErrorCode::InvalidCall,
                QStringLiteral("%1: a delta bundle inside a delta bundle is not accepted").arg(aWhat));
        // One table's packet at a time: the check holds no more than the largest of them.
        const int table = aPacket.FieldIndex(QString::fromLatin1(dataset::kBundleTableField));
        const int delta = aPacket.FieldIndex(QString::fromLatin1(dataset::kBundleDeltaField));
        for (int r = 0; r < aPacket.RowCount(); ++r) {
            const dataset::TValue& bytes = aPacket.Value(r, delta);
            // A bundle row with a null delta carries no table to check.
            if (bytes.IsNull()) continue;
            // Each nested packet is decoded and checked before the next row, with its table's name
            // added to the message.
            CheckRows(dataset::TDataPacket::Decode(bytes.BytesRef()), aShop,
                      QStringLiteral("%1 (table %2)")
                          .arg(aWhat, LogClientText(aPacket.Value(r, table).AsString(), 40)),
                      aDepth + 1);
        }
        return;
    }
    const int field = aPacket.FieldIndex(u"F_SHOPID");
    // A packet without an F_SHOPID column holds no shop's rows and passes.
    if (field < 0) return;
    const auto check = [&](const dataset::TRowValues& aValues, int aRow) {
        // An empty value list has nothing to check and is skipped.
        if (aValues.empty()) return;
        const dataset::TValue& v = aValues[static_cast<std::size_t>(field)];
        if (v.IsNull()) return;
        const QString shop = v.AsString();
        // A null or blank shop marks a chain-wide row, which any shop may save.
        if (shop.trimmed().isEmpty() || SameShop(shop, aShop)) return;
        throw ERpcError(TRpcErrorCode::InvalidCall,
                        QStringLiteral("%1: row %2 belongs to shop \"%3\", not to the caller's %4")
                            .arg(aWhat)
                            .arg(aRow + 1)
                            .arg(LogClientText(shop, 40), ShopText(aShop)));
    };
    for (int row = 0; row < aPacket.RowCount(); ++row) {
        const dataset::TPacketRow& r = aPacket.Rows()[static_cast<std::size_t>(row)];
        // Original values are checked as well as current ones, so an update whose original row
        // belongs to another shop is also refused.
        check(r.Values, row);
        check(r.Original, row);
    }
}
}  // namespace

bool IsShopParameter(const QString& aName) {
    // Anchored and case-insensitive: "aShopID" and "pvshop" match, while "aShopName" and "ShopID"
    // do not.
    static const QRegularExpression pattern(QStringLiteral("^(a|pv)shop(id)?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(aName).hasMatch();
}

void CheckPacketShop(const dataset::TDataPacket& aPacket, const QString& aShop, const QString& aWhat) {
    CheckRows(aPacket, aShop, aWhat, 0);
}

void CheckShopScope(const rpc::TRpcSession& aSession, const rpc::TRpcParams& aParams) {
    // A ChainWide session skips every check.
    if (aSession.ChainWide) return;
    for (int i = 0; i < aParams.Count(); ++i) {
        const rpc::TRpcParam& p = aParams.At(i);
        // Only non-null input parameters are checked.
        if (p.Direction() != rpc::TParamDirection::Input || p.IsNull()) continue;
        if (p.Kind() == rpc::TParamKind::Text && IsShopParameter(p.Name())) {
            const QString shop = p.GetAsString();
            // An empty shop asks for the chain-wide rows, which every shop may read.
            if (shop.trimmed().isEmpty() || SameShop(shop, aSession.ShopID)) continue;
            throw ERpcError(
                TRpcErrorCode::InvalidCall,
                QStringLiteral("%1: parameter \"%2\" names shop \"%3\"; this session may only "
                               "name %4")
                    .arg(aParams.Command(), p.Name(), LogClientText(shop, 40), ShopText(aSession.ShopID)));
        }
        // Packets are checked whatever their parameter's name.
        if (p.Kind() == rpc::TParamKind::DataPacket)
            CheckPacketShop(p.GetAsVariant(), aSession.ShopID,
                            QStringLiteral("%1: parameter \"%2\"").arg(aParams.Command(), p.Name()));
    }
}

}  // namespace nuv::hq
