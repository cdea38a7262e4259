// Table metadata as the database's own catalogue describes it (columns, types, sizes, not-null, primary
// key). Plain values; any thread. Read and cached by TSqlConnection.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace nuv::db {

// The logical kind of a column, independent of the dialect's type names.
enum class TColumnKind {
    String,
    Int16,
    Int32,
    Int64,
    Bool,
    Float,
    Currency,
    Decimal,
    Date,
    Time,
    DateTime,
    Blob,
    Memo,
    Unknown
};

struct TColumnMeta {
    QString Name;      // canonical spelling (reported in packets)
    QString DbName;    // the name as the database stores it (what SQL quotes)
    QString TypeName;  // the catalogue's type text ("VARCHAR(30)", "character varying", "money")
    TColumnKind Kind = TColumnKind::Unknown;
    int Size = 0;       // characters for strings, 0 otherwise
    int Precision = 0;  // decimals
    int Scale = 0;
    bool NotNull = false;
    bool PrimaryKey = false;
    // Filled by the database (identity, serial, INTEGER PRIMARY KEY).
    bool AutoIncrement = false;
    // The database fills a default when an insert leaves the column out.
    bool HasDefault = false;
};

struct TTableMeta {
    QString Name;    // canonical spelling
    QString DbName;  // the name as the database stores it (what SQL quotes)
    bool IsView = false;
    QList<TColumnMeta> Columns;  // in table order

    // The column of that name (case-insensitive), or nullptr.
    const TColumnMeta* Column(const QString& aName) const;
    int ColumnIndex(const QString& aName) const;
    // Primary-key columns in table order.
    QStringList KeyColumns() const;
};

// Names and kinds that a database cannot keep itself: PostgreSQL folds unquoted names to lower case and has
// no column type that reads as Boolean while comparing with 0 and 1. The schema catalogue supplies these
// hints process-wide; without them PostgreSQL names are reported in lower case and flags as small integers.
struct TColumnHint {
    QString Name;
    TColumnKind Kind = TColumnKind::Unknown;
};

class TCatalogHints {
  public:
    virtual ~TCatalogHints() = default;
    // The spelling of a table the catalogue knows (case-insensitive), else empty.
    virtual QString TableName(const QString& aTable) const = 0;
    // The spelling and kind of a column. aTable may be empty: then any table's column of that name.
    // Returns false when the catalogue does not know it.
    virtual bool Column(const QString& aTable, const QString& aColumn, TColumnHint& aHint) const = 0;
};

// REQUIRES: aHints outlives every connection; set once at start-up (nullptr removes them).
void SetCatalogHints(const TCatalogHints* aHints);
const TCatalogHints* CatalogHints();

// The kind of a dialect's type name ("varchar(30)", "money", "timestamp without time zone").
TColumnKind ColumnKindOfTypeName(const QString& aTypeName, int aPrecision = 0, int aScale = 0);

}  // namespace nuv::db
