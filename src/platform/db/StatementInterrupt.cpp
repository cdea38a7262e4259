#include "platform/db/StatementInterrupt.h"

#include <QSqlDriver>

#include <dlfcn.h>

#include <cstring>
#include <initializer_list>

#include "platform/db/DbError.h"
#include "platform/db/SqlConnection.h"

struct sqlite3;
struct pg_conn;
struct pg_cancel;

namespace nuv::db {
namespace {

// The C functions are those of the client libraries that the Qt drivers have loaded.
template <class F>
F DriverFunction(const char* aLibrary, const char* aName) {
    F found = nullptr;
    void* library = dlopen(aLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (!library) return found;
    if (void* symbol = dlsym(library, aName)) std::memcpy(&found, &symbol, sizeof found);
    return found;
}

struct TSqliteApi {
    void (*Interrupt)(sqlite3*) = DriverFunction<void (*)(sqlite3*)>("libsqlite3.so.0", "sqlite3_interrupt");
};

struct TPqApi {
    pg_cancel* (*GetCancel)(pg_conn*) = DriverFunction<pg_cancel* (*)(pg_conn*)>("libpq.so.5", "PQgetCancel");
    int (*Cancel)(pg_cancel*, char*, int) = DriverFunction<int (*)(pg_cancel*, char*, int)>("libpq.so.5",
                                                                                            "PQcancel");
    void (*FreeCancel)(pg_cancel*) = DriverFunction<void (*)(pg_cancel*)>("libpq.so.5", "PQfreeCancel");
    bool Usable() const { return GetCancel && Cancel && FreeCancel; }
};

const TSqliteApi& Sqlite() {
    static const TSqliteApi api;
    return api;
}

const TPqApi& Pq() {
    static const TPqApi api;
    return api;
}

// The driver's native handle when it is of one of the type names given (Qt names libpq's "pg_conn*").
template <class T>
T* NativeHandle(const QSqlDatabase& aDatabase, std::initializer_list<const char*> aTypeNames) {
    const QSqlDriver* driver = aDatabase.driver();
    if (!driver) return nullptr;
    const QVariant handle = driver->handle();
    if (!handle.isValid()) return nullptr;
    for (const char* name : aTypeNames)
        if (qstrcmp(handle.typeName(), name) == 0) return *static_cast<T* const*>(handle.data());
    return nullptr;
}

// What a cancelled call may still run: undoing its work and putting session settings back.
bool IsCleanUp(const QString& aSql) {
    const QStringView text = QStringView(aSql).trimmed();
    for (const char* word : {"ROLLBACK", "RELEASE", "PRAGMA", "SET"}) {
        const auto length = static_cast<qsizetype>(std::strlen(word));
        if (text.size() >= length &&
            text.left(length).compare(QLatin1String(word), Qt::CaseInsensitive) == 0 &&
            (text.size() == length || !text.at(length).isLetterOrNumber()))
            return true;
    }
    return false;
}

void ThrowCancelled() {
    throw EDbException(QStringLiteral("the call was cancelled: the statement was not run"));
}

}  // namespace

// A cancel request object of libpq: made on the connection's thread, used by the cancelling one.
struct TStatementInterrupt::TPgCancel {
    pg_cancel* Cancel = nullptr;
    ~TPgCancel() {
        if (Cancel) Pq().FreeCancel(Cancel);
    }
};

TStatementInterrupt::TStatementInterrupt(const TSqlConnection& aConnection, const QString& aSql) {
    TCallCancel* call = TCallCancel::Current();
    if (!call || IsCleanUp(aSql)) return;
    if (call->Cancelled()) ThrowCancelled();
    const QSqlDatabase database = aConnection.Database();
    if (sqlite3* handle = NativeHandle<sqlite3>(database, {"sqlite3*"})) {
        if (Sqlite().Interrupt) FScope.emplace([handle] { Sqlite().Interrupt(handle); });
    } else if (pg_conn* conn = NativeHandle<pg_conn>(database, {"pg_conn*", "PGconn*"})) {
        if (Pq().Usable()) {
            FPg = std::make_unique<TPgCancel>();
            FPg->Cancel = Pq().GetCancel(conn);
            if (pg_cancel* cancel = FPg->Cancel)
                FScope.emplace([cancel] {
                    char error[256];
                    Pq().Cancel(cancel, error, sizeof error);
                });
        }
    }
    // A cancel that came before the registration found nothing to interrupt.
    if (call->Cancelled()) ThrowCancelled();
}

// The registration ends first: no cancel uses the PostgreSQL object once it is freed.
TStatementInterrupt::~TStatementInterrupt() {
    FScope.reset();
    FPg.reset();
}

bool TStatementInterrupt::CurrentCallCancelled() {
    const TCallCancel* call = TCallCancel::Current();
    return call && call->Cancelled();
}

}  // namespace nuv::db
