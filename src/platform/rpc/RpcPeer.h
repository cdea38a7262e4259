// Who is calling: the caller's address as gRPC gives it ("ipv4:10.0.0.7:5123"), or, behind a trusted load
// balancer, the client address that balancer appended to the "x-forwarded-for" header. Plain data and pure
// functions; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nuv::rpc {

// A set of addresses and CIDR blocks ("10.0.0.5", "10.0.0.0/24", "::1", "fd00::/8"). An IPv4 address in
// its IPv6-mapped form ("::ffff:10.0.0.5") is the IPv4 address.
class TRpcAddressSet {
  public:
    // The set of aEntries; false with oError naming the first entry that is no address or block.
    static std::optional<TRpcAddressSet> Parse(const QStringList& aEntries, QString* oError = nullptr);
    bool Empty() const { return FBlocks.empty(); }
    // Whether an address ("10.0.0.5", "::1", "[::1]") is in the set; false for anything else.
    bool Contains(const QString& aAddress) const;

  private:
    struct TBlock {
        // IPv4 addresses as IPv6-mapped ones, so that one comparison serves both.
        std::array<std::uint8_t, 16> Bytes{};
        int PrefixBits = 128;
    };
    std::vector<TBlock> FBlocks;
};

// The address of a gRPC peer text: "ipv4:10.0.0.7:5123" gives "10.0.0.7", "ipv6:[::1]:40000" (or its
// %5B..%5D form) gives "::1"; empty for a peer without an IP address ("unix:...").
QString PeerAddress(const QString& aPeer);

// The peer text to use for a call from aPeer: with aPeer's address in aTrusted and a valid address as the
// last entry of the last "x-forwarded-for" value (aForwardedFor, in the order received), that address as a
// peer text without a port ("ipv4:203.0.113.7", "ipv6:[2001:db8::7]"); otherwise aPeer itself. A header from
// any other caller is ignored: it is the caller's own word.
QString ClientPeer(const QString& aPeer, const std::vector<std::string_view>& aForwardedFor,
                   const TRpcAddressSet& aTrusted);

}  // namespace nuv::rpc
