// libFuzzer program for the binary packet decoder.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    return nuv::fuzz::FuzzPacketDecode(aData, aSize);
}
