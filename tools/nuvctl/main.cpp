// nuvctl: the administrator's command line.
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "CtlCommand.h"

namespace nuv::ctl {
namespace {
// A function-local static is built on its first call. Each Cmd*.cpp registrar can therefore push
// its entry during static initialisation, whatever order the files are initialised in.
std::vector<TCtlCommand>& Table() {
    static std::vector<TCtlCommand> table;
    return table;
}
}  // namespace

TCtlRegistrar::TCtlRegistrar(const QString& aName, const QString& aUsage, TCtlRun aRun) {
    // Entries follow static-initialisation order, which C++ leaves unspecified across files. For
    // that reason Usage sorts a copy by name.
    Table().push_back({aName, aUsage, std::move(aRun)});
}

const std::vector<TCtlCommand>& Commands() {
    return Table();
}

void Out(const QString& aLine) {
    std::fputs(aLine.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

void Err(const QString& aLine) {
    std::fputs(aLine.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

QString TakeOption(QStringList& aArgs, const QString& aName, const QString& aDefault) {
    // Only the first occurrence is taken, so a repeated option stays in aArgs and trips the
    // callers' leftover checks. An option given as the last word has no value: the default is
    // returned and the name stays in aArgs.
    const int i = static_cast<int>(aArgs.indexOf(aName));
    if (i < 0 || i + 1 >= aArgs.size()) return aDefault;
    const QString value = aArgs.at(i + 1);
    aArgs.remove(i, 2);
    return value;
}

bool TakeFlag(QStringList& aArgs, const QString& aName) {
    // removeAll drops every copy, so a flag given twice counts once and leaves nothing behind.
    return aArgs.removeAll(aName) > 0;
}

namespace {
void Usage() {
    Err(QStringLiteral("usage: nuvctl COMMAND [ARGS...]"));
    std::vector<TCtlCommand> sorted = Commands();
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    for (const auto& c : sorted) Err(QStringLiteral("  ") + c.Usage);
}

const TCtlRegistrar kVersion(QStringLiteral("version"),
                             QStringLiteral("version                 print the version"),
                             [](const QStringList&) {
                                 Out(QStringLiteral(NUV_VERSION));
                                 return 0;
                             });
}  // namespace
}  // namespace nuv::ctl

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    using namespace nuv::ctl;
    if (args.isEmpty() || args.front() == QStringLiteral("help") ||
        args.front() == QStringLiteral("--help")) {
        Usage();
        // A bare "nuvctl" is a usage error (status 2); an explicit help request succeeds (status
        // 0).
        return args.isEmpty() ? 2 : 0;
    }
    const QString name = args.takeFirst();
    for (const auto& c : Commands())
        if (c.Name == name) return c.Run(args);
    Err(QStringLiteral("nuvctl: unknown command '%1'").arg(name));
    Usage();
    return 2;
}
