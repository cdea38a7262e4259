/*
 * Shows the engine's output without a window. InfoLine and AccountsLine are written to a stream as
 * tagged lines; panels 1 and 3 and the backlog panel are kept for a periodic status line. Prompts
 * get their default answers, logged to the log file and standard error. SIGTERM and SIGINT reach
 * the event loop through a socket pair: the handler writes one byte, and a QSocketNotifier reads
 * it and calls RequestExit. CatchTermination may run early and HandleTermination calls it again;
 * the second call returns at once because the pair already exists.
 */
#include "shell/HeadlessFrontUnt.h"

#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include "shell/BacklogTextUnt.h"
#include "shell/EngineUnt.h"
#include "util/NuvClock.h"
#include "util/NuvLoggerUnt.h"

namespace nuv {
namespace {

// [1] is written by the signal handler and [0] is read on the event loop; -1 means the pair has
// not been made yet.
int GSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char one = 1;
    // Only async-signal-safe work here: the event loop reads the pipe.
    [[maybe_unused]] const ssize_t n = ::write(GSignalPipe[1], &one, 1);
}

// Any answer other than Yes, No and Cancel is shown as OK.
QString AnswerText(int aAnswer) {
    switch (aAnswer) {
        case mb::IdYes:
            return QStringLiteral("是");
        case mb::IdNo:
            return QStringLiteral("否");
        case mb::IdCancel:
            return QStringLiteral("取消");
        default:
            return QStringLiteral("确定");
    }
}

}  // namespace

int TLoggedHeadlessPrompt::MessageBox(const QString& aText, const QString& aCaption, int aFlags) {
    // The box's default answer is returned, as if a user had chosen it.
    const int answer = THeadlessPrompt::DefaultAnswer(aFlags);
    QString text = aText;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line =
        QStringLiteral("无人应答的提示[%1] %2 -> %3").arg(aCaption, text, AnswerText(answer));
    LogInfo(line);
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    return answer;
}

// The value is left as it was, and false reports the box as cancelled.
bool TLoggedHeadlessPrompt::InputBox(const QString& aCaption, const QString& aPrompt, QString&) {
    const QString line = QStringLiteral("无人应答的输入[%1] %2 -> 取消").arg(aCaption, aPrompt);
    LogInfo(line);
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    return false;
}

THeadlessFront::THeadlessFront(TEngine& aEngine, std::FILE* aOut) : FEngine(aEngine), FOut(aOut) {
    connect(&aEngine, &TEngine::InfoLine, this, [this](const QString& aLine) { Write("[mmoInfo] ", aLine); });
    connect(&aEngine, &TEngine::AccountsLine, this,
            [this](const QString& aLine) { Write("[mmoAccounts] ", aLine); });
    connect(&aEngine, &TEngine::StatusText, this, [this](int aPanel, const QString& aText) {
        // Only panels 1, 3 and kBacklogPanel are kept; the others are dropped. The shop text is
        // trimmed because the panel may pad it.
        if (aPanel == 1) FConnection = aText;
        if (aPanel == 3) FShop = aText.trimmed();
        if (aPanel == kBacklogPanel) FBacklog = aText;
    });
}

void THeadlessFront::StartStatusLine(int aIntervalMs) {
    // Parented to the front, so it goes with it; calling this twice makes two timers.
    auto* timer = new QTimer(this);
    timer->setInterval(aIntervalMs);
    connect(timer, &QTimer::timeout, this, [this] { StatusTick(); });
    timer->start();
}

QString THeadlessFront::StatusLine() const {
    QStringList parts;
    for (const QString& part : {FConnection, FBacklog, FShop})
        if (!part.isEmpty()) parts << part;
    return parts.join(QStringLiteral(" | "));
}

bool THeadlessFront::StatusTick() {
    // Nothing to say before the first pass has shown the connection and the backlog.
    if (FBacklog.isEmpty()) return false;
    const QString line = StatusLine();
    // An unchanged line is held back for 600000 ms: a same-looking line nine minutes later is
    // skipped, one after ten minutes is written again, and a changed line is written at once.
    if (FStatusWritten && line == FLastStatus && TicksSince(FStatusTicks) < kStatusRepeatMs) return false;
    Write("[status] ", line);
    FLastStatus = line;
    FStatusWritten = true;
    FStatusTicks = Clock().Ticks();
    return true;
}

THeadlessFront::~THeadlessFront() = default;

bool THeadlessFront::CatchTermination() {
    // A second call keeps the existing pair and the handlers.
    if (GSignalPipe[0] >= 0) return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, GSignalPipe) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts in other code rather than failing them
    // with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return true;
}

void THeadlessFront::HandleTermination() {
    if (!CatchTermination()) return;
    // A signal caught before this point is still in the pipe: the notifier sees it once the loop runs.
    FNotifier = new QSocketNotifier(GSignalPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // One read takes up to 16 pending bytes, so signals that arrived together lead to a single
        // RequestExit.
        [[maybe_unused]] const ssize_t n = ::read(GSignalPipe[0], buffer, sizeof buffer);
        LogInfo(QStringLiteral("收到终止信号,退出同步服务器"));
        FEngine.RequestExit();
    });
}

void THeadlessFront::Write(const char* aTag, const QString& aLine) {
    QString line = aLine;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The tag goes in as raw bytes and the line as UTF-8, ending in a newline.
    const QByteArray bytes = QByteArray(aTag) + line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), FOut);
    // Flushed after every line so that each line shows at once even when the output is a pipe.
    std::fflush(FOut);
}

}  // namespace nuv
