// The one stand-in for the program's message and input boxes in tests: answers from a script (or one fixed
// answer) and records what was asked. Installed as the program's prompt for its lifetime.
#pragma once

#include <QString>
#include <QStringList>

#include <deque>

#include "util/UserPrompt.h"

namespace nuv::test {

class TScriptedPrompt : public TUserPrompt {
  public:
    // aAnswer: the button given once ButtonAnswers is used up.
    explicit TScriptedPrompt(int aAnswer = mb::IdOK);
    ~TScriptedPrompt() override;
    TScriptedPrompt(const TScriptedPrompt&) = delete;
    TScriptedPrompt& operator=(const TScriptedPrompt&) = delete;

    int MessageBox(const QString& aText, const QString& aCaption, int aFlags) override;
    bool InputBox(const QString& aCaption, const QString& aPrompt, QString& aValue) override;

    std::deque<int> ButtonAnswers;  // given in turn, then Answer
    int Answer;
    std::deque<QString> InputAnswers;  // given in turn, then cancelled
    QStringList Asked;                 // the texts of the message boxes
    QStringList Messages;              // "caption|text" of the message boxes
    QStringList Inputs;                // "caption|prompt" of the input boxes
};

}  // namespace nuv::test
