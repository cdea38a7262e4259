#include "platform/db/ChangeStamp.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include "platform/db/DriverLibrary.h"
#include "platform/db/SqlConnection.h"

// Opaque handle type, only passed by pointer to the library function.
struct sqlite3;

namespace nuv::db {

TChangeStamp ChangeStampOf(TSqlConnection& aConn) {
    // A stamp is possible only for an open SQLite connection inside a transaction; any other case
    // gives the empty stamp, which equals no stamp.
    if (aConn.Kind() != TDriverKind::SQLite || !aConn.IsOpen() || !aConn.InTransaction()) return {};
    using TTotalChanges = long long (*)(sqlite3*);
    // Looked up once on the first call and cached; a null result keeps every later stamp empty.
    static const TTotalChanges totalChanges =
        LibraryFunction<TTotalChanges>(LoadedLibrary(kSqliteLibrary), "sqlite3_total_changes64");
    if (!totalChanges) return {};
    const QSqlDriver* driver = aConn.Database().driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    // The type name is checked before the QVariant's data is read as an sqlite3 pointer.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return {};
    sqlite3* db = *static_cast<sqlite3* const*>(handle.data());
    if (!db) return {};
    QSqlQuery version = aConn.QueryRaw(QStringLiteral("PRAGMA data_version"));
    if (!version.next()) return {};
    TChangeStamp stamp;
    stamp.Connection = &aConn;
    stamp.OpenSerial = aConn.OpenSerial();
    stamp.DataVersion = version.value(0).toLongLong();
    stamp.OwnChanges = totalChanges(db);
    return stamp;
}

}  // namespace nuv::db
