// The front of the shop program without a window: both screen logs go to standard output, one line each
// with the pane's name in front, and SIGTERM or SIGINT runs the exit without the question. Main thread.
#pragma once

#include <QObject>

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

  private:
    void Write(const char* aTag, const QString& aLine);
    TEngine& FEngine;
    std::FILE* FOut;
    QSocketNotifier* FNotifier = nullptr;
};

}  // namespace nuv
