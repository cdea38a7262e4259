// The system's exception classes. Any thread.
#pragma once

#include <QString>

#include <stdexcept>

namespace nuv {

// A failure of the system's own making; the message is the text shown or logged.
class ENuvException : public std::runtime_error {
  public:
    explicit ENuvException(const QString& aMessage)
        : std::runtime_error(aMessage.toStdString()), FMessage(aMessage) {}
    const QString& Message() const { return FMessage; }
    // The class name as written into the log file with the exception.
    virtual const char* ClassName() const { return "ENuvException"; }

  private:
    QString FMessage;
};

// A failure whose message is meant for the screen (remote errors, "远程错误:" + message).
class EShowNuvException : public ENuvException {
  public:
    using ENuvException::ENuvException;
    const char* ClassName() const override { return "EShowNuvException"; }
};

// The message of any exception as text (UTF-8 for std::exception::what()).
QString ExceptionMessage(const std::exception& aError);
// The class name of any exception for a log entry.
QString ExceptionClassName(const std::exception& aError);

// Whether an error message says that a disk (or the database's space) is full, in the words of the file
// system, SQLite, PostgreSQL or SQL Server.
bool IsDiskFullMessage(const QString& aMessage);
// An error's message for a screen line: a full disk named as such in front of it.
QString ErrorTextForScreen(const std::exception& aError);

}  // namespace nuv
