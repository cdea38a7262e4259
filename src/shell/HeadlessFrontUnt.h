// The front of the shop program without a window: both screen logs go to standard output, one line each
// with the pane's name in front, and SIGTERM or SIGINT runs the exit without the question. Main thread.
#pragma once

#include <QObject>

#include <cstdint>
#include <cstdio>

#include "util/UserPrompt.h"

class QSocketNotifier;

namespace nuv {

class TEngine;

// Nobody answers a question without a window: each gets the box's default answer, and question and answer
// are written to the log file and to standard error.
class TLoggedHeadlessPrompt : public TUserPrompt {
  public:
    int MessageBox(const QString& aText, const QString& aCaption, int aFlags) override;
    bool InputBox(const QString& aCaption, const QString& aPrompt, QString& aValue) override;
};

class THeadlessFront : public QObject {
    Q_OBJECT
  public:
    // aOut: where the lines go (stdout by default).
    explicit THeadlessFront(TEngine& aEngine, std::FILE* aOut = stdout);
    ~THeadlessFront() override;
    // Catches SIGTERM/SIGINT from now on, keeping them for HandleTermination (call it first thing, so that
    // a signal during the start-up is not the default, abrupt end). False when it could not.
    static bool CatchTermination();
    // Asks the engine to exit on SIGTERM/SIGINT, also for one caught since CatchTermination.
    void HandleTermination();
    // From now on a status line ("[status] " + StatusLine()) every aIntervalMs, what the window's status bar
    // shows: written when it changed, else once in kStatusRepeatMs, so that the journal shows the backlog
    // without repeating it every minute.
    void StartStatusLine(int aIntervalMs = 60000);
    // One look of the status line's timer (tests call it directly); whether a line was written.
    bool StatusTick();
    // The connection, the backlog and the shop as the engine last showed them.
    QString StatusLine() const;
    static constexpr std::uint32_t kStatusRepeatMs = 600000;

  private:
    void Write(const char* aTag, const QString& aLine);
    TEngine& FEngine;
    std::FILE* FOut;
    QSocketNotifier* FNotifier = nullptr;
    QString FConnection;
    QString FBacklog;
    QString FShop;
    QString FLastStatus;
    bool FStatusWritten = false;
    std::uint32_t FStatusTicks = 0;
};

}  // namespace nuv
