/*
 * Builds the shop program's window and wires it to the engine in both directions. Engine signals
 * (log lines, status text, pause state, caption, finish) update the panes, status labels, stop
 * item and tray. Menu items and buttons post TShellJobs member functions to the engine through
 * Post. The quick strip and update panel are built before the layout takes them, and the panes
 * before BuildMenus hangs menus on them. Every close goes through closeEvent, which hides the
 * window, asks the user, or lets the engine end, according to IsClose, FExitRequested and
 * FFinished.
 */
#include "shell/MainFrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/EngineUnt.h"
#include "shell/LogPaneUnt.h"
#include "util/DateFormatUnt.h"
#include "util/UserPrompt.h"

namespace nuv {
namespace {

// Draws the icon at run time: a transparent 32×32 pixmap holding an antialiased filled circle
// inset by one pixel, with a bold white letter centred in it.
QIcon TrayIconImage() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1e, 0x6f, 0xbf));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 30, 30);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("N"));
    return QIcon(pixmap);
}

}  // namespace

TMainForm::TMainForm(TEngine& aEngine, QWidget* aParent) : QMainWindow(aParent), FEngine(aEngine) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Nuv数据同步服务器"));
    resize(869, 500);
    // This runs after resize, so the 869×500 frame is what gets centred; with no primary screen
    // the window keeps its default place.
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    // Both builders create FQuick and FUpdateCheckOut, which the next two lines add to the layout,
    // so they must run first.
    BuildQuickStrip(central);
    BuildUpdatePanel(central);
    layout->addWidget(FQuick, 0, Qt::AlignRight);
    layout->addWidget(FUpdateCheckOut, 0, Qt::AlignRight);
    FTabs = new QTabWidget(central);
    FInfo = new TLogPane(FTabs);
    FInfo->setObjectName(QStringLiteral("mmoInfo"));
    FAccounts = new TLogPane(FTabs);
    FAccounts->setObjectName(QStringLiteral("mmoAccounts"));
    FTabs->addTab(FInfo, QStringLiteral("基础信息"));
    FTabs->addTab(FAccounts, QStringLiteral("结账信息"));
    layout->addWidget(FTabs, 1);
    setCentralWidget(central);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("sbBotton"));
    // The vendor's panel (2) gives its room to the backlog's, which sizes to its text.
    const int widths[kStatusPanels] = {155, 100, 0, 50, 0};
    // All the labels are created before any is placed, so the order in the bar can differ from the
    // index order.
    for (int i = 0; i < kStatusPanels; ++i) {
        FPanels[i] = new QLabel(bar);
        FPanels[i]->setObjectName(QStringLiteral("sbBottonPanel%1").arg(i));
        FPanels[i]->setMinimumWidth(widths[i]);
        FPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    // The backlog stands beside the connection state: the two things the shop's staff look for.
    for (const int i : {0, 1, kBacklogPanel, 2, 3}) bar->addWidget(FPanels[i], i == 3 ? 1 : 0);
    // The vendor text goes on index 2, wherever that label stands in the bar.
    FPanels[2]->setText(QStringLiteral("Nuv软件 门店数据同步"));
    setStatusBar(bar);

    // BuildMenus needs FInfo and FAccounts, since it hangs the info menu on both panes. It must
    // also run before the tray is built, which takes FPopMain as its context menu.
    BuildMenus();

    // Alt+F12 shows the button strip, Alt+F11 hides it.
    auto* show = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F12), this);
    // FQuick starts hidden, so this shortcut is what reveals the button strip.
    connect(show, &QShortcut::activated, this, [this] { FQuick->show(); });
    auto* hide = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F11), this);
    connect(hide, &QShortcut::activated, this, [this] { FQuick->hide(); });

    FTray = new QSystemTrayIcon(TrayIconImage(), this);
    FTray->setObjectName(QStringLiteral("TrayIcon"));
    // The tray carries FPopMain, so the window can be shown again and the program exited even
    // while the window is hidden.
    FTray->setContextMenu(FPopMain);
    FTray->setToolTip(windowTitle());
    connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason aReason) {
        // A single click does nothing; a double click brings the window back and stops the hide
        // timer.
        if (aReason == QSystemTrayIcon::DoubleClick) ShowMain();
    });
    FTray->show();
    setWindowIcon(FTray->icon());

    // Shown for six seconds, then only through the tray.
    FHideTimer = new QTimer(this);
    FHideTimer->setObjectName(QStringLiteral("Timer1"));
    FHideTimer->setSingleShot(true);
    FHideTimer->setInterval(6000);
    // The timer is connected to hide rather than close, so its timeout never reaches closeEvent's
    // exit path.
    connect(FHideTimer, &QTimer::timeout, this, &QWidget::hide);
    FHideTimer->start();

    // Each connection has this as its context, so a signal emitted on the engine's thread runs its
    // lambda on the GUI thread.
    connect(&FEngine, &TEngine::InfoLine, this, [this](const QString& aLine) { FInfo->AppendLine(aLine); });
    connect(&FEngine, &TEngine::AccountsLine, this,
            [this](const QString& aLine) { FAccounts->AppendLine(aLine); });
    connect(&FEngine, &TEngine::StatusText, this, [this](int aPanel, const QString& aText) {
        // Panel numbers from the engine that are out of range are dropped.
        if (aPanel >= 0 && aPanel < kStatusPanels) FPanels[aPanel]->setText(aText);
    });
    // The engine's reported state sets the stop item's check; the item's own click handler in
    // BuildMenus undoes Qt's toggle.
    connect(&FEngine, &TEngine::PausedChanged, this, [this](bool aPaused) { FStop->setChecked(aPaused); });
    connect(&FEngine, &TEngine::CaptionChanged, this, [this](const QString& aCaption) {
        setWindowTitle(aCaption);
        FTray->setToolTip(aCaption);
    });
    connect(&FEngine, &TEngine::Finished, this, [this](int) {
        // This is set before the queued close, so closeEvent sees it and accepts.
        FFinished = true;
        // Not from inside a close request that is still being answered.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
}

TMainForm::~TMainForm() = default;

QString TMainForm::StatusPanel(int aPanel) const {
    // Out-of-range panels read as an empty string.
    return aPanel >= 0 && aPanel < kStatusPanels ? FPanels[aPanel]->text() : QString();
}

QAction* TMainForm::AddAction(QMenu* aMenu, const char* aName, const QString& aCaption) {
    QAction* action = aMenu->addAction(aCaption);
    action->setObjectName(QString::fromLatin1(aName));
    return action;
}

QPushButton* TMainForm::AddButton(QWidget* aParent, const char* aName, const QString& aCaption) {
    auto* button = new QPushButton(aCaption, aParent);
    button->setObjectName(QString::fromLatin1(aName));
    return button;
}

void TMainForm::BuildMenus() {
    TEngine* engine = &FEngine;
    // post turns a TShellJobs member function into a slot. Each click hands the engine a new job
    // that calls that member on the TShellJobs the engine passes in.
    const auto post = [engine](void (TShellJobs::*aCommand)()) {
        return [engine, aCommand] { engine->Post([aCommand](TShellJobs& aJobs) { (aJobs.*aCommand)(); }); };
    };

    FPopMain = new QMenu(this);
    FPopMain->setObjectName(QStringLiteral("popMain"));
    connect(AddAction(FPopMain, "popViewMain", QStringLiteral("显示主界面(&V)")), &QAction::triggered, this,
            &TMainForm::ShowMain);
    connect(AddAction(FPopMain, "popBaseTable", QStringLiteral("更新基础表信息")), &QAction::triggered, this,
            post(&TShellJobs::ReloadSettings));
    connect(AddAction(FPopMain, "popClose", QStringLiteral("退出(&C)")), &QAction::triggered, this,
            &TMainForm::ExitCommand);

    FPmInfo = new QMenu(this);
    FPmInfo->setObjectName(QStringLiteral("pmInfo"));
    connect(AddAction(FPmInfo, "mniUpdate", QStringLiteral("立即更新")), &QAction::triggered, this,
            post(&TShellJobs::UpdateBaseTablesNow));
    // FStop is kept as a member so the PausedChanged handler can set its check.
    FStop = AddAction(FPmInfo, "mniStop", QStringLiteral("暂停"));
    FStop->setCheckable(true);
    connect(FStop, &QAction::triggered, this, [this, post](bool) {
        // The engine owns the pause and reports the check back.
        FStop->setChecked(!FStop->isChecked());
        // post(...) builds the slot, and the trailing () calls it at once, posting TogglePause.
        post (&TShellJobs::TogglePause)();
    });
    connect(AddAction(FPmInfo, "mmiBaseTable", QStringLiteral("立即同步基础信息")), &QAction::triggered, this,
            post(&TShellJobs::UpdateBaseTablesNow));
    connect(AddAction(FPmInfo, "pmmiSaveBusiness", QStringLiteral("立即备份营业数据")), &QAction::triggered,
            this, post(&TShellJobs::SaveBusinessNow));
    connect(AddAction(FPmInfo, "pmmiSaveNotBusiness", QStringLiteral("立即备份非营业数据")),
            &QAction::triggered, this, post(&TShellJobs::TickNotBusinessBackup));
    connect(AddAction(FPmInfo, "pmmiUploadMoneyLog", QStringLiteral("立即上传余额日志")), &QAction::triggered,
            this, post(&TShellJobs::UploadMoneyLogNow));
    connect(AddAction(FPmInfo, "pmmiUploadLog", QStringLiteral("立即上传操作日志")), &QAction::triggered,
            this, post(&TShellJobs::UploadUpdateLog));
    connect(AddAction(FPmInfo, "mmiSynAwoke", QStringLiteral("立即同步提醒信息")), &QAction::triggered, this,
            post(&TShellJobs::DownloadReminders));
    FPmInfo->addSeparator();
    connect(AddAction(FPmInfo, "pmiDownloadDispose", QStringLiteral("下载排班表")), &QAction::triggered, this,
            post(&TShellJobs::DownloadDispose));
    connect(AddAction(FPmInfo, "pmiUploadDispose", QStringLiteral("上传排班表")), &QAction::triggered, this,
            post(&TShellJobs::UploadDisposeNow));
    FPmInfo->addSeparator();
    connect(AddAction(FPmInfo, "mniExit", QStringLiteral("退出")), &QAction::triggered, this,
            &TMainForm::ExitCommand);

    // Both log panes share the single pmInfo menu. It pops up at the click point, mapped from the
    // pane's viewport to screen coordinates.
    for (TLogPane* pane : {FInfo, FAccounts}) {
        pane->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(pane, &QWidget::customContextMenuRequested, this,
                [this, pane](const QPoint& aPos) { FPmInfo->popup(pane->viewport()->mapToGlobal(aPos)); });
    }
}

void TMainForm::BuildQuickStrip(QWidget* aParent) {
    TEngine* engine = &FEngine;
    // This is the same job-posting helper as in BuildMenus.
    const auto post = [engine](void (TShellJobs::*aCommand)()) {
        return [engine, aCommand] { engine->Post([aCommand](TShellJobs& aJobs) { (aJobs.*aCommand)(); }); };
    };
    FQuick = new QWidget(aParent);
    FQuick->setObjectName(QStringLiteral("pnlQuick"));
    auto* layout = new QHBoxLayout(FQuick);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(AddButton(FQuick, "btnReuploadCheckout", QStringLiteral("重上传结账单")));
    QPushButton* check = AddButton(FQuick, "bbtnCheckData", QStringLiteral("强制上传结账单"));
    layout->addWidget(check);
    QPushButton* empty = AddButton(FQuick, "BitBtn3", QStringLiteral("同步空库"));
    empty->hide();
    layout->addWidget(empty);
    QPushButton* upload = AddButton(FQuick, "BitBtn1", QStringLiteral("上传营业数据"));
    QPushButton* download = AddButton(FQuick, "BitBtn2", QStringLiteral("下载营业数据"));
    QPushButton* uploadQueue = AddButton(FQuick, "bbtn1", QStringLiteral("上传排钟信息"));
    QPushButton* downloadQueue = AddButton(FQuick, "bbtn2", QStringLiteral("下载排钟信息"));
    for (QPushButton* b : {upload, download, uploadQueue, downloadQueue}) layout->addWidget(b);
    connect(upload, &QPushButton::clicked, this, post(&TShellJobs::UploadBusinessData));
    connect(download, &QPushButton::clicked, this, post(&TShellJobs::DownloadBusinessData));
    connect(uploadQueue, &QPushButton::clicked, this, post(&TShellJobs::UploadQueueData));
    connect(downloadQueue, &QPushButton::clicked, this, post(&TShellJobs::DownloadQueueData));
    // The force-upload button toggles the update panel; each time the panel opens, the date field
    // is reset to TodayText().
    connect(check, &QPushButton::clicked, this, [this] {
        FUpdateCheckOut->setVisible(!FUpdateCheckOut->isVisible());
        if (FUpdateCheckOut->isVisible()) FStartDate->setText(TodayText());
    });
    // The strip starts hidden; Alt+F12 shows it.
    FQuick->hide();
}

void TMainForm::BuildUpdatePanel(QWidget* aParent) {
    FUpdateCheckOut = new QWidget(aParent);
    FUpdateCheckOut->setObjectName(QStringLiteral("pnlUpdateCheckOut"));
    auto* grid = new QGridLayout(FUpdateCheckOut);
    grid->setContentsMargins(0, 0, 0, 0);
    FStartDate = new QLineEdit(FUpdateCheckOut);
    FStartDate->setObjectName(QStringLiteral("dbdtehStart"));
    FStartDate->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    FMonth = new QLineEdit(FUpdateCheckOut);
    FMonth->setObjectName(QStringLiteral("cxDateEditMonth"));
    FMonth->setPlaceholderText(QStringLiteral("YYYY-MM"));
    FBaseTable = new QComboBox(FUpdateCheckOut);
    FBaseTable->setObjectName(QStringLiteral("cbbBaseTable"));
    FBaseTable->setEditable(true);
    FBaseTable->addItems({QStringLiteral("用户"), QStringLiteral("卡类型")});
    // Index -1 leaves the editable combo with no choice, so its text starts empty and the base
    // button posts nothing until a table is picked or typed.
    FBaseTable->setCurrentIndex(-1);
    QPushButton* ok = AddButton(FUpdateCheckOut, "btnOK", QStringLiteral("确定"));
    QPushButton* tea = AddButton(FUpdateCheckOut, "btnFreeTea", QStringLiteral("确定"));
    QPushButton* base = AddButton(FUpdateCheckOut, "btnBaseData", QStringLiteral("确定"));
    grid->addWidget(new QLabel(QStringLiteral("强制上传结账单日期"), FUpdateCheckOut), 0, 0);
    grid->addWidget(FStartDate, 0, 1);
    grid->addWidget(ok, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("强制上传免费茶水月份"), FUpdateCheckOut), 1, 0);
    grid->addWidget(FMonth, 1, 1);
    grid->addWidget(tea, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("强制同步基础表"), FUpdateCheckOut), 2, 0);
    grid->addWidget(FBaseTable, 2, 1);
    grid->addWidget(base, 2, 2);

    TEngine* engine = &FEngine;
    // The panel hides first, then the trimmed date is posted as it stands, even when it is empty.
    connect(ok, &QPushButton::clicked, this, [this, engine] {
        FUpdateCheckOut->hide();
        const QString date = FStartDate->text().trimmed();
        engine->Post([date](TShellJobs& aJobs) { aJobs.ForcedCheckoutUpload(date); });
    });
    connect(tea, &QPushButton::clicked, this, [this, engine] {
        // An empty month leaves the panel open and posts nothing; otherwise the panel hides and
        // the trimmed month goes to ForcedFreeTeaUpload.
        const QString month = FMonth->text().trimmed();
        if (month.isEmpty()) return;
        FUpdateCheckOut->hide();
        engine->Post([month](TShellJobs& aJobs) { aJobs.ForcedFreeTeaUpload(month); });
    });
    connect(base, &QPushButton::clicked, this, [this, engine] {
        // The base-table sync keeps the panel open and posts the combo's text untrimmed; empty
        // text posts nothing.
        const QString text = FBaseTable->currentText();
        if (text.isEmpty()) return;
        engine->Post([text](TShellJobs& aJobs) { aJobs.ForcedBaseTableSync(text); });
    });
    FUpdateCheckOut->hide();
}

void TMainForm::ShowMain() {
    // Stopping the timer keeps a window brought back within the first six seconds from being
    // hidden again.
    FHideTimer->stop();
    showNormal();
    raise();
    activateWindow();
}

void TMainForm::ExitCommand() {
    // IsClose marks this close as an exit, so closeEvent asks the user instead of hiding the
    // window.
    IsClose = true;
    close();
}

void TMainForm::closeEvent(QCloseEvent* aEvent) {
    // Once the engine has signalled Finished, the close is accepted and the tray icon is hidden
    // with the window.
    if (FFinished) {
        FTray->hide();
        aEvent->accept();
        return;
    }
    // Every other close is ignored, so the window stays alive, either hidden or waiting for the
    // engine.
    aEvent->ignore();
    if (!IsClose) {
        hide();
        return;
    }
    // A second exit while the engine is ending asks nothing and changes nothing.
    if (FExitRequested) return;
    const int answer =
        UserPrompt().MessageBox(QStringLiteral("您确定要退出本系统吗？"), QStringLiteral("Nuv软件提示"),
                                mb::YesNo | mb::IconQuestion | mb::DefButton2);
    // No, which is also the default button, resets IsClose, so a later title-bar close hides the
    // window again.
    if (answer != mb::IdYes) {
        IsClose = false;
        return;
    }
    // The engine finishes a running pass, writes the day's snapshot and backup, then signals Finished.
    FExitRequested = true;
    FEngine.RequestExit();
}

}  // namespace nuv
