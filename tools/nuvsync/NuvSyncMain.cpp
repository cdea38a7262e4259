// nuvsync: the shop's synchronization program. With a window (tray) by default; "--headless" runs the
// same engine with both logs on standard output; "--once" runs one scheduler pass and "--job NAME" one
// job, each after the start-up, and exit with 0 when nothing raised; "--home DIR" names the program folder.
#include <QApplication>
#include <QCoreApplication>
#include <QThread>

#include <unistd.h>
#include <cstdio>
#include <memory>

#include "config/AppPaths.h"
#include "data/EngineContextUnt.h"
#include "shell/EngineUnt.h"
#include "shell/HeadlessFrontUnt.h"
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
    QString Job;
    bool Help = false;
    QString Error;
};

TOptions ParseOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--headless"))
            o.Headless = true;
        else if (arg == QLatin1String("--once"))
            o.Once = true;
        else if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            o.Help = true;
        else if ((arg == QLatin1String("--job") || arg == QLatin1String("--home")) && i + 1 < argc) {
            const QString value = QString::fromLocal8Bit(argv[++i]);
            if (arg == QLatin1String("--job"))
                o.Job = value;
            else
                qputenv("NUVSYNC_HOME", value.toLocal8Bit());
        } else
            o.Error = QStringLiteral("unknown option: ") + arg;
    }
    return o;
}

// --once and --job: the start-up, one pass or one job, then the pools are released.
int RunOneShot(const TOptions& aOptions) {
    using namespace nuv;
    TJob job{};
    if (!aOptions.Job.isEmpty() && !JobByName(aOptions.Job, job)) {
        std::fprintf(stderr, "nuvsync: no job named %s\n", qPrintable(aOptions.Job));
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
        return 1;
    }
    bool ok = true;
    if (aOptions.Job.isEmpty())
        ok = engine.RunOnePass() == 0;
    else
        ok = engine.RunJobNow(job);
    engine.ReleaseQuietly();
    SetUserPrompt(nullptr);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nuv;
    TuneHeapForServer();
    const TOptions options = ParseOptions(argc, argv);
    if (options.Help || !options.Error.isEmpty()) {
        if (!options.Error.isEmpty()) std::fprintf(stderr, "nuvsync: %s\n", qPrintable(options.Error));
        std::fprintf(stderr, "usage: nuvsync [--headless] [--once | --job NAME] [--home DIR]\n");
        return options.Help ? 0 : 2;
    }
    const bool windowless = options.Headless || options.Once || !options.Job.isEmpty();
    // A service manager may stop the program while it starts: from here on that ends it through its exit.
    if (options.Headless) THeadlessFront::CatchTermination();

#ifdef NUV_WITH_GUI
    std::unique_ptr<QCoreApplication> app(windowless ? new QCoreApplication(argc, argv)
                                                     : new QApplication(argc, argv));
#else
    std::unique_ptr<QCoreApplication> app(new QCoreApplication(argc, argv));
    if (!windowless) {
        std::fprintf(stderr, "nuvsync: built without a window; use --headless\n");
        return 2;
    }
#endif
    QCoreApplication::setApplicationName(QStringLiteral("Nuv数据同步服务器"));
    TLoggedHeadlessPrompt headlessPrompt;
    if (windowless) SetUserPrompt(&headlessPrompt);

    if (options.Once || !options.Job.isEmpty()) return RunOneShot(options);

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

    int exitCode = 0;
    if (windowless) {
        // Headless: the engine runs on the main thread.
        TEngineScope scope(context);
        TEngine engine(context);
        THeadlessFront front(engine);
        front.HandleTermination();
        QObject::connect(&engine, &TEngine::Finished, app.get(), [&](int aCode) {
            exitCode = aCode;
            QCoreApplication::exit(aCode);
        });
        if (engine.Startup() == TStartResult::Stopped) {
            SetUserPrompt(nullptr);
            return 1;
        }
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
    QMetaObject::invokeMethod(
        e,
        [e, &context] {
            TEngineContext::SetCurrent(&context);
            e->Startup();
        },
        Qt::QueuedConnection);
    app->exec();
    // The engine comes back to this thread, its own thread ends, then it is freed here.
    QThread* mainThread = QThread::currentThread();
    QMetaObject::invokeMethod(
        e,
        [e, mainThread] {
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
