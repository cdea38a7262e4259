// libFuzzer program for the XML packet reader.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    return nuv::fuzz::FuzzXmlPacket(aData, aSize);
}
