// The window after a short real run: the shop program's engine with its real rules against an in-process
// headquarters, two scheduler passes, both panes filled, then a backlog of waiting checkouts. Checks what a
// person would look for, and writes the picture when NUV_SCREENSHOT_DIR names a folder.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "HqFixture.h"
#include "shell/BacklogTextUnt.h"
#include "shell/EngineUnt.h"
#include "shell/LogPaneUnt.h"
#include "shell/MainFrm.h"

namespace nuv::test {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_shell_screenshot";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

TEST(WindowScreenshot, BothPanesAfterAShortRun) {
    App();
    THqFixture fixture(db::TDriverKind::SQLite);
    fixture.HqExec("insert into T_SHOP (F_ID, F_NAME) values ('S01', '一号店')");
    fixture.HqExec("insert into T_COMPUTERLIST (F_INSTALLATIONID, F_SHOPID) values (:id, 'S01')",
                   {{"id", QString::fromLatin1(THqFixture::kInstallationId)}});
    fixture.Shop().Exec(
        "insert into T_AUTOID (F_ID, F_TYPE, F_VALUE, F_SHOPID) values ('T_MEMBERBYTIME', 1, 42, 'S01')");

    TEngine engine(Engine());
    TMainForm form(engine);
    form.show();
    ASSERT_TRUE(engine.CreatePoolsAndIdentify(false));
    EXPECT_EQ(Engine().CurrentShopID(), "S01");
    ASSERT_TRUE(engine.CreateMainWindowSteps());
    engine.ViewLog(QStringLiteral("同步服务器启动"));
    engine.RunOnePass();
    QCoreApplication::processEvents();
    engine.RunOnePass();
    QCoreApplication::processEvents();

    EXPECT_EQ(form.StatusPanel(1), "连接DS服务器");
    EXPECT_EQ(form.StatusPanel(3), " S01 一号店");
    EXPECT_EQ(form.StatusPanel(kBacklogPanel), "结账单已全部上传");
    // A backlog as after a morning without headquarters: the cashiers went on, the oldest 3 hours ago.
    fixture.Shop().StartTransaction();
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 1234; ++i) {
        fixture.Shop().Exec(
            "insert into T_CHECKOUT (F_ID, F_SHOPID, F_DATETIME, F_ISDATAUPLOAD) values (:id, 'S01', :at, 0)",
            {{"id", QStringLiteral("W%1").arg(i, 5, 10, QLatin1Char('0'))},
             {"at", now.addSecs(-3 * 3600 - 600 + i * 8).toString("yyyy-MM-dd HH:mm:ss")}});
    }
    fixture.Shop().Commit();
    engine.Jobs().ShowBacklog(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.StatusPanel(kBacklogPanel), "1,234 笔结账单待上传,最早的已等 3 小时");
    EXPECT_TRUE(form.windowTitle().contains("版本:")) << form.windowTitle().toStdString();
    EXPECT_GT(form.mmoInfo()->Lines().size(), 5);
    EXPECT_GT(form.mmoAccounts()->Lines().size(), 5);
    // The counter exchange ran for real: headquarters knows the shop's counter.
    EXPECT_EQ(fixture.HqValue("select F_VALUE from T_AUTOID where F_SHOPID = 'S01'").toInt(), 42);

    auto* tabs = form.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(0);
    const QPixmap info = form.grab();
    tabs->setCurrentIndex(1);
    const QPixmap accounts = form.grab();
    form.popMain()->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    const QPixmap menu = form.popMain()->grab();
    form.popMain()->hide();
    const QPixmap tray = form.TrayIcon()->icon().pixmap(32, 32);
    ASSERT_FALSE(info.isNull());

    const int gap = 8;
    QImage sheet(info.width() + gap + std::max(menu.width(), 32), info.height() * 2 + gap,
                 QImage::Format_RGB32);
    sheet.fill(Qt::lightGray);
    {
        QPainter painter(&sheet);
        painter.drawPixmap(0, 0, info);
        painter.drawPixmap(0, info.height() + gap, accounts);
        painter.drawPixmap(info.width() + gap, 0, tray);
        painter.drawPixmap(info.width() + gap, 40, menu);
    }
    const QString folder = qEnvironmentVariable("NUV_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        EXPECT_TRUE(sheet.save(folder + QStringLiteral("/nuvsync-window.png")));
    }
    engine.ReleaseQuietly();
}

}  // namespace
}  // namespace nuv::test
