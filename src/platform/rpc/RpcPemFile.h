// Reads the PEM files of the TLS settings. Internal; any thread.
#pragma once

#include <QString>

#include <string>

namespace nuv::rpc {

// The file's content; raises ENuvException naming aWhat and the path when it cannot be read or is empty.
std::string ReadPemFile(const QString& aPath, const QString& aWhat);

}  // namespace nuv::rpc
