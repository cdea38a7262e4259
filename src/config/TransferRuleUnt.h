// The transfer database: a table T_CLIENT of published client addresses on a second, separate database
// connection (opened for one call, then closed and removed). Connection from System.ini [Transfer]:
// "SERVER", "DBS", "User", "PWD" ciphered; "Driver" (Qt driver, default "QODBC" for Microsoft SQL Server)
// and "OdbcDriver" (ODBC driver name, default "FreeTDS") plain. Any thread; each call uses its own
// connection.
#pragma once

#include <QString>

#include "config/NuvAppInfoUnt.h"

namespace nuv {

class TTransferRule {
  public:
    explicit TTransferRule(const TNuvAppInfo& aAppInfo) : FAppInfo(aAppInfo) {}

    // Stores aIP for the client. True when at least one row changed; otherwise false with aMessage
    // ("更新IP地址信息失败,可能该客户不存在，请检查！" or the error's message).
    bool UpdateIP(const QString& aClientID, const QString& aPassword, const QString& aIP, QString& aMessage);
    // F_IP of the client's first row, empty when there is none. Raises ENuvException on any error.
    QString GetIP(const QString& aClientID, const QString& aPassword);

  private:
    const TNuvAppInfo& FAppInfo;
};

}  // namespace nuv
