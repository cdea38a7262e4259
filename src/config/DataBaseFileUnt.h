// Resolves the location of the shop database from a section of System.ini ("Type" 0 to 4), with the
// address web service and the transfer database. May ask the user (UserPrompt) and use the network:
// the engine (main) thread, with a QCoreApplication.
#pragma once

#include <QString>

#include "config/NuvAppInfoUnt.h"

namespace nuv {

class TDataBaseFile {
  public:
    explicit TDataBaseFile(const TNuvAppInfo& aAppInfo) : FAppInfo(aAppInfo) {}
    void SetTimeoutMs(int aMs) { FTimeoutMs = aMs; }

    // The location for aSection. Deciphering errors of "ID", "PWD", "Path", "Path1" reach the caller;
    // look-ups never raise (a failure is an empty address).
    QString Resolve(const QString& aSection, bool aIsUpdateRemoteIP);

  private:
    const TNuvAppInfo& FAppInfo;
    int FTimeoutMs = 30000;
};

}  // namespace nuv
