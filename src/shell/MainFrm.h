// TMainForm: the shop program's only window: two log panes, the status bar, the tray icon with its menu,
// the hidden button strip and forced-upload panel. It only shows what the engine signals and posts the
// commands to the engine; the title-bar close hides it, the exit items ask and then let the engine end.
// GUI thread.
#pragma once

#include <QMainWindow>

#include "shell/BacklogTextUnt.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;

namespace nuv {

class TEngine;
class TLogPane;

class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    // aEngine may live on another thread; it outlives the window.
    explicit TMainForm(TEngine& aEngine, QWidget* aParent = nullptr);
    ~TMainForm() override;

    // The close request comes from an exit command.
    bool IsClose = false;

    TLogPane* mmoInfo() const { return FInfo; }
    TLogPane* mmoAccounts() const { return FAccounts; }
    // The status bar's panels: 0 the last line, 1 the connection, 2 the vendor, 3 the shop, 4 the backlog.
    QString StatusPanel(int aPanel) const;
    QMenu* popMain() const { return FPopMain; }
    QMenu* pmInfo() const { return FPmInfo; }
    QWidget* pnlQuick() const { return FQuick; }
    QWidget* pnlUpdateCheckOut() const { return FUpdateCheckOut; }
    QSystemTrayIcon* TrayIcon() const { return FTray; }
    // The engine has ended; the window may close.
    bool Finished() const { return FFinished; }

  protected:
    void closeEvent(QCloseEvent* aEvent) override;

  private:
    void BuildMenus();
    void BuildQuickStrip(QWidget* aParent);
    void BuildUpdatePanel(QWidget* aParent);
    QAction* AddAction(QMenu* aMenu, const char* aName, const QString& aCaption);
    QPushButton* AddButton(QWidget* aParent, const char* aName, const QString& aCaption);
    void ExitCommand();
    void ShowMain();

    TEngine& FEngine;
    QTabWidget* FTabs = nullptr;
    TLogPane* FInfo = nullptr;
    TLogPane* FAccounts = nullptr;
    QLabel* FPanels[kStatusPanels] = {};
    QMenu* FPopMain = nullptr;
    QMenu* FPmInfo = nullptr;
    QAction* FStop = nullptr;
    QWidget* FQuick = nullptr;
    QWidget* FUpdateCheckOut = nullptr;
    QLineEdit* FStartDate = nullptr;
    QLineEdit* FMonth = nullptr;
    QComboBox* FBaseTable = nullptr;
    QSystemTrayIcon* FTray = nullptr;
    QTimer* FHideTimer = nullptr;
    bool FExitRequested = false;
    bool FFinished = false;
};

}  // namespace nuv
