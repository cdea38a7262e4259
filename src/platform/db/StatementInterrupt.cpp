#include "platform/db/StatementInterrupt.h"

#include <QSqlDriver>

#include <initializer_list>

#include "platform/db/DbError.h"
#include "platform/db/DriverLibrary.h"
#include "platform/db/SqlConnection.h"

struct sqlite3;
struct pg_conn;
struct pg_cancel;

namespace nuv::db {
namespace {

// The C functions are those of the client libraries that the Qt drivers have loaded.
template <class F>
F DriverFunction(const char* aLibrary, const char* aName) {
    return LibraryFunction<F>(LoadedLibrary(aLibrary), aName);
}

struct TSqliteApi {
    void (*Interrupt)(sqlite3*) = DriverFunction<void (*)(sqlite3*)>(kSqliteLibrary, "sqlite3_interrupt");
};

struct TPqApi {
    pg_cancel* (*GetCancel)(pg_conn*) = DriverFunction<pg_cancel* (*)(pg_conn*)>(kPqLibrary, "PQgetCancel");
    int (*Cancel)(pg_cancel*, char*, int) = DriverFunction<int (*)(pg_cancel*, char*, int)>(kPqLibrary,
                                                                                            "PQcancel");
    void (*FreeCancel)(pg_cancel*) = DriverFunction<void (*)(pg_cancel*)>(kPqLibrary, "PQfreeCancel");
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
