/*
 * Converts between driver kinds and their short names, parses a libpq-style connection string into
 * connection parameters, and renders the parameters as log text with passwords masked.
 * FromPgConnInfo reads key=value pairs left to right. Known keys fill fields and the rest go into
 * Options, which ToLogText splits again to mask password entries.
 */
#include "platform/db/ConnectParams.h"

#include "platform/db/DbError.h"

namespace nuv::db {

QString DriverKindName(TDriverKind aKind) {
    switch (aKind) {
        case TDriverKind::SQLite:
            return QStringLiteral("sqlite");
        case TDriverKind::PostgreSQL:
            return QStringLiteral("pg");
        case TDriverKind::SqlServer:
            break;
    }
    // Any kind that is neither SQLite nor PostgreSQL leaves the switch and gets "mssql".
    return QStringLiteral("mssql");
}

std::optional<TDriverKind> DriverKindFromName(const QString& aName) {
    // Surrounding spaces and case are ignored, so " PG " gives PostgreSQL.
    const QString n = aName.trimmed().toLower();
    if (n == u"sqlite") return TDriverKind::SQLite;
    if (n == u"pg" || n == u"postgres" || n == u"postgresql") return TDriverKind::PostgreSQL;
    if (n == u"mssql" || n == u"sqlserver" || n == u"odbc") return TDriverKind::SqlServer;
    return std::nullopt;
}

TConnectParams TConnectParams::FromPgConnInfo(const QString& aConnInfo) {
    TConnectParams p;
    p.Kind = TDriverKind::PostgreSQL;
    QStringList extra;
    const QString s = aConnInfo;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        while (i < n && s[i].isSpace()) ++i;
        if (i == n) break;
        // The key runs up to the next '=', so "host=a port=1" first reads key "host" and value
        // "a". Text with no '=' left is refused.
        const qsizetype eq = s.indexOf(u'=', i);
        if (eq < 0)
            throw EBadInput(QStringLiteral("invalid connection string: '=' expected after %1").arg(s.mid(i)));
        const QString key = s.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        while (i < n && s[i].isSpace()) ++i;
        QString value;
        // A quoted value may hold spaces, and a backslash makes the next character literal, so a
        // quoted O\'Neil yields O'Neil.
        if (i < n && s[i] == u'\'') {
            ++i;
            bool closed = false;
            while (i < n) {
                // A backslash as the very last character has nothing to escape, so it is kept as
                // itself and the quote then counts as unterminated.
                if (s[i] == u'\\' && i + 1 < n) {
                    value += s[i + 1];
                    i += 2;
                } else if (s[i] == u'\'') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += s[i++];
                }
            }
            if (!closed) throw EBadInput(QStringLiteral("invalid connection string: unterminated quote"));
        } else {
            while (i < n && !s[i].isSpace()) value += s[i++];
        }
        // Checked only after the value is read, so "=x" fails here.
        if (key.isEmpty()) throw EBadInput(QStringLiteral("invalid connection string: empty key"));
        // host and hostaddr both fill Server, and whichever comes later wins.
        if (key == u"host" || key == u"hostaddr")
            p.Server = value;
        else if (key == u"port")
            p.Port = value.toInt();
        else if (key == u"dbname")
            p.Database = value;
        else if (key == u"user")
            p.User = value;
        else if (key == u"password")
            p.Password = value;
        else
            extra << key + u'=' + value;
    }
    // Unknown pairs keep their lowercased key, giving for example
    // "sslmode=require;connect_timeout=5".
    p.Options = extra.join(u';');
    return p;
}

QString TConnectParams::ToLogText() const {
    QStringList parts;
    parts << QStringLiteral("DriverID=") + DriverKindName(Kind);
    if (!Server.isEmpty()) parts << QStringLiteral("Server=") + Server;
    if (Port) parts << QStringLiteral("Port=") + QString::number(Port);
    parts << QStringLiteral("Database=") + Database;
    if (!User.isEmpty()) parts << QStringLiteral("User_Name=") + User;
    // The Password line is always written: empty when unset, masked otherwise, so the log shows
    // whether a password was given.
    parts << QStringLiteral("Password=") + (Password.isEmpty() ? QString() : QStringLiteral("*****"));
    if (Kind == TDriverKind::SqlServer) parts << QStringLiteral("ODBCDriver=") + OdbcDriver;
    if (!Options.isEmpty()) {
        // Options may carry a password too (libpq "password" is taken out above, ODBC "PWD" is not).
        QStringList opts;
        for (const QString& o : Options.split(u';', Qt::SkipEmptyParts)) {
            // The key is the text before the first '='. "PWD=x" becomes "PWD=*****", keeping the
            // key's own spelling.
            const QString key = o.section(u'=', 0, 0).trimmed().toLower();
            opts << (key == u"pwd" || key == u"password" ? o.section(u'=', 0, 0) + QStringLiteral("=*****")
                                                         : o);
        }
        parts << opts;
    }
    return parts.join(QStringLiteral("\r\n"));
}

}  // namespace nuv::db
