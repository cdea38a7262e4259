/*
 * Reads and writes a client's published IP address in table T_CLIENT through a connection that
 * lives for one call only. Each call builds a TTransferConnection, which reads the [Transfer]
 * settings, registers a Qt SQL connection under a name of its own and opens it; its destructor
 * closes and removes that connection, also when the call throws. UpdateIP turns every error into
 * false plus a message, while GetIP lets exceptions reach its caller. The update statement takes
 * its "now" function from the Qt driver in use, so the same text runs on several database
 * products.
 */
#include "config/TransferRuleUnt.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>

#include "util/NuvException.h"

namespace nuv {
namespace {

const QString kTransfer = QStringLiteral("Transfer");

// "{value}" with "}" doubled, so a ";" in a setting cannot add attributes to the ODBC connection string.
QString OdbcValue(const QString& aValue) {
    QString v = aValue;
    // Each "}" is doubled before the value is wrapped, so "a}b;X=1" becomes "{a}}b;X=1}" and stays
    // one value.
    v.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + v + QLatin1Char('}');
}

// The statements are written for Microsoft SQL Server; the other products get their own "now".
QString NowFunction(const QString& aDriver) {
    // Driver names are compared exactly: "QSQLITE" and "QPSQL" get their own functions, and every
    // other driver, "QODBC" included, gets "GetDate()".
    if (aDriver == QLatin1String("QSQLITE")) return QStringLiteral("datetime('now','localtime')");
    if (aDriver == QLatin1String("QPSQL")) return QStringLiteral("LOCALTIMESTAMP");
    return QStringLiteral("GetDate()");
}

// The second connection, opened for one call and removed again, also when the call fails.
class TTransferConnection {
  public:
    explicit TTransferConnection(const TNuvAppInfo& aAppInfo) {
        // The shared atomic counter gives each connection a distinct name ("nuv_transfer_1",
        // "nuv_transfer_2", ...), so calls on several threads never register or remove one
        // another's connection.
        static std::atomic<int> counter{0};
        FName = QStringLiteral("nuv_transfer_%1").arg(++counter);
        const TIniFile ini = aAppInfo.Ini();
        FDriver = ini.ReadString(kTransfer, QStringLiteral("Driver"), QStringLiteral("QODBC"));
        const QString server = aAppInfo.ReadCiphered(kTransfer, QStringLiteral("SERVER"));
        const QString dbs = aAppInfo.ReadCiphered(kTransfer, QStringLiteral("DBS"));
        const QString user = aAppInfo.ReadCiphered(kTransfer, QStringLiteral("User"));
        const QString pwd = aAppInfo.ReadCiphered(kTransfer, QStringLiteral("PWD"));
        // Checked before addDatabase, so an unusable driver raises without registering a name that
        // the unrun destructor could not remove.
        if (!QSqlDatabase::isDriverAvailable(FDriver))
            throw ENuvException(QStringLiteral("传输数据库驱动不可用:") + FDriver);
        QSqlDatabase db = QSqlDatabase::addDatabase(FDriver, FName);
        if (FDriver == QLatin1String("QODBC")) {
            const QString odbc =
                ini.ReadString(kTransfer, QStringLiteral("OdbcDriver"), QStringLiteral("FreeTDS"));
            db.setDatabaseName(QStringLiteral("DRIVER=%1;SERVER=%2;DATABASE=%3;")
                                   .arg(OdbcValue(odbc), OdbcValue(server), OdbcValue(dbs)));
        } else if (FDriver == QLatin1String("QSQLITE")) {
            db.setDatabaseName(dbs);
        } else {
            // Only a colon after the first character with a number after it counts as a port:
            // "dbhost:5433" gives host "dbhost" and port 5433, while "dbhost", ":5433" and
            // "dbhost:abc" are all used whole as the host name.
            const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
            bool portOk = false;
            const int port = colon > 0 ? server.mid(colon + 1).toInt(&portOk) : 0;
            db.setHostName(portOk ? server.left(colon) : server);
            if (portOk) db.setPort(port);
            db.setDatabaseName(dbs);
        }
        db.setUserName(user);
        db.setPassword(pwd);
        // The error text is copied first and the local handle cleared, because removeDatabase
        // expects no live QSqlDatabase copy; Remove is called here since the destructor does not
        // run when the constructor throws.
        if (!db.open()) {
            const QString error = db.lastError().text();
            db = QSqlDatabase();
            Remove();
            throw ENuvException(error);
        }
    }
    ~TTransferConnection() { Remove(); }
    TTransferConnection(const TTransferConnection&) = delete;
    TTransferConnection& operator=(const TTransferConnection&) = delete;

    // Passing false looks the connection up without trying to open it again.
    QSqlDatabase Database() const { return QSqlDatabase::database(FName, false); }
    const QString& Driver() const { return FDriver; }

  private:
    void Remove() {
        {
            QSqlDatabase db = QSqlDatabase::database(FName, false);
            if (db.isValid()) db.close();
        }
        QSqlDatabase::removeDatabase(FName);
    }

    QString FName;
    QString FDriver;
};

}  // namespace

bool TTransferRule::UpdateIP(const QString& aClientID, const QString& aPassword, const QString& aIP,
                             QString& aMessage) {
    aMessage.clear();
    try {
        TTransferConnection connection(FAppInfo);
        int changed = 0;
        {
            QSqlQuery query(connection.Database());
            const QString statement =
                QStringLiteral(
                    "Update T_CLIENT set F_IP = :F_IP, F_LastDateTime = %1 Where F_ClientID = "
                    ":F_ClientID and F_Password = :F_Password")
                    .arg(NowFunction(connection.Driver()));
            if (!query.prepare(statement)) throw ENuvException(query.lastError().text());
            query.bindValue(QStringLiteral(":F_IP"), aIP);
            query.bindValue(QStringLiteral(":F_ClientID"), aClientID);
            query.bindValue(QStringLiteral(":F_Password"), aPassword);
            if (!query.exec()) throw ENuvException(query.lastError().text());
            // Qt returns -1 when the count cannot be determined; like 0, that is treated below as
            // "no row changed".
            changed = query.numRowsAffected();
        }
        if (changed > 0) return true;
        aMessage = QStringLiteral("更新IP地址信息失败,可能该客户不存在，请检查！");
        return false;
    } catch (const std::exception& e) {
        aMessage = ExceptionMessage(e);
        return false;
    }
}

QString TTransferRule::GetIP(const QString& aClientID, const QString& aPassword) {
    TTransferConnection connection(FAppInfo);
    QSqlQuery query(connection.Database());
    if (!query.prepare(QStringLiteral(
            "Select * From T_CLIENT where F_ClientID = :F_ClientID and F_Password = :F_Password")))
        throw ENuvException(query.lastError().text());
    query.bindValue(QStringLiteral(":F_ClientID"), aClientID);
    query.bindValue(QStringLiteral(":F_Password"), aPassword);
    if (!query.exec()) throw ENuvException(query.lastError().text());
    // Only the first matching row is read; no match gives an empty string, not an error.
    if (!query.next()) return {};
    return query.value(QStringLiteral("F_IP")).toString();
}

}  // namespace nuv
