// The manual commands of the window by name, for the command line ("nuvsync --command NAME [ARG]") and the
// command channel of a running program: what each does in the engine, and what a run of its own (no
// program running for the folder) does instead. Any thread (the table is constant); the commands run on
// the engine thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "shell/SchedulerUnt.h"

namespace nuv {

class TShellJobs;

struct TShellCommand {
    const char* Name;
    // The window's item or button that it stands for.
    const char* Caption;
    // The argument's name in the help ("DATE", "MONTH", "TABLE"); nullptr: none.
    const char* Argument;
    // Whether the argument may be left out (an empty date).
    bool ArgumentOptional;
    // Runs the command in the engine as the window's item does (aArgument: empty when none).
    std::function<void(TShellJobs& aJobs, const QString& aArgument)> Run;
    // A command that only makes a timed step due in a running program: a run of its own runs the step's
    // job at once instead. Empty: the command itself runs.
    std::optional<TJob> DueJob;
    // Only a running program can do it (the pause lasts until the next pass; the exit is the program's).
    bool RunningOnly;
};

// Every command, in the order of the help.
const std::vector<TShellCommand>& ShellCommands();
// The command of that name (compared case-insensitively), or nullptr.
const TShellCommand* FindShellCommand(const QString& aName);
// Checks a command line's argument list: empty when it fits, else the error's text.
QString CheckCommandArguments(const TShellCommand& aCommand, const QStringList& aArguments);
// The lines of the help that list the commands.
QString ShellCommandsHelp();

}  // namespace nuv
