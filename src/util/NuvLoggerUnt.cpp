// Placeholder until the log file is built: entries go to stderr.
#include "util/NuvLoggerUnt.h"

#include <cstdio>

#include "util/NuvException.h"

namespace nuv {

void TNuvLogger::InitSynLog() {}
bool TNuvLogger::IsWritten(TLogLevel aLevel) {
    return aLevel == TLogLevel::Info || aLevel == TLogLevel::Error || aLevel == TLogLevel::Enter ||
           aLevel == TLogLevel::Exception || aLevel == TLogLevel::ExceptionOS;
}
void TNuvLogger::Log(TLogLevel aLevel, const QString& aText) {
    if (IsWritten(aLevel)) std::fprintf(stderr, "%s\n", aText.toUtf8().constData());
}
void TNuvLogger::Log(TLogLevel aLevel, const QString& aText, const std::exception& aError) {
    Log(aLevel, aText + QStringLiteral(" ") + ExceptionClassName(aError) + QStringLiteral(": ") +
                    ExceptionMessage(aError));
}
void TNuvLogger::Flush() {}
void TNuvLogger::Shutdown() {}

}  // namespace nuv
