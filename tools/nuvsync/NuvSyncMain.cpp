// nuvsync: the shop's synchronization program. With a window (tray) by default; "--headless" runs the
// same engine with both logs on standard output; "--once" runs one scheduler pass, "--job NAME" one job and
// "--command NAME [ARG]" one of the window's manual commands, each after the start-up, and exit with 0 when
// nothing raised; "--check" checks the folder's settings one line each; "--home DIR" names the program
// folder. One engine per folder: while the program runs on the folder, "--job" and "--command" hand their
// work to it and "--once" refuses.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>

#include <unistd.h>
#include <cstdio>
#include <exception>
#include <memory>

#include "config/AppPaths.h"
#include "data/EngineContextUnt.h"
#include "shell/CommandChannelUnt.h"
#include "shell/CommandTableUnt.h"
#include "shell/EngineUnt.h"
#include "shell/FolderCheckUnt.h"
#include "shell/HeadlessFrontUnt.h"
#include "shell/InstanceLockUnt.h"
#include "shell/StartupUnt.h"
#include "util/HeapTuningUnt.h"
#include "util/NuvLoggerUnt.h"
#include "util/UserPrompt.h"

#ifdef NUV_WITH_GUI
#include "shell/MainFrm.h"
#include "shell/WindowPromptUnt.h"
#endif

namespace {

struct TOptions {
    bool Headless = false;
    bool Once = false;
    bool Check = false;
    bool BeforeStart = false;
    QString Job;
    QString Command;
    QStringList Arguments;  // the command's
    bool Help = false;
    bool Version = false;
    QString Error;
};

// A run that another process's engine refused or could not take over.
constexpr int kBusyExitCode = 3;

QString UsageText() {
    return QStringLiteral(
               "usage: nuvsync [--headless] [--home DIR]\n"
               "       nuvsync --once [--home DIR]\n"
               "       nuvsync --job NAME [--home DIR]\n"
               "       nuvsync --command NAME [ARG] [--home DIR]\n"
               "       nuvsync --check [--before-start] [--home DIR]\n"
               "\n"
               "  --headless        no window: both logs on standard output, SIGTERM exits cleanly\n"
               "  --once            one scheduler pass, then exit (refused while the program runs on the "
               "folder)\n"
               "  --job NAME        one job as if it were due, then exit (handed to the running program)\n"
               "  --command NAME    one of the window's manual commands (handed to the running program)\n"
               "  --check           check every setting of the folder, one line each (ok / what is wrong "
               "and\n"
               "                    what to change); exit 0 when all hold, 78 when a setting the program "
               "cannot\n"
               "                    start with is wrong, 1 when anything else failed\n"
               "  --before-start    with --check: exit non-zero only for what stops the start (78), not for "
               "a\n"
               "                    headquarters that cannot be reached or a clock that is off\n"
               "  --home DIR        the program folder (System.ini and the connection files); default\n"
               "                    NUVSYNC_HOME, else the executable's folder\n"
               "  --help, --version\n"
               "\n"
               "jobs: WatchMiddleWare SynLocalClock DownloadReminders UploadUpdateLog TickNotBusinessBackup\n"
               "      BackupNotBusinessData TickBusinessBackup BackupBusinessData UploadDispose "
               "SynAworkCheckout\n"
               "      UploadMicroPay UploadDeletedBusinessBackup SynBusinessData UploadRoomState "
               "ClearModifyLog\n"
               "      UploadMoneyLog SynBaseTables AutoUpdateBaseTables\n"
               "\n"
               "commands:\n") +
           nuv::ShellCommandsHelp();
}

TOptions ParseOptions(int argc, char** argv) {
    TOptions o;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption once(QStringLiteral("once"));
    const QCommandLineOption job(QStringLiteral("job"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption command(QStringLiteral("command"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption home(QStringLiteral("home"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption check(QStringLiteral("check"));
    const QCommandLineOption beforeStart(QStringLiteral("before-start"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({headless, once, job, command, home, check, beforeStart, help, version});
    if (!parser.parse(arguments)) {
        o.Error = parser.errorText();
        return o;
    }
    o.Headless = parser.isSet(headless);
    o.Once = parser.isSet(once);
    o.Check = parser.isSet(check);
    o.BeforeStart = parser.isSet(beforeStart);
    o.Job = parser.value(job);
    o.Command = parser.value(command);
    o.Arguments = parser.positionalArguments();
    o.Help = parser.isSet(help);
    o.Version = parser.isSet(version);
    if (parser.isSet(home)) qputenv("NUVSYNC_HOME", parser.value(home).toLocal8Bit());
    const int modes =
        (o.Once ? 1 : 0) + (parser.isSet(job) ? 1 : 0) + (parser.isSet(command) ? 1 : 0) + (o.Check ? 1 : 0);
    nuv::TJob named{};
    if (modes > 1) {
        o.Error = QStringLiteral("--once, --job, --command and --check exclude each other");
    } else if (o.BeforeStart && !o.Check) {
        o.Error = QStringLiteral("--before-start goes with --check");
    } else if (parser.isSet(job) && !nuv::JobByName(o.Job, named)) {
        o.Error = QStringLiteral("no job named ") + o.Job;
    } else if (parser.isSet(command)) {
        const nuv::TShellCommand* found = nuv::FindShellCommand(o.Command);
        if (!found)
            o.Error = QStringLiteral("no command named ") + o.Command;
        else
            o.Error = nuv::CheckCommandArguments(*found, o.Arguments);
    } else if (!o.Arguments.isEmpty()) {
        o.Error = QStringLiteral("unexpected argument: ") + o.Arguments.front();
    }
    return o;
}

// The request that hands a --job or --command to the program running on the folder.
QByteArray HandOverRequest(const TOptions& aOptions) {
    QJsonObject request;
    if (!aOptions.Job.isEmpty()) {
        request.insert(QStringLiteral("job"), aOptions.Job);
    } else {
        request.insert(QStringLiteral("command"), aOptions.Command);
        if (!aOptions.Arguments.isEmpty())
            request.insert(QStringLiteral("argument"), aOptions.Arguments.front());
    }
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// Another process holds the folder's engine: hand the work over, wait for another run of its own, or
// refuse. -1: the lock is this run's now, go on.
int WhenTheFolderIsBusy(const TOptions& aOptions, nuv::TInstanceLock& aLock) {
    using namespace nuv;
    const QString folder = ProgramFolder();
    for (;;) {
        if (aLock.TryAcquire()) return -1;
        if (!aLock.Error().isEmpty()) {
            // A folder where the lock file cannot be made: no one can be told apart; the run goes on.
            std::fprintf(stderr, "nuvsync: cannot use %s (%s); not checking for a running program\n",
                         qPrintable(aLock.Path()), qPrintable(aLock.Error()));
            return -1;
        }
        QString role;
        const pid_t holder = aLock.Holder(&role);
        if (role == QLatin1String(TInstanceLock::kRoleOneShot)) {
            // Another run of its own is short: wait for it.
            std::fprintf(stderr, "nuvsync: waiting for process %d (a run of its own on %s) to end\n",
                         static_cast<int>(holder), qPrintable(folder));
            if (aLock.Acquire()) return -1;
            continue;
        }
        if (aOptions.Once) {
            std::fprintf(
                stderr,
                "nuvsync: the program runs on %s (process %d) and makes its passes itself; --once would "
                "run a second engine on the same database and is refused\n",
                qPrintable(folder), static_cast<int>(holder));
            return kBusyExitCode;
        }
        switch (
            HandOverToRunningProgram(CommandChannelPath(folder), HandOverRequest(aOptions), stdout, stderr)) {
            case THandOver::Done:
                return 0;
            case THandOver::Failed:
                return 1;
            case THandOver::NoProgram:
                break;
        }
        // Held, but nobody answers on the channel: still starting, or a program without one.
        std::fprintf(
            stderr,
            "nuvsync: the program runs on %s (process %d) but does not take commands now; not running a "
            "second engine on the same database\n",
            qPrintable(folder), static_cast<int>(holder));
        return kBusyExitCode;
    }
}

// --once, --job and --command without a program running on the folder: the start-up, one pass, one job or
// one command, then the pools are released.
int RunOneShot(const TOptions& aOptions) {
    using namespace nuv;
    TInstanceLock lock(ProgramFolder(), QString::fromLatin1(TInstanceLock::kRoleOneShot));
    if (const int busy = WhenTheFolderIsBusy(aOptions, lock); busy >= 0) return busy;
    TJob job{};
    if (!aOptions.Job.isEmpty()) JobByName(aOptions.Job, job);
    const TShellCommand* command = aOptions.Command.isEmpty() ? nullptr : FindShellCommand(aOptions.Command);
    if (command && command->RunningOnly) {
        std::fprintf(stderr, "nuvsync: %s only acts on a running program, and none runs on %s\n",
                     command->Name, qPrintable(ProgramFolder()));
        return 2;
    }
    TEngineContext context;
    TEngineScope scope(context);
    if (!ReadStartKeysAndCheckService(context)) return 1;
    TNuvLogger::InitSynLog();
    TEngine engine(context);
    THeadlessFront front(engine);
    if (!engine.CreatePoolsAndIdentify(true) || !engine.CreateMainWindowSteps()) {
        engine.ReleaseQuietly();
        SetUserPrompt(nullptr);
        return engine.ExitCode();
    }
    bool ok = true;
    if (command) {
        if (command->DueJob) {
            // Nothing runs the passes that would find the step due: its job runs now.
            ok = engine.RunJobNow(*command->DueJob);
        } else {
            try {
                command->Run(engine.Jobs(), aOptions.Arguments.value(0));
            } catch (const std::exception& e) {
                engine.HandleAppException(e);
                ok = false;
            }
        }
    } else if (aOptions.Job.isEmpty()) {
        ok = engine.RunOnePass() == 0;
    } else {
        ok = engine.RunJobNow(job);
    }
    engine.ReleaseQuietly();
    SetUserPrompt(nullptr);
    return ok ? 0 : 1;
}

// --check: every setting of the folder, one line each on standard output as it is known, and a summary.
int RunCheck(const TOptions& aOptions) {
    using namespace nuv;
    std::printf("nuvsync --check %s\n", qPrintable(ProgramFolder()));
    std::fflush(stdout);
    const std::vector<TCheckLine> lines = CheckShopFolder(TFolderCheckOptions(), [](const TCheckLine& aLine) {
        std::printf("%s\n", CheckLineText(aLine).toUtf8().constData());
        std::fflush(stdout);
    });
    const auto count = [&](TCheckOutcome aOutcome) {
        return std::count_if(lines.begin(), lines.end(),
                             [aOutcome](const TCheckLine& aLine) { return aLine.Outcome == aOutcome; });
    };
    const int code = CheckExitCode(lines, aOptions.BeforeStart);
    std::printf("%s\n", QStringLiteral("%1 项正常,%2 项失败,%3 项注意,%4 项跳过;退出码 %5")
                            .arg(count(TCheckOutcome::Ok))
                            .arg(count(TCheckOutcome::Failed))
                            .arg(count(TCheckOutcome::Warning))
                            .arg(count(TCheckOutcome::Skipped))
                            .arg(code)
                            .toUtf8()
                            .constData());
    return code;
}

// The folder's engine for the program's whole life. False when another program already runs on it (said on
// standard error and in the log).
bool TakeTheFolder(nuv::TInstanceLock& aLock) {
    using namespace nuv;
    // A copy that the restart question just ended may take a moment to go.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (aLock.TryAcquire()) return true;
        if (!aLock.Error().isEmpty()) {
            LogError(QStringLiteral("无法使用 %1(%2),不检查本店目录是否已有同步引擎")
                         .arg(aLock.Path(), aLock.Error()));
            return true;
        }
        QString role;
        const pid_t holder = aLock.Holder(&role);
        if (role == QLatin1String(TInstanceLock::kRoleOneShot)) {
            LogInfo(QStringLiteral("等待进程 %1 (--once/--job/--command) 结束").arg(holder));
            return aLock.Acquire();
        }
        QThread::msleep(100);
    }
    QString role;
    const QString line = QStringLiteral("本店目录 %1 已有同步服务在运行(进程 %2),本程序退出")
                             .arg(ProgramFolder())
                             .arg(aLock.Holder(&role));
    LogInfo(line);
    std::fprintf(stderr, "nuvsync: %s\n", line.toUtf8().constData());
    return false;
}

// Whatever a slot lets escape reaches the log, and the loop goes on, as the window's exception event does.
template <class TApp>
class TGuardedApp : public TApp {
  public:
    using TApp::TApp;
    bool notify(QObject* aReceiver, QEvent* aEvent) override {
        try {
            return TApp::notify(aReceiver, aEvent);
        } catch (...) {
            nuv::TNuvLogger::LogUnhandled(std::current_exception());
            return false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace nuv;
    TuneHeapForServer();
    TNuvLogger::LogOnTerminate();
    const TOptions options = ParseOptions(argc, argv);
    if (options.Version) {
        std::printf("nuvsync %s\n", NUV_VERSION);
        return 0;
    }
    if (options.Help || !options.Error.isEmpty()) {
        if (!options.Error.isEmpty()) std::fprintf(stderr, "nuvsync: %s\n", qPrintable(options.Error));
        std::fprintf(options.Help ? stdout : stderr, "%s", UsageText().toUtf8().constData());
        return options.Help ? 0 : 2;
    }
    const bool oneShot = options.Once || !options.Job.isEmpty() || !options.Command.isEmpty();
    const bool windowless = options.Headless || oneShot || options.Check;
    // A service manager may stop the program while it starts: from here on that ends it through its exit.
    if (options.Headless) THeadlessFront::CatchTermination();

#ifdef NUV_WITH_GUI
    std::unique_ptr<QCoreApplication> app(
        windowless ? static_cast<QCoreApplication*>(new TGuardedApp<QCoreApplication>(argc, argv))
                   : new TGuardedApp<QApplication>(argc, argv));
#else
    std::unique_ptr<QCoreApplication> app(new TGuardedApp<QCoreApplication>(argc, argv));
    if (!windowless) {
        std::fprintf(stderr, "nuvsync: built without a window; use --headless\n");
        return 2;
    }
#endif
    QCoreApplication::setApplicationName(QStringLiteral("Nuv数据同步服务器"));
    TLoggedHeadlessPrompt headlessPrompt;
    if (windowless) SetUserPrompt(&headlessPrompt);

    if (options.Check) return RunCheck(options);
    if (oneShot) return RunOneShot(options);

#ifdef NUV_WITH_GUI
    std::unique_ptr<TWindowPrompt> prompt;
    if (!windowless) {
        QApplication::setQuitOnLastWindowClosed(false);
        prompt = std::make_unique<TWindowPrompt>();
        SetUserPrompt(prompt.get());
    }
#endif
    if (!CheckSingleInstance(QCoreApplication::applicationFilePath(), getpid())) {
        // The answer goes to the log file too, though this copy ends before its own log set-up.
        TNuvLogger::InitSynLog();
        TNuvLogger::Flush();
        return 0;
    }

    TEngineContext context;
    if (!ReadStartKeysAndCheckService(context)) return 1;
    TNuvLogger::InitSynLog();
    TInstanceLock folderLock(ProgramFolder(), QString::fromLatin1(TInstanceLock::kRoleService));
    if (!TakeTheFolder(folderLock)) {
        TNuvLogger::Flush();
        return 0;
    }

    int exitCode = 0;
    if (windowless) {
        // Headless: the engine runs on the main thread.
        TEngineScope scope(context);
        TEngine engine(context);
        THeadlessFront front(engine);
        front.HandleTermination();
        front.StartStatusLine();
        QObject::connect(&engine, &TEngine::Finished, app.get(), [&](int aCode) {
            exitCode = aCode;
            QCoreApplication::exit(aCode);
        });
        if (engine.Startup() == TStartResult::Stopped) {
            SetUserPrompt(nullptr);
            return engine.ExitCode();
        }
        TCommandChannel channel(engine);
        if (!channel.Listen(CommandChannelPath(ProgramFolder())))
            LogError(QStringLiteral("命令通道无法建立:") + channel.Error());
        app->exec();
        SetUserPrompt(nullptr);
        TNuvLogger::Flush();
        return exitCode;
    }

#ifdef NUV_WITH_GUI
    QThread engineThread;
    engineThread.setObjectName(QStringLiteral("engine"));
    auto engine = std::make_unique<TEngine>(context);
    engine->moveToThread(&engineThread);
    TMainForm form(*engine);
    form.show();
    QObject::connect(
        engine.get(), &TEngine::Finished, app.get(),
        [&](int aCode) {
            exitCode = aCode;
            QCoreApplication::exit(aCode);
        },
        Qt::QueuedConnection);
    engineThread.start();
    TEngine* e = engine.get();
    // Made and freed on the engine thread, where its socket lives.
    TCommandChannel* channel = nullptr;
    QMetaObject::invokeMethod(
        e,
        [e, &context, &channel] {
            TEngineContext::SetCurrent(&context);
            if (e->Startup() != TStartResult::Running) return;
            channel = new TCommandChannel(*e);
            if (!channel->Listen(CommandChannelPath(ProgramFolder())))
                LogError(QStringLiteral("命令通道无法建立:") + channel->Error());
        },
        Qt::QueuedConnection);
    app->exec();
    // The engine comes back to this thread, its own thread ends, then it is freed here.
    QThread* mainThread = QThread::currentThread();
    QMetaObject::invokeMethod(
        e,
        [e, mainThread, &channel] {
            delete channel;
            channel = nullptr;
            TEngineContext::SetCurrent(nullptr);
            e->moveToThread(mainThread);
        },
        Qt::BlockingQueuedConnection);
    engineThread.quit();
    engineThread.wait();
    engine.reset();
    SetUserPrompt(nullptr);
    TNuvLogger::Flush();
#endif
    return exitCode;
}
