// Process helpers of the shop program over /proc: the image path of a process, another instance started
// from the same executable, whether a program runs, ending processes by name, starting a program. Any
// thread; they never raise.
#pragma once

#include <QString>

#include <sys/types.h>

namespace nuv {

// The full path of the process's executable; empty when it cannot be read (gone, no rights).
QString GetProcessImagePath(pid_t aPid);
// The first process other than aPid whose executable is aExePath (compared case-insensitively): its id is
// written to aPid and true returned. A copy started from another folder does not count.
bool FindOtherInstance(const QString& aExePath, pid_t& aPid);
// The program folder another copy of the shop program works in, with a trailing '/': its "--home" argument,
// else its NUVSYNC_HOME, else its executable's folder. Empty when the process cannot be read.
QString ProcessProgramFolder(pid_t aPid);
// FindOtherInstance counting only copies that work in aProgramFolder: several shops on one computer run
// the same executable, each with its own program folder.
bool FindOtherInstanceFor(const QString& aExePath, const QString& aProgramFolder, pid_t& aPid);
// Whether any process runs aExePath (case-insensitive).
bool IsExeRunning(const QString& aExePath);
// Ends (SIGKILL, as a forced termination) every process whose executable's file name is aFileName,
// case-insensitively; the result of the last one, false when none matched. The own process is spared.
bool KillProcessesByName(const QString& aFileName);
// Ends one process at once; true when the signal was delivered.
bool KillProcess(pid_t aPid);
// Starts a program detached, without parameters, in its own folder; true when it started.
bool StartExecutable(const QString& aExePath);

}  // namespace nuv
