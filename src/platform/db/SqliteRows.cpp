#include "platform/db/SqliteRows.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlResult>
#include <QStringDecoder>

#include <atomic>
#include <cstring>

#include "platform/db/DriverLibrary.h"
#include "platform/db/SelectPacket.h"
#include "platform/db/SqlConnection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nuv::db {

using dataset::TFieldDefs;
using dataset::TFieldType;
using dataset::TValue;

namespace {

// Result and column type codes of the SQLite C interface.
constexpr int kSqliteError = 1;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteRow = 100;
constexpr int kSqliteDone = 101;
constexpr int kSqliteInteger = 1;
constexpr int kSqliteFloat = 2;
constexpr int kSqliteBlob = 4;
constexpr int kSqliteNull = 5;

// The functions of the SQLite library that the Qt driver itself uses. Taken from the driver's own shared
// object (which finds them in the library it was linked against, or holds them when built in), never from
// a library of our own: a statement handle must only meet the library that made it.
struct TSqliteApi {
    int (*Step)(sqlite3_stmt*) = nullptr;
    int (*Reset)(sqlite3_stmt*) = nullptr;
    int (*ColumnCount)(sqlite3_stmt*) = nullptr;
    int (*ColumnType)(sqlite3_stmt*, int) = nullptr;
    long long (*ColumnInt64)(sqlite3_stmt*, int) = nullptr;
    double (*ColumnDouble)(sqlite3_stmt*, int) = nullptr;
    const unsigned char* (*ColumnText)(sqlite3_stmt*, int) = nullptr;
    const void* (*ColumnText16)(sqlite3_stmt*, int) = nullptr;
    const void* (*ColumnBlob)(sqlite3_stmt*, int) = nullptr;
    int (*ColumnBytes)(sqlite3_stmt*, int) = nullptr;
    int (*ColumnBytes16)(sqlite3_stmt*, int) = nullptr;
    sqlite3* (*DbHandle)(sqlite3_stmt*) = nullptr;
    const void* (*ErrMsg16)(sqlite3*) = nullptr;

    bool Complete() const {
        return Step && Reset && ColumnCount && ColumnType && ColumnInt64 && ColumnDouble && ColumnText &&
               ColumnText16 && ColumnBlob && ColumnBytes && ColumnBytes16 && DbHandle && ErrMsg16;
    }
};

template <class F>
void Resolve(void* aLibrary, const char* aName, F& oFunction) {
    oFunction = LibraryFunction<F>(aLibrary, aName);
}

TSqliteApi ResolveApi(const QSqlDriver* aDriver) {
    TSqliteApi api;
    // The shared object that holds the driver's class: its virtual table lives there.
    void* vtable = nullptr;
    std::memcpy(&vtable, static_cast<const void*>(aDriver), sizeof vtable);
    void* library = LoadedLibraryOf(vtable);
    if (!library) return api;
    Resolve(library, "sqlite3_step", api.Step);
    Resolve(library, "sqlite3_reset", api.Reset);
    Resolve(library, "sqlite3_column_count", api.ColumnCount);
    Resolve(library, "sqlite3_column_type", api.ColumnType);
    Resolve(library, "sqlite3_column_int64", api.ColumnInt64);
    Resolve(library, "sqlite3_column_double", api.ColumnDouble);
    Resolve(library, "sqlite3_column_text", api.ColumnText);
    Resolve(library, "sqlite3_column_text16", api.ColumnText16);
    Resolve(library, "sqlite3_column_blob", api.ColumnBlob);
    Resolve(library, "sqlite3_column_bytes", api.ColumnBytes);
    Resolve(library, "sqlite3_column_bytes16", api.ColumnBytes16);
    Resolve(library, "sqlite3_db_handle", api.DbHandle);
    Resolve(library, "sqlite3_errmsg16", api.ErrMsg16);
    return api;
}

// nullptr when the library cannot be reached; every QSQLITE driver comes from the one plugin.
const TSqliteApi* Api(const QSqlDriver* aDriver) {
    static const TSqliteApi api = ResolveApi(aDriver);
    return api.Complete() ? &api : nullptr;
}

std::atomic<bool> GEnabled{true};
std::atomic<std::uint64_t> GRowsRead{0};

sqlite3_stmt* StatementOf(const QSqlQuery& aQuery) {
    const QSqlResult* result = aQuery.result();
    if (!result) return nullptr;
    const QVariant handle = result->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0) return nullptr;
    return *static_cast<sqlite3_stmt* const*>(handle.constData());
}

// Text as QtSql reads it (UTF-16 from SQLite). UTF-8 converts faster and gives the same string for every
// valid text; text that did not decode cleanly is read again as SQLite converts it, and so is text that
// starts with a byte order mark (which the UTF-8 decoder drops and SQLite keeps).
QString Text(const TSqliteApi& aApi, sqlite3_stmt* aStmt, int aColumn, const char* aUtf8, int aBytes) {
    if (aUtf8 && !(aBytes >= 3 && std::memcmp(aUtf8, "\xEF\xBB\xBF", 3) == 0)) {
        // A short text is decoded on the stack first, so that its string takes the memory it needs rather
        // than two bytes per byte of UTF-8 (a table holds many of them).
        constexpr qsizetype kShort = 256;
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        if (aBytes > 0 && decoder.requiredSpace(aBytes) <= kShort) {
            QChar buffer[kShort];
            const QChar* end = decoder.appendToBuffer(buffer, QByteArrayView(aUtf8, aBytes));
            const QStringView text(buffer, end - buffer);
            if (!text.contains(QChar::ReplacementCharacter)) return text.toString();
        } else {
            QString text = QString::fromUtf8(aUtf8, aBytes);
            if (!text.isEmpty() && !QStringView(text).contains(QChar::ReplacementCharacter)) return text;
        }
    }
    const auto* utf16 = static_cast<const QChar*>(aApi.ColumnText16(aStmt, aColumn));
    return QString(utf16, aApi.ColumnBytes16(aStmt, aColumn) / qsizetype(sizeof(QChar)));
}

// The last few short texts of one column, so that a value repeated down the column (a type, a unit, a
// shop) is one shared string rather than a string per row. A column whose values do not repeat stops
// looking after a while.
class TTextCache {
  public:
    QString Get(const TSqliteApi& aApi, sqlite3_stmt* aStmt, int aColumn) {
        const auto* utf8 = reinterpret_cast<const char*>(aApi.ColumnText(aStmt, aColumn));
        const int bytes = aApi.ColumnBytes(aStmt, aColumn);
        if (FOff || !utf8 || bytes > kMaxBytes) return Text(aApi, aStmt, aColumn, utf8, bytes);
        for (int i = 0; i < FCount; ++i) {
            TEntry& e = FEntries[i];
            if (e.Size == bytes && std::memcmp(e.Bytes, utf8, std::size_t(bytes)) == 0) {
                ++FHits;
                return e.Text;
            }
        }
        if (++FMisses == kTrial && FHits < kTrial / 2) FOff = true;
        TEntry& e = FEntries[FNext];
        FNext = (FNext + 1) % kEntries;
        if (FCount < kEntries) ++FCount;
        std::memcpy(e.Bytes, utf8, std::size_t(bytes));
        e.Size = bytes;
        e.Text = Text(aApi, aStmt, aColumn, utf8, bytes);
        return e.Text;
    }

  private:
    static constexpr int kEntries = 8;
    static constexpr int kMaxBytes = 48;
    static constexpr int kTrial = 256;
    struct TEntry {
        char Bytes[kMaxBytes];
        int Size = 0;
        QString Text;
    };
    TEntry FEntries[kEntries];
    int FCount = 0;
    int FNext = 0;
    int FHits = 0;
    int FMisses = 0;
    bool FOff = false;
};

// One cell as ValueFromDb converts the QVariant that QtSql makes of it. The common pairs of storage class
// and field type are converted here; every other pair goes through that very QVariant.
TValue Cell(const TSqliteApi& aApi, sqlite3_stmt* aStmt, int aColumn, TFieldType aType, TTextCache& aTexts) {
    switch (aApi.ColumnType(aStmt, aColumn)) {
        case kSqliteNull:
            return {};
        case kSqliteInteger: {
            const qlonglong v = aApi.ColumnInt64(aStmt, aColumn);
            switch (aType) {
                case TFieldType::SmallInt:
                case TFieldType::Integer:
                case TFieldType::LargeInt:
                    return TValue(static_cast<std::int64_t>(v));
                case TFieldType::Float:
                    return TValue(static_cast<double>(v));
                case TFieldType::Currency:
                    return TValue(dataset::TCurrency::FromInteger(v));
                case TFieldType::Decimal:
                    return TValue(dataset::TDecimal::FromInteger(v));
                case TFieldType::Boolean:
                    return TValue(v != 0);
                default:
                    return ValueFromDb(QVariant(v), aType);
            }
        }
        case kSqliteFloat: {
            const double v = aApi.ColumnDouble(aStmt, aColumn);
            switch (aType) {
                case TFieldType::Float:
                    return TValue(v);
                case TFieldType::Currency:
                    return TValue(dataset::TCurrency::FromDouble(v));
                case TFieldType::Decimal:
                    return TValue(dataset::TDecimal::FromDouble(v));
                default:
                    return ValueFromDb(QVariant(v), aType);
            }
        }
        case kSqliteBlob: {
            QByteArray bytes(static_cast<const char*>(aApi.ColumnBlob(aStmt, aColumn)),
                             aApi.ColumnBytes(aStmt, aColumn));
            if (aType == TFieldType::Blob) return TValue(std::move(bytes));
            return ValueFromDb(QVariant(bytes), aType);
        }
        default: {
            QString text = aTexts.Get(aApi, aStmt, aColumn);
            if (aType == TFieldType::String || aType == TFieldType::Memo) return TValue(std::move(text));
            return ValueFromDb(QVariant(text), aType);
        }
    }
}

// The error QtSql records when a step fails, raised the way the QtSql path raises it.
[[noreturn]] void RaiseStepError(TSqlConnection& aConn, const TSqliteApi& aApi, sqlite3_stmt* aStmt,
                                 QSqlQuery& aQuery, int aCode) {
    int code = aCode;
    // A generic failure names its cause once the statement is reset.
    if (code == kSqliteError || code == kSqliteConstraint) code = aApi.Reset(aStmt);
    const auto* message = static_cast<const QChar*>(aApi.ErrMsg16(aApi.DbHandle(aStmt)));
    const QSqlError error(QCoreApplication::translate("QSQLiteResult", "Unable to fetch row"),
                          message ? QString(message) : QString(), QSqlError::ConnectionError,
                          QString::number(code));
    if (code == aCode) aApi.Reset(aStmt);
    aQuery.finish();
    aConn.RaiseError(QStringLiteral("fetch failed"), error);
}

}  // namespace

bool CanReadSqliteRows(const QSqlQuery& aQuery, std::size_t aFieldCount) {
    if (!GEnabled.load(std::memory_order_relaxed)) return false;
    if (!aQuery.isActive() || !aQuery.isForwardOnly() || !aQuery.isValid()) return false;
    const QSqlDriver* driver = aQuery.driver();
    if (!driver || driver->dbmsType() != QSqlDriver::SQLite) return false;
    sqlite3_stmt* stmt = StatementOf(aQuery);
    const TSqliteApi* api = stmt ? Api(driver) : nullptr;
    return api && api->ColumnCount(stmt) == static_cast<int>(aFieldCount);
}

void ReadSqliteRows(TSqlConnection& aConn, QSqlQuery& aQuery, TFieldDefs& aFields,
                    const std::function<void(dataset::TRowValues&&)>& aRow) {
    const TSqliteApi& api = *Api(aQuery.driver());
    sqlite3_stmt* stmt = StatementOf(aQuery);
    const int n = static_cast<int>(aFields.size());
    std::vector<TFieldType> types(aFields.size());
    for (int i = 0; i < n; ++i) types[std::size_t(i)] = aFields[std::size_t(i)].DataType;
    std::vector<TTextCache> texts(aFields.size());
    std::uint64_t read = 0;
    // Each row goes straight into its compact form: the values that are not null, and a bit per field.
    dataset::TRowBuilder row;
    for (;;) {
        const int rc = api.Step(stmt);
        if (rc == kSqliteDone) break;
        if (rc != kSqliteRow) RaiseStepError(aConn, api, stmt, aQuery, rc);
        row.Start(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            TValue v = Cell(api, stmt, i, types[std::size_t(i)], texts[std::size_t(i)]);
            if (v.IsNull()) continue;
            if (types[std::size_t(i)] == TFieldType::String) {
                dataset::TFieldDef& def = aFields[std::size_t(i)];
                if (def.Size > 0 && v.StringRef().size() > def.Size)
                    def.Size = static_cast<int>(v.StringRef().size());
            }
            row.Add(std::size_t(i), std::move(v));
        }
        ++read;
        aRow(row.Finish());
    }
    // Done: the query must not step again (SQLite would start the statement over).
    aQuery.finish();
    GRowsRead.fetch_add(read, std::memory_order_relaxed);
}

void SetSqliteRowsEnabled(bool aEnabled) {
    GEnabled.store(aEnabled, std::memory_order_relaxed);
}

std::uint64_t SqliteRowsRead() {
    return GRowsRead.load(std::memory_order_relaxed);
}

}  // namespace nuv::db
