/*
 * Parses address lists and gRPC-style peer strings ("ipv4:host:port", "ipv6:[host]:port") and
 * finds the client address behind a balancer. Each address is held as 16 bytes, IPv4 mapped into
 * IPv6 with its prefix shifted by 96 bits, so one byte-and-mask comparison in Contains serves both
 * families. ClientPeer reduces the connection's peer to a bare address with PeerAddress, checks it
 * against the TRpcAddressSet, and only then takes the last forwarded-for entry, rewritten by
 * PeerText into the same peer form.
 */
#include "RpcPeer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace nuv::rpc {

namespace {
// The 16 bytes of an IPv4 or IPv6 address (IPv4 as IPv6-mapped); false for anything else. Brackets
// around an IPv6 address are allowed.
bool ParseAddress(QString aText, std::array<std::uint8_t, 16>& oBytes, bool& oIpv4) {
    // Spaces and one pair of surrounding brackets are removed first, so "[::1]" parses; brackets
    // around an IPv4 address are accepted too.
    aText = aText.trimmed();
    if (aText.startsWith(QLatin1Char('[')) && aText.endsWith(QLatin1Char(']')))
        aText = aText.mid(1, aText.size() - 2);
    // inet_pton takes neither zone ids nor anything but plain ASCII.
    if (aText.isEmpty() || aText.size() > 45) return false;
    // Only hex digits, dots and colons pass; 45 characters covers the longest IPv6 text with an
    // IPv4 tail.
    for (const QChar c : aText)
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char('.') ||
              c == QLatin1Char(':')))
            return false;
    const QByteArray latin = aText.toLatin1();
    in_addr v4{};
    // IPv4 is tried first and stored as ::ffff:a.b.c.d, bytes 10 and 11 set to 0xff and the
    // address in bytes 12 to 15.
    if (inet_pton(AF_INET, latin.constData(), &v4) == 1) {
        oBytes.fill(0);
        oBytes[10] = 0xff;
        oBytes[11] = 0xff;
        std::memcpy(oBytes.data() + 12, &v4, 4);
        oIpv4 = true;
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, latin.constData(), &v6) != 1) return false;
    std::memcpy(oBytes.data(), &v6, 16);
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    oIpv4 = std::memcmp(oBytes.data(), kMapped, 12) == 0;
    return true;
}

QString PeerText(const std::array<std::uint8_t, 16>& aBytes, bool aIpv4) {
    char text[INET6_ADDRSTRLEN] = {};
    if (aIpv4) {
        inet_ntop(AF_INET, aBytes.data() + 12, text, sizeof text);
        return QStringLiteral("ipv4:") + QString::fromLatin1(text);
    }
    inet_ntop(AF_INET6, aBytes.data(), text, sizeof text);
    return QStringLiteral("ipv6:[") + QString::fromLatin1(text) + QLatin1Char(']');
}
}  // namespace

std::optional<TRpcAddressSet> TRpcAddressSet::Parse(const QStringList& aEntries, QString* oError) {
    TRpcAddressSet set;
    for (const QString& raw : aEntries) {
        const QString entry = raw.trimmed();
        // Blank entries are skipped; an empty list gives an empty set, in which Contains finds
        // nothing.
        if (entry.isEmpty()) continue;
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        TBlock block;
        bool ipv4 = false;
        bool ok = ParseAddress(slash < 0 ? entry : entry.left(slash), block.Bytes, ipv4);
        if (ok) {
            const int max = ipv4 ? 32 : 128;
            int bits = max;
            if (slash >= 0) {
                const QString prefix = entry.mid(slash + 1);
                bits = prefix.toInt(&ok);
                ok = ok && !prefix.isEmpty() && prefix.size() <= 3 && bits >= 0 && bits <= max;
            }
            block.PrefixBits = ipv4 ? bits + 96 : bits;
        }
        if (!ok) {
            // One bad entry rejects the whole list; oError receives at most 100 characters of it.
            if (oError) *oError = entry.left(100);
            return std::nullopt;
        }
        set.FBlocks.push_back(block);
    }
    return set;
}

bool TRpcAddressSet::Contains(const QString& aAddress) const {
    std::array<std::uint8_t, 16> bytes{};
    bool ipv4 = false;
    // An address that does not parse, including the empty text PeerAddress returns for other peer
    // forms, matches no block.
    if (FBlocks.empty() || !ParseAddress(aAddress, bytes, ipv4)) return false;
    return std::any_of(FBlocks.begin(), FBlocks.end(), [&](const TBlock& aBlock) {
        const int whole = aBlock.PrefixBits / 8;
        if (std::memcmp(bytes.data(), aBlock.Bytes.data(), static_cast<std::size_t>(whole)) != 0)
            return false;
        const int rest = aBlock.PrefixBits % 8;
        if (rest == 0) return true;
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
        return (bytes[static_cast<std::size_t>(whole)] & mask) ==
               (aBlock.Bytes[static_cast<std::size_t>(whole)] & mask);
    });
}

QString PeerAddress(const QString& aPeer) {
    QString text;
    if (aPeer.startsWith(QLatin1String("ipv4:")) || aPeer.startsWith(QLatin1String("ipv6:")))
        text = aPeer.mid(5);
    else
        return QString();
    // Brackets may arrive percent-encoded: "ipv6:%5B::1%5D:5123" becomes "[::1]:5123" and then
    // "::1".
    text.replace(QLatin1String("%5B"), QLatin1String("["), Qt::CaseInsensitive);
    text.replace(QLatin1String("%5D"), QLatin1String("]"), Qt::CaseInsensitive);
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        return close > 0 ? text.mid(1, close - 1) : QString();
    }
    // Only IPv4 text loses what follows its last colon; unbracketed IPv6 text is returned whole
    // since its colons belong to the address.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // "ipv4:10.0.0.7" (no port) and "ipv4:10.0.0.7:5123".
    return colon > 0 && !aPeer.startsWith(QLatin1String("ipv6:")) ? text.left(colon) : text;
}

QString ClientPeer(const QString& aPeer, const std::vector<std::string_view>& aForwardedFor,
                   const TRpcAddressSet& aTrusted) {
    // Forwarded values count only when the direct peer's address is in aTrusted; otherwise the
    // peer string comes back unchanged.
    if (aForwardedFor.empty() || aTrusted.Empty() || !aTrusted.Contains(PeerAddress(aPeer))) return aPeer;
    // The balancer appends the address it took the connection from: the last entry is its own word, those
    // before it are what the client (or balancers further out) claimed.
    const std::string_view value = aForwardedFor.back();
    if (value.size() > 1024) return aPeer;
    QString last = QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
    last = last.section(QLatin1Char(','), -1).trimmed();
    std::array<std::uint8_t, 16> bytes{};
    bool ipv4 = false;
    // A last entry that is not a bare address, such as one carrying a port, falls back to the
    // direct peer.
    if (!ParseAddress(last, bytes, ipv4)) return aPeer;
    return PeerText(bytes, ipv4);
}

}  // namespace nuv::rpc
