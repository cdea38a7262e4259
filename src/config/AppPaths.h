// Where the program keeps its files. Any thread.
#pragma once

#include <QString>

namespace nuv {

// The program folder, with a trailing '/': the calling thread's own (SetThreadProgramFolder) when set, else
// the folder named by NUVSYNC_HOME when set, else the executable's folder. System.ini,
// "unDataBase.Connection", "dsDataBase.Connection" and "LocalData/" live here.
QString ProgramFolder();
// The program folder of the shop the calling thread works for, when one process plays several shops (each
// with a folder of its own); empty: the process's. Set through the engine context's scope.
void SetThreadProgramFolder(const QString& aFolder);
QString ThreadProgramFolder();
// A file inside the program folder.
QString ProgramFile(const QString& aName);
// The executable's file name (without folder).
QString ProgramName();

}  // namespace nuv
