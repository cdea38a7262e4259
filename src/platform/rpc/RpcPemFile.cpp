/*
 * Reads a whole PEM file into a std::string, raising ENuvException naming its role and path when
 * it cannot be opened or holds only whitespace.
 */
#include "RpcPemFile.h"

#include "util/NuvException.h"

#include <QFile>

namespace nuv::rpc {

std::string ReadPemFile(const QString& aPath, const QString& aWhat) {
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        throw ENuvException(
            QStringLiteral("cannot read the %1 file \"%2\": %3").arg(aWhat, aPath, file.errorString()));
    const QByteArray data = file.readAll();
    // trimmed() makes a file of only spaces or newlines count as empty.
    if (data.trimmed().isEmpty())
        throw ENuvException(QStringLiteral("the %1 file \"%2\" is empty").arg(aWhat, aPath));
    return data.toStdString();
}

}  // namespace nuv::rpc
