// The command table of nuvctl. Every Cmd*.cpp registers its first word with a static TCtlRegistrar.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace nuv::ctl {

// Runs one command with the words after its name; returns the exit status.
using TCtlRun = std::function<int(const QStringList& aArgs)>;

struct TCtlCommand {
    QString Name;
    QString Usage;  // one or more lines shown by "nuvctl help"
    TCtlRun Run;
};

class TCtlRegistrar {
  public:
    TCtlRegistrar(const QString& aName, const QString& aUsage, TCtlRun aRun);
};

const std::vector<TCtlCommand>& Commands();

// Output helpers: UTF-8 lines on stdout / stderr.
void Out(const QString& aLine);
void Err(const QString& aLine);

// "--name value" options: returns the value and removes both words from aArgs; aDefault when absent.
QString TakeOption(QStringList& aArgs, const QString& aName, const QString& aDefault = {});
// "--flag" without value: true when present (and removed).
bool TakeFlag(QStringList& aArgs, const QString& aName);

}  // namespace nuv::ctl
