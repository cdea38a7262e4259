// Fuzz entry points of the packet readers, shared by the libFuzzer programs and the corpus replay test.
// Each returns 0 for any input; a broken invariant aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuv::fuzz {

// Binary packet: decode; when accepted, dump it, load it into a dataset, and check that encoding and
// decoding again gives the same packet.
int FuzzPacketDecode(const std::uint8_t* aData, std::size_t aSize);

// XML packet: read; when accepted, check that writing and reading again gives the same packet.
int FuzzXmlPacket(const std::uint8_t* aData, std::size_t aSize);

}  // namespace nuv::fuzz
