/*
 * Answers message boxes from ButtonAnswers and then Answer, and input boxes from InputAnswers and
 * then with a cancel, recording what was asked; the object installs itself as the user prompt when
 * built.
 */
#include "ScriptedPrompt.h"

namespace nuv::test {

TScriptedPrompt::TScriptedPrompt(int aAnswer) : Answer(aAnswer) {
    SetUserPrompt(this);
}

TScriptedPrompt::~TScriptedPrompt() {
    // Clears the prompt only if it is still this one, so a prompt installed later is left in
    // place.
    if (&UserPrompt() == this) SetUserPrompt(nullptr);
}

int TScriptedPrompt::MessageBox(const QString& aText, const QString& aCaption, int) {
    Asked << aText;
    Messages << aCaption + QLatin1Char('|') + aText;
    if (ButtonAnswers.empty()) return Answer;
    const int answer = ButtonAnswers.front();
    ButtonAnswers.pop_front();
    return answer;
}

bool TScriptedPrompt::InputBox(const QString& aCaption, const QString& aPrompt, QString& aValue) {
    Inputs << aCaption + QLatin1Char('|') + aPrompt;
    if (InputAnswers.empty()) return false;
    aValue = InputAnswers.front();
    InputAnswers.pop_front();
    return true;
}

}  // namespace nuv::test
