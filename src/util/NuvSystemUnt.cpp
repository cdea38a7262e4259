/*
 * Keeps the program path it was given and routes message boxes to whichever user prompt is
 * installed.
 */
#include "util/NuvSystemUnt.h"

#include "util/UserPrompt.h"

namespace nuv {
TNuvSystem::TNuvSystem(const QString& aAppPath) : FAppPath(aAppPath) {}
void TNuvSystem::CheckDateFormat() {}
void TNuvSystem::SetupWin98() {}
void TNuvSystem::AutoBackupDatabase(int) {}
QString TNuvSystem::VardEncry(const QString& AStr, const QString&) {
    return AStr;
}
QString TNuvSystem::VardDecry(const QString& AStr, const QString&) {
    return AStr;
}
// Returns the mb::Id value of the answer; without a window that is the default button.
int TNuvSystem::AppMessageBox(const QString& aText, const QString& aCaption, int aFlags) {
    return UserPrompt().MessageBox(aText, aCaption, aFlags);
}
}  // namespace nuv
