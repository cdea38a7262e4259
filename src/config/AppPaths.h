// Where the program keeps its files. Any thread.
#pragma once

#include <QString>

namespace nuv {

// The program folder, with a trailing '/': the folder named by NUVSYNC_HOME when set, else the
// executable's folder. System.ini, "unDataBase.Connection", "dsDataBase.Connection" and "LocalData/" live
// here.
QString ProgramFolder();
// A file inside the program folder.
QString ProgramFile(const QString& aName);
// The executable's file name (without folder).
QString ProgramName();

}  // namespace nuv
