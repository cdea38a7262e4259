// The shell's keys of System.ini with their defaults; every call opens, reads or writes, and closes the
// file. Stamps are date texts "yyyy-MM-dd" compared as strings. Any thread. Failed writes are ignored.
#pragma once

#include <QString>

#include "config/IniFileUnt.h"

namespace nuv {

class TAppSettings {
  public:
    // aAppPath: the program folder (ProgramFolder() when empty).
    explicit TAppSettings(const QString& aAppPath = {});
    const QString& IniFileName() const { return FIni.FileName(); }

    bool IsCheckDBServices() const;   // [DataBase] default false
    QString DBServicesName() const;   // [DataBase] default "MSSQLSERVER"
    bool IsDSKeepConnection() const;  // [DataBase] default true
    int DataBaseType() const;         // [DataBase] "Type", default 0
    // [DataBase] "IsSnapMiddleWareWatch"; written as false ("0") first when absent.
    bool IsSnapMiddleWareWatch();

    // [Synchronization] "SetMachineClock", default true: whether the program may set this computer's
    // clock to headquarters' time (off where the computer keeps its time otherwise, and in tests).
    bool IsSetMachineClock() const;
    // [Synchronization] "DisposeUploadDate", default "1999-01-01".
    QString DisposeUploadDate() const;
    void SetDisposeUploadDate(const QString& aDate);
    // [SynchronizationOption] "ClearModifyLogDate"; written with aToday first when absent.
    QString ClearModifyLogDate(const QString& aToday);
    void SetClearModifyLogDate(const QString& aDate);
    // [SynchronizationOption] "IsAutoUpateBaseTable" as stored; written as "0" first when absent.
    // "0" turns the daily full base-table pass off, any other text on.
    QString IsAutoUpateBaseTable();
    // [SynchronizationOption] "LastUpateBaseTableDate"; written with aToday first when absent.
    QString LastUpateBaseTableDate(const QString& aToday);
    void SetLastUpateBaseTableDate(const QString& aDate);

  private:
    TIniFile FIni;
};

}  // namespace nuv
