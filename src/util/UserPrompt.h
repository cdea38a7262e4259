// Message boxes and input boxes. The window answers them on the GUI thread; without a window a
// headless answerer logs the question and gives the default answer; tests script the answers.
// Any thread may ask; implementations take care of crossing to their own thread.
#pragma once

#include <QString>

namespace nuv {

// Button and icon flags and results, with the values of the classic desktop message box.
namespace mb {
constexpr int OK = 0x0;
constexpr int OKCancel = 0x1;
constexpr int YesNoCancel = 0x3;
constexpr int YesNo = 0x4;
constexpr int IconError = 0x10;
constexpr int IconQuestion = 0x20;
constexpr int IconWarning = 0x30;
constexpr int IconInformation = 0x40;
constexpr int DefButton2 = 0x100;
constexpr int IdOK = 1;
constexpr int IdCancel = 2;
constexpr int IdYes = 6;
constexpr int IdNo = 7;
}  // namespace mb

class TUserPrompt {
  public:
    virtual ~TUserPrompt() = default;
    // Shows aText with aCaption and the buttons/icon in aFlags; returns the mb::Id... of the button pressed.
    virtual int MessageBox(const QString& aText, const QString& aCaption, int aFlags) = 0;
    // Asks for one line of text; aValue holds the default on entry and the answer on return.
    // Returns false when the user cancelled (aValue then keeps the default).
    virtual bool InputBox(const QString& aCaption, const QString& aPrompt, QString& aValue) = 0;
};

// Answers without asking anybody: the default button of a message box, the default text of an input box.
class THeadlessPrompt : public TUserPrompt {
  public:
    int MessageBox(const QString& aText, const QString& aCaption, int aFlags) override;
    bool InputBox(const QString& aCaption, const QString& aPrompt, QString& aValue) override;
    // The answer a headless program gives to a message box with these flags.
    static int DefaultAnswer(int aFlags);
};

// The prompt in use (the headless one until a window or a test puts another in place).
TUserPrompt& UserPrompt();
// REQUIRES: aPrompt outlives its use; nullptr restores the headless prompt.
void SetUserPrompt(TUserPrompt* aPrompt);

}  // namespace nuv
