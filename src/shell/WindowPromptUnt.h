// Message and input boxes shown by the window: a question from the engine thread waits on the GUI
// thread's answer. Any thread may ask.
#pragma once

#include <QObject>

#include "util/UserPrompt.h"

class QWidget;

namespace nuv {

class TWindowPrompt : public QObject, public TUserPrompt {
    Q_OBJECT
  public:
    // Lives on the GUI thread; aParent (may be nullptr) owns the boxes.
    explicit TWindowPrompt(QWidget* aParent = nullptr);
    int MessageBox(const QString& aText, const QString& aCaption, int aFlags) override;
    bool InputBox(const QString& aCaption, const QString& aPrompt, QString& aValue) override;

  private:
    int ShowMessage(const QString& aText, const QString& aCaption, int aFlags);
    QWidget* FParent;
};

}  // namespace nuv
