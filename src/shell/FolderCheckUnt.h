// nuvsync --check: every setting of a shop folder that the program will use, checked in turn and told in
// one line each: the files, the enciphered values, the database with the shop's tables and its write
// access, headquarters' address, whether it answers and accepts this computer, the two clocks, the folders
// the program writes. It changes nothing in the folder and may run beside the program. Main thread, with
// no engine of its own running.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace nuv {

enum class TCheckOutcome { Ok, Warning, Failed, Skipped };

struct TCheckLine {
    QString Name;
    TCheckOutcome Outcome = TCheckOutcome::Ok;
    // What was found, or what is wrong (the file, key, value, host, port, cause).
    QString Text;
    // What to change, for a failure.
    QString Fix;
    // A setting the program's own start-up stops for (exit 78): the program cannot run until someone
    // changes it.
    bool StopsStart = false;
};

struct TFolderCheckOptions {
    // How long headquarters may take to take a connection and to open a session.
    int ServerTimeoutMs = 5000;
    // The most the computer's clock may be off headquarters' before the check fails.
    int ClockToleranceSeconds = 60;
};

// Runs every check of the program folder (NUVSYNC_HOME), handing each line to aLine as soon as it is
// known (a slow headquarters shows what was checked before it). Never raises.
std::vector<TCheckLine> CheckShopFolder(const TFolderCheckOptions& aOptions,
                                        const std::function<void(const TCheckLine&)>& aLine);

// "ok   Name: text", "失败 Name: text。改正:fix", "注意 ...", "跳过 ...".
QString CheckLineText(const TCheckLine& aLine);

// 0 when nothing failed; 78 when a setting that stops the program's start-up is wrong; 1 for any other
// failure. aBeforeStart (the service's check before each start): only the first two, as a headquarters
// that cannot be reached for a while, its clock or a backup folder must not keep a shop from starting.
int CheckExitCode(const std::vector<TCheckLine>& aLines, bool aBeforeStart);

}  // namespace nuv
