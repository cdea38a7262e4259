// nuvctl packet: shows a data packet file (binary or XML) as a readable dump, one line per row.
#include <QFile>

#include "CtlCommand.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/PacketDump.h"
#include "platform/dataset/XmlPacket.h"

namespace nuv::ctl {
namespace {

// The XML form starts with '<' (after an optional byte-order mark and blanks); the binary form never does.
bool LooksLikeXml(const QByteArray& aBytes) {
    QByteArrayView view(aBytes);
    if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
    return view.trimmed().startsWith('<');
}

int RunPacket(const QStringList& aArgs) {
    if (aArgs.size() != 2 || aArgs[0] != QLatin1String("dump")) {
        Err(QStringLiteral("usage: nuvctl packet dump FILE"));
        return 2;
    }
    QFile file(aArgs[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        Err(QStringLiteral("nuvctl packet: cannot read %1: %2").arg(aArgs[1], file.errorString()));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    try {
        const dataset::TDataPacket packet =
            LooksLikeXml(bytes) ? dataset::ReadXmlPacket(bytes) : dataset::TDataPacket::Decode(bytes);
        Out(dataset::DumpPacket(packet));
        return 0;
    } catch (const dataset::EDataSetError& e) {
        Err(QStringLiteral("nuvctl packet: %1: %2").arg(aArgs[1], e.Message()));
        return 1;
    }
}

const TCtlRegistrar kPacket(QStringLiteral("packet"),
                            QStringLiteral("packet dump FILE          show a data packet (binary or XML), "
                                           "bundles with the packets they carry"),
                            RunPacket);

}  // namespace
}  // namespace nuv::ctl
