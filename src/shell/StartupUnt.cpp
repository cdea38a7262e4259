/*
 * Runs the first start-up checks. CheckSingleInstance looks for another running copy of the same
 * executable for this program folder and, after a yes/no question, ends that copy.
 * ReadStartKeysAndCheckService reads the database keys of the settings, starts a stopped or paused
 * database service, and fixes the synchronization flags of the engine context.
 */
#include "shell/StartupUnt.h"

#include "config/AppPaths.h"
#include "config/AppSettingsUnt.h"
#include "data/EngineContextUnt.h"
#include "shell/ProcessUnt.h"
#include "shell/ServicesControlUnt.h"
#include "util/NuvLoggerUnt.h"
#include "util/UserPrompt.h"

namespace nuv {

bool CheckSingleInstance(const QString& aExePath, pid_t aOwnPid) {
    // other starts as this copy's own pid and is replaced only when FindOtherInstanceFor finds a
    // copy. A false from the search means there is no other copy, and start-up goes on.
    pid_t other = aOwnPid;
    if (!FindOtherInstanceFor(aExePath, ProgramFolder(), other)) return true;
    const int answer = UserPrompt().MessageBox(
        QStringLiteral(
            "已存在一个运行中的 Nuv数据同步服务器 实例,需要重启该实例吗?\r\n\r\n是:重启  否:关闭当前"),
        QStringLiteral("Nuv软件提示"), mb::YesNo | mb::IconError | mb::DefButton2);
    // DefButton2 makes No the default. Any answer but IdYes returns false, and this copy ends
    // instead of the running one.
    if (answer != mb::IdYes) return false;
    KillProcess(other);
    return true;
}

bool ReadStartKeysAndCheckService(TEngineContext& aContext) {
    const TAppSettings settings;
    const bool checkService = settings.IsCheckDBServices();
    const QString serviceName = settings.DBServicesName();
    aContext.DSKeepConnection = settings.IsDSKeepConnection();
    if (checkService) {
        const QString status = TServicesControl::QueryServiceStatu(serviceName);
        if (status == svc::NotInstalled) {
            UserPrompt().MessageBox(
                QStringLiteral("MSSQLSERVER服务没有安装,请安装Microsoft SQL Server 2008 R2之后再运行程序"),
                QStringLiteral("Nuv软件提示"), mb::OK | mb::IconInformation);
            return false;
        }
        // A service in any other state, such as one already running, is left as it is, and the
        // result of the start is not checked.
        if (status == svc::Stopped || status == svc::Paused) TServicesControl::StartServices(serviceName);
    }
    // SetSynchronizationStartupFlags may overwrite DSKeepConnection, so the value read from the
    // settings is kept and put back after it.
    const bool keep = aContext.DSKeepConnection;
    aContext.SetSynchronizationStartupFlags();
    aContext.DSKeepConnection = keep;
    return true;
}

}  // namespace nuv
