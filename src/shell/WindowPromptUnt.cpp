/*
 * Shows message and input boxes for TUserPrompt with Qt widgets. On the object's own thread
 * MessageBox and InputBox run the dialog directly. From any other thread they queue it there with
 * a blocking call, so the asking thread waits for the answer. ShowMessage turns the mb flag bits
 * into a QMessageBox icon, buttons and default button, and turns the clicked button back into an
 * mb result.
 */
#include "shell/WindowPromptUnt.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace nuv {

TWindowPrompt::TWindowPrompt(QWidget* aParent) : FParent(aParent) {}

int TWindowPrompt::ShowMessage(const QString& aText, const QString& aCaption, int aFlags) {
    QMessageBox box(FParent);
    box.setWindowTitle(aCaption);
    QString text = aText;
    // Both \r\n and a lone \r become \n. For example, "a\r\n\r\nb" shows as two lines with an
    // empty one between them.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setText(text);
    // The icon sits in the bits 0xF0 and the button set in the bits 0xF. An icon value not listed
    // leaves the box without an icon.
    switch (aFlags & 0xF0) {
        case mb::IconError:
            box.setIcon(QMessageBox::Critical);
            break;
        case mb::IconQuestion:
            box.setIcon(QMessageBox::Question);
            break;
        case mb::IconWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        case mb::IconInformation:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    const int buttons = aFlags & 0xF;
    const bool secondDefault = (aFlags & mb::DefButton2) != 0;
    if (buttons == mb::YesNo || buttons == mb::YesNoCancel) {
        QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
        box.setDefaultButton(secondDefault ? no : yes);
        box.exec();
        // YesNoCancel shows only Yes and No. Any close without a click on Yes, such as Escape or
        // the window's close, counts as IdNo.
        return box.clickedButton() == yes ? mb::IdYes : mb::IdNo;
    }
    if (buttons == mb::OKCancel) {
        QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.setDefaultButton(secondDefault ? cancel : ok);
        box.exec();
        return box.clickedButton() == ok ? mb::IdOK : mb::IdCancel;
    }
    // Every other button set, OK included, shows a single button and returns IdOK however the box
    // is closed.
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
    return mb::IdOK;
}

int TWindowPrompt::MessageBox(const QString& aText, const QString& aCaption, int aFlags) {
    // A blocking queued call made from the object's own thread would never return, hence the
    // direct call. result stays IdCancel only if the queued call does not run.
    if (QThread::currentThread() == thread()) return ShowMessage(aText, aCaption, aFlags);
    int result = mb::IdCancel;
    QMetaObject::invokeMethod(
        this, [&] { result = ShowMessage(aText, aCaption, aFlags); }, Qt::BlockingQueuedConnection);
    return result;
}

bool TWindowPrompt::InputBox(const QString& aCaption, const QString& aPrompt, QString& aValue) {
    bool ok = false;
    QString value = aValue;
    const auto ask = [&] {
        value = QInputDialog::getText(FParent, aCaption, aPrompt, QLineEdit::Normal, aValue, &ok);
    };
    if (QThread::currentThread() == thread())
        ask();
    else
        QMetaObject::invokeMethod(this, ask, Qt::BlockingQueuedConnection);
    // On cancel aValue keeps its old text. The dialog opens with aValue as its text either way.
    if (ok) aValue = value;
    return ok;
}

}  // namespace nuv
