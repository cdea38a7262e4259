/*
 * Holds the installed prompt in an atomic pointer and falls back to a static headless answerer
 * that prints each question with its answer to stderr.
 */
#include "util/UserPrompt.h"

#include <atomic>
#include <cstdio>

namespace nuv {
namespace {
std::atomic<TUserPrompt*> GPrompt{nullptr};

void Tell(const QString& aLine) {
    std::fprintf(stderr, "%s\n", aLine.toUtf8().constData());
}
}  // namespace

int THeadlessPrompt::DefaultAnswer(int aFlags) {
    // The low four bits pick the buttons: 0x123 (YesNoCancel, question icon, second default) gives
    // IdNo.
    const int buttons = aFlags & 0xF;
    const bool second = (aFlags & mb::DefButton2) != 0;
    switch (buttons) {
        case mb::OKCancel:
            return second ? mb::IdCancel : mb::IdOK;
        case mb::YesNo:
        case mb::YesNoCancel:
            return second ? mb::IdNo : mb::IdYes;
        // OK, and any unlisted button set, answers IdOK.
        default:
            return mb::IdOK;
    }
}

int THeadlessPrompt::MessageBox(const QString& aText, const QString& aCaption, int aFlags) {
    const int answer = DefaultAnswer(aFlags);
    Tell(QStringLiteral("[%1] %2 -> %3").arg(aCaption, aText).arg(answer));
    return answer;
}

// Never cancels: the default text in aValue stands as the answer.
bool THeadlessPrompt::InputBox(const QString& aCaption, const QString& aPrompt, QString& aValue) {
    Tell(QStringLiteral("[%1] %2 -> \"%3\"").arg(aCaption, aPrompt, aValue));
    return true;
}

TUserPrompt& UserPrompt() {
    static THeadlessPrompt headless;
    // Loaded on each call, so a prompt set later takes effect at once.
    TUserPrompt* p = GPrompt.load();
    return p ? *p : headless;
}

void SetUserPrompt(TUserPrompt* aPrompt) {
    GPrompt.store(aPrompt);
}

}  // namespace nuv
