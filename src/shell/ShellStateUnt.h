// What the scheduler, the jobs and the manual commands share: the due times and counters of the timed
// steps, the pause, the base-table list, and the two screen logs with the status bar they write to.
// Engine thread only.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "platform/dataset/MemDataSet.h"

namespace nuv {

// The screen: the two panes, the status bar, and the chance to run what was posted to the engine
// meanwhile (a manual command can so run inside a pass).
class TScreenLog {
  public:
    virtual ~TScreenLog() = default;
    // The main pane: "HH:mm:ss:" + aStr; the line also shows in status panel 0; then pending commands run.
    virtual void ViewLog(const QString& aStr) = 0;
    // The checkout pane: aStr as it is (callers put the time in front), also in status panel 0.
    virtual void ViewAccountsLog(const QString& aStr) = 0;
    virtual void SetStatusText(int aPanel, const QString& aText) = 0;
    // Shows the pause item's check.
    virtual void ShowPaused(bool aPaused) = 0;
    // Runs what was posted to the engine thread meanwhile.
    virtual void ProcessMessages() = 0;
};

// The window's scheduler fields. A due time that is not valid has never run.
struct TShellState {
    QDateTime FCheckDataSnapMiddleWareDateTime;
    QDateTime FReConnectDateTime;
    QDateTime FAworkOneDayDateTime;
    QDateTime FUploadUpdateLogDateTime;
    QDateTime FSaveNotBusinessDateTime;
    QDateTime FSynDisposeDatetime;
    QDateTime FSynAworkCheckoutDatetime;
    QDateTime FSynMicroPayDatetime;
    QDateTime FSynBuckupDeleteBusinessDataDatetime;
    QDateTime FSynBusineeDateTime;
    QDateTime FSynRoomDateTime;
    QDateTime FClearModifyLogDateTime;
    QDateTime FSaveBusinessDateTime;
    QDateTime FUploadMoneyLogDateTime;
    QDateTime BaseTableLastDateTime;
    std::int32_t BaseTableInterval = 1;
    std::int32_t FBackupBusinessMinute = 0;
    std::int32_t FBackupNotBusinessMinute = 0;
    std::int64_t tBusinessMinute = 0;
    std::int64_t tNotBusinessMinute = 0;
    std::int64_t tDeleteCheckOut = 0;
    bool FDBTypeIsMySQL = false;
    // The pause item mniStop is checked.
    bool Paused = false;
    // The syncable base tables (T_SYN_BASETABLE).
    dataset::TMemDataSet cdsBaseTable;

    // Back to the state at creation: nothing has run, nothing counted, not paused (the list stays).
    void ResetSchedule();
};

// "HH:mm:ss" of the clock's current time.
QString TimeNowText();

}  // namespace nuv
