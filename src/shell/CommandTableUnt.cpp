/*
 * Holds the fixed table of shell commands and the helpers that look up, check and list them.
 * ShellCommands builds the table once, binding each entry's Run to a TShellJobs method through
 * Plain or WithArgument. FindShellCommand, CheckCommandArguments and ShellCommandsHelp all read
 * that one table, so an entry added there is found, checked and listed with it.
 */
#include "shell/CommandTableUnt.h"

#include "shell/ShellJobsUnt.h"

namespace nuv {
namespace {

using TRun = std::function<void(TShellJobs&, const QString&)>;

// A command without an argument, bound to a method of the jobs.
TRun Plain(void (TShellJobs::*aMethod)()) {
    // The argument is ignored; CheckCommandArguments keeps one from reaching a command that has no
    // Argument name.
    return [aMethod](TShellJobs& aJobs, const QString&) { (aJobs.*aMethod)(); };
}

// A command whose argument the method takes.
TRun WithArgument(void (TShellJobs::*aMethod)(const QString&)) {
    return [aMethod](TShellJobs& aJobs, const QString& aArgument) { (aJobs.*aMethod)(aArgument); };
}

}  // namespace

const std::vector<TShellCommand>& ShellCommands() {
    // A function-local static: C++ builds it once, on first use, even when several threads call at
    // the same time, and the returned reference stays valid for the program's life. Each entry's
    // fields follow TShellCommand: name, caption, argument name, whether it is optional, Run, due
    // job, running-only.
    static const std::vector<TShellCommand> commands{
        {"ReloadSettings", "更新基础表信息", nullptr, false, Plain(&TShellJobs::ReloadSettings), {}, false},
        {"UpdateBaseTablesNow", "立即更新 / 立即同步基础信息", nullptr, false,
         Plain(&TShellJobs::UpdateBaseTablesNow), TJob::SynBaseTables, false},
        {"TogglePause", "暂停", nullptr, false, Plain(&TShellJobs::TogglePause), {}, true},
        {"SaveBusinessNow", "立即备份营业数据", nullptr, false, Plain(&TShellJobs::SaveBusinessNow),
         TJob::TickBusinessBackup, false},
        {"SaveNotBusinessNow",
         "立即备份非营业数据",
         nullptr,
         false,
         Plain(&TShellJobs::TickNotBusinessBackup),
         {},
         false},
        {"UploadMoneyLogNow", "立即上传余额日志", nullptr, false, Plain(&TShellJobs::UploadMoneyLogNow),
         TJob::UploadMoneyLog, false},
        {"UploadUpdateLog",
         "立即上传操作日志",
         nullptr,
         false,
         Plain(&TShellJobs::UploadUpdateLog),
         {},
         false},
        {"DownloadReminders",
         "立即同步提醒信息",
         nullptr,
         false,
         Plain(&TShellJobs::DownloadReminders),
         {},
         false},
        {"DownloadDispose", "下载排班表", nullptr, false, Plain(&TShellJobs::DownloadDispose), {}, false},
        {"UploadDisposeNow", "上传排班表", nullptr, false, Plain(&TShellJobs::UploadDisposeNow),
         TJob::UploadDispose, false},
        {"UploadBusinessData",
         "上传营业数据",
         nullptr,
         false,
         Plain(&TShellJobs::UploadBusinessData),
         {},
         false},
        {"DownloadBusinessData",
         "下载营业数据",
         nullptr,
         false,
         Plain(&TShellJobs::DownloadBusinessData),
         {},
         false},
        {"UploadQueueData", "上传排钟信息", nullptr, false, Plain(&TShellJobs::UploadQueueData), {}, false},
        {"DownloadQueueData",
         "下载排钟信息",
         nullptr,
         false,
         Plain(&TShellJobs::DownloadQueueData),
         {},
         false},
        {"ForcedCheckoutUpload",
         "强制上传结账单日期 (yyyy-MM-dd, 可省略)",
         "DATE",
         true,
         WithArgument(&TShellJobs::ForcedCheckoutUpload),
         {},
         false},
        {"ForcedFreeTeaUpload",
         "强制上传免费茶水月份 (yyyy-MM)",
         "MONTH",
         false,
         WithArgument(&TShellJobs::ForcedFreeTeaUpload),
         {},
         false},
        {"ForcedBaseTableSync",
         "强制同步基础表 (表名, 或 用户 / 卡类型)",
         "TABLE",
         false,
         WithArgument(&TShellJobs::ForcedBaseTableSync),
         {},
         false},
        {"SynStartByUpdate",
         "基础表同步, 空库时下载营业数据 (首次启动的恢复步骤)",
         nullptr,
         false,
         Plain(&TShellJobs::SynStartByUpdate),
         {},
         false},
        {"Exit", "退出", nullptr, false, {}, {}, true},
    };
    return commands;
}

const TShellCommand* FindShellCommand(const QString& aName) {
    // A linear scan in table order; the first case-insensitive match wins, and an empty name
    // matches nothing because no entry's name is empty.
    for (const TShellCommand& command : ShellCommands())
        if (aName.compare(QLatin1String(command.Name), Qt::CaseInsensitive) == 0) return &command;
    return nullptr;
}

QString CheckCommandArguments(const TShellCommand& aCommand, const QStringList& aArguments) {
    const QString name = QLatin1String(aCommand.Name);
    // A command without an argument name accepts only an empty list.
    if (!aCommand.Argument) {
        if (!aArguments.isEmpty()) return QStringLiteral("%1 takes no argument").arg(name);
        return {};
    }
    // More than one argument is refused, even when the argument is optional.
    if (aArguments.size() > 1)
        return QStringLiteral("%1 takes one argument, %2").arg(name, aCommand.Argument);
    // An optional argument may be left out: ForcedCheckoutUpload with an empty list passes here.
    if (aArguments.isEmpty() && !aCommand.ArgumentOptional)
        return QStringLiteral("%1 needs its argument %2").arg(name, aCommand.Argument);
    return {};
}

QString ShellCommandsHelp() {
    QString text;
    for (const TShellCommand& command : ShellCommands()) {
        QString head = QLatin1String(command.Name);
        // Optional arguments are shown in brackets, as "ForcedCheckoutUpload [DATE]"; required
        // ones bare, as "ForcedFreeTeaUpload MONTH".
        if (command.Argument)
            head += command.ArgumentOptional ? QStringLiteral(" [%1]").arg(command.Argument)
                                             : QStringLiteral(" %1").arg(command.Argument);
        // The head is padded to 30 characters so the captions line up; leftJustified does not cut
        // a longer head, which pushes its caption right. Running-only commands get a note
        // appended.
        text += QStringLiteral("  %1  %2%3\n")
                    .arg(head.leftJustified(30), QString::fromUtf8(command.Caption),
                         command.RunningOnly ? QStringLiteral(" (只对运行中的同步服务)") : QString());
    }
    return text;
}

}  // namespace nuv
