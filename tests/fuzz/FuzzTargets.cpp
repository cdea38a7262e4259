/*
 * Runs the fuzz inputs through the packet readers and checks that accepted packets survive
 * re-encoding. Each target returns 0 when its reader refuses the input with EPacketError. For an
 * accepted packet, it checks the binary and XML round trips with SamePacket. A broken check calls
 * Broken, which aborts the process so the fuzzer records the input as a crash.
 */
#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/dataset/PacketDump.h"
#include "platform/dataset/XmlPacket.h"

namespace nuv::fuzz {
namespace {

using namespace nuv::dataset;

// Printing to stderr before std::abort leaves the name of the broken check next to the crash
// report for the input.
[[noreturn]] void Broken(const char* aWhat) {
    std::fprintf(stderr, "invariant broken: %s\n", aWhat);
    std::abort();
}

// Compares kind, field list and row count first, then each row's kind, values and original values
// in order; the first difference returns false.
bool SamePacket(const TDataPacket& a, const TDataPacket& b) {
    if (a.Kind() != b.Kind() || !(a.Fields() == b.Fields()) || a.RowCount() != b.RowCount()) return false;
    for (int r = 0; r < a.RowCount(); ++r) {
        const TPacketRow& x = a.Rows()[static_cast<std::size_t>(r)];
        const TPacketRow& y = b.Rows()[static_cast<std::size_t>(r)];
        if (x.Kind != y.Kind || x.Values != y.Values || x.Original != y.Original) return false;
    }
    return true;
}

}  // namespace

int FuzzPacketDecode(const std::uint8_t* aData, std::size_t aSize) {
    TDataPacket packet;
    try {
        packet = TDataPacket::Decode(QByteArrayView(aData, static_cast<qsizetype>(aSize)));
    } catch (const EPacketError&) {
        // A refused input ends the run normally, so only crashes and broken checks count as
        // findings.
        return 0;
    }
    (void)DumpPacket(packet);
    if (!SamePacket(TDataPacket::Decode(packet.Encode()), packet)) Broken("binary round trip");
    // Delta packets and packets without fields skip the dataset and XML checks.
    if (!packet.IsDelta() && packet.FieldCount() > 0) {
        TMemDataSet ds;
        ds.SetData(packet);
        if (ds.RecordCount() != packet.RowCount()) Broken("dataset row count");
        if (!SamePacket(ds.DataPacket(), packet)) Broken("dataset keeps the packet");
        try {
            if (!SamePacket(ReadXmlPacket(WriteXmlPacket(packet)), packet)) Broken("XML round trip");
        } catch (const EPacketError&) {
            Broken("XML written by us is refused");
        } catch (const EDataSetError&) {
            // A text with a character that XML cannot carry: refused before writing.
        }
    }
    return 0;
}

int FuzzXmlPacket(const std::uint8_t* aData, std::size_t aSize) {
    TDataPacket packet;
    try {
        packet = ReadXmlPacket(QByteArrayView(aData, static_cast<qsizetype>(aSize)));
    } catch (const EPacketError&) {
        return 0;
    }
    try {
        // Here too, an EDataSetError from writing is left alone, and only the binary round trip
        // follows.
        if (!SamePacket(ReadXmlPacket(WriteXmlPacket(packet)), packet)) Broken("XML round trip");
    } catch (const EPacketError&) {
        Broken("XML written by us is refused");
    } catch (const EDataSetError&) {
    }
    if (!SamePacket(TDataPacket::Decode(packet.Encode()), packet)) Broken("binary round trip of XML packet");
    return 0;
}

}  // namespace nuv::fuzz
