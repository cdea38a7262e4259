// Errors raised by the database layer. Any thread.
#pragma once

#include "util/NuvException.h"

namespace nuv::db {

// A database failure: the driver's message, and whether the connection itself was lost.
class EDbException : public ENuvException {
  public:
    explicit EDbException(const QString& aMessage, bool aConnectionLost = false,
                          const QString& aNativeCode = {});
    // The driver reported that the connection to the server is gone (the connection is closed by then).
    bool ConnectionLost() const { return FConnectionLost; }
    // The driver's own error code (SQLSTATE for PostgreSQL and ODBC, the result code for SQLite).
    const QString& NativeCode() const { return FNativeCode; }
    const char* ClassName() const override { return "EDbException"; }

  private:
    bool FConnectionLost;
    QString FNativeCode;
};

// One row of a delta could not be applied (in "where all" mode: the row was changed or removed meanwhile).
class EUpdateError : public EDbException {
  public:
    using EDbException::EDbException;
    const char* ClassName() const override { return "EUpdateError"; }
};

// A name or value from outside was refused before any SQL ran (unknown table or column, bad ID list).
class EBadInput : public EDbException {
  public:
    using EDbException::EDbException;
    const char* ClassName() const override { return "EBadInput"; }
};

}  // namespace nuv::db
