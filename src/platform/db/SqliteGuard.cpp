/*
 * Restricts what SQL an SQLite connection may run while a row scope is active. InstallSqliteGuard
 * takes the sqlite3 handle from the Qt driver and registers Authorize with the connection as its
 * user data. It also sets the limit on the length of one value. SQLite calls Authorize for each
 * action while it compiles a statement. Authorize asks the connection for its active row scope at
 * that moment and allows everything when there is none.
 */
#include "platform/db/SqliteGuard.h"

#include <QSqlDriver>

#include <cstring>

#include "platform/db/DriverLibrary.h"
#include "platform/db/RowScope.h"
#include "platform/db/SqlConnection.h"

struct sqlite3;

namespace nuv::db {
namespace {

// The codes of sqlite3.h that the authorizer meets.
constexpr int kOk = 0;
constexpr int kDeny = 1;
constexpr int kLimitLength = 0;
constexpr int kCreateIndex = 1, kCreateTable = 2, kCreateTempIndex = 3, kCreateTempTable = 4,
              kCreateTempTrigger = 5, kCreateTempView = 6, kCreateTrigger = 7, kCreateView = 8, kDelete = 9,
              kDropIndex = 10, kDropTable = 11, kDropTempIndex = 12, kDropTempTable = 13,
              kDropTempTrigger = 14, kDropTempView = 15, kDropTrigger = 16, kDropView = 17, kInsert = 18,
              kPragma = 19, kRead = 20, kUpdate = 23, kAttach = 24, kDetach = 25, kAlterTable = 26,
              kReindex = 27, kAnalyze = 28, kCreateVtable = 29, kDropVtable = 30, kFunction = 31,
              kRecursive = 33;

using TAuthorizer = int (*)(void*, int, const char*, const char*, const char*, const char*);
using TSetAuthorizer = int (*)(sqlite3*, TAuthorizer, void*);
using TLimit = int (*)(sqlite3*, int, int);

struct TApi {
    // Each pointer is null when the loaded library lacks the function, and InstallSqliteGuard
    // checks each one before calling it.
    TSetAuthorizer SetAuthorizer =
        LibraryFunction<TSetAuthorizer>(LoadedLibrary(kSqliteLibrary), "sqlite3_set_authorizer");
    TLimit Limit = LibraryFunction<TLimit>(LoadedLibrary(kSqliteLibrary), "sqlite3_limit");
};

const TApi& Api() {
    // Built once on first use and shared by every connection.
    static const TApi api;
    return api;
}

bool Is(const char* aText, const char* aWord) {
    // strcasecmp makes the match case-insensitive, and a null text never matches.
    return aText && strcasecmp(aText, aWord) == 0;
}

// Functions a shop's statement never needs: they reach files, load code, or make large values on request.
bool RefusedFunction(const char* aName) {
    static const char* const names[] = {
        "load_extension", "readfile",   "writefile", "edit",
        "fts3_tokenizer", "randomblob", "zeroblob",  "sqlite_compileoption_get"};
    for (const char* n : names)
        if (Is(aName, n)) return true;
    return false;
}

int Authorize(void* aConn, int aAction, const char* a3, const char* a4, const char* /*aDb*/,
              const char* aInner) {
    // aConn is the connection registered in InstallSqliteGuard, which must outlive the handle the
    // authorizer is set on.
    const TRowScope* scope = static_cast<const TSqlConnection*>(aConn)->ActiveRowScope();
    if (!scope) return kOk;
    // What a trigger of the database does (the modify log) is the database's own work.
    const bool inTrigger = aInner && *aInner && aAction != kRead;
    const auto reach = [&](const char* aTable) -> const TTableReach* {
        return aTable ? scope->Reach(QString::fromUtf8(aTable)) : nullptr;
    };
    switch (aAction) {
        case kRead: {
            // What a view or trigger of the database reads is its own definition; the statement that names
            // the view was judged by the row scope.
            if (aInner && *aInner) return kOk;
            const TTableReach* r = reach(a3);
            // A table missing from the scope is refused just like one whose Read is None.
            return r && r->Read != TRowReach::None ? kOk : kDeny;
        }
        case kInsert:
        case kUpdate:
        case kDelete: {
            if (inTrigger) return kOk;
            const TTableReach* r = reach(a3);
            if (!r) return kDeny;
            // Only the reach for this verb decides, so a table whose Update is None is refused for
            // UPDATE even when it may be read.
            const TRowReach verb = aAction == kInsert   ? r->Insert
                                   : aAction == kUpdate ? r->Update
                                                        : r->Delete;
            return verb != TRowReach::None ? kOk : kDeny;
        }
        case kFunction:
            // The function name arrives in a4; a3 is not consulted.
            return RefusedFunction(a4) ? kDeny : kOk;
        case kPragma:
            // The connection reads its schema version to know whether kept statements still hold.
            return Is(a3, "schema_version") && !a4 ? kOk : kDeny;
        case kRecursive:
            // Recursive common table expressions are allowed; the tables they read still come
            // through as reads.
            return kOk;
        case kAttach:
        case kDetach:
        case kCreateIndex:
        case kCreateTable:
        case kCreateTempIndex:
        case kCreateTempTable:
        case kCreateTempTrigger:
        case kCreateTempView:
        case kCreateTrigger:
        case kCreateView:
        case kDropIndex:
        case kDropTable:
        case kDropTempIndex:
        case kDropTempTable:
        case kDropTempTrigger:
        case kDropTempView:
        case kDropTrigger:
        case kDropView:
        case kAlterTable:
        case kReindex:
        case kAnalyze:
        case kCreateVtable:
        case kDropVtable:
            // Schema changes and attaching or detaching databases are refused outright while a
            // scope is active.
            return kDeny;
        default:
            // SELECT, transactions, savepoints.
            return kOk;
    }
}

}  // namespace

void InstallSqliteGuard(TSqlConnection& aConn) {
    const QVariant handle = aConn.Database().driver()->handle();
    // A handle from any other driver is not a sqlite3*, so the function returns without touching
    // it.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return;
    sqlite3* db = *static_cast<sqlite3* const*>(handle.data());
    // A null handle leaves the connection without an authorizer or limit.
    if (!db) return;
    if (Api().SetAuthorizer) Api().SetAuthorizer(db, &Authorize, &aConn);
    // A MaxValueBytes of zero or less leaves SQLite's own length limit in place.
    if (Api().Limit && aConn.Params().MaxValueBytes > 0)
        Api().Limit(db, kLimitLength, aConn.Params().MaxValueBytes);
}

}  // namespace nuv::db
