/*
 * Looks up a table's columns by name, keeps the process-wide catalogue hints, and maps a dialect's
 * type text to a logical column kind. The hints pointer is atomic, so connection threads can read
 * whatever start-up stored without taking a lock.
 */
#include "platform/db/TableMeta.h"

#include <atomic>

namespace nuv::db {

// The pointer points into Columns and stays valid only while that list is unchanged.
const TColumnMeta* TTableMeta::Column(const QString& aName) const {
    const int i = ColumnIndex(aName);
    return i < 0 ? nullptr : &Columns[i];
}

// Linear scan that returns the first case-insensitive match, or -1 when there is none.
int TTableMeta::ColumnIndex(const QString& aName) const {
    for (qsizetype i = 0; i < Columns.size(); ++i)
        if (Columns[i].Name.compare(aName, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    return -1;
}

QStringList TTableMeta::KeyColumns() const {
    QStringList out;
    for (const auto& c : Columns)
        if (c.PrimaryKey) out << c.Name;
    return out;
}

namespace {
// The pointer is not owned here; the caller keeps the hints object alive.
std::atomic<const TCatalogHints*> GHints{nullptr};
}

void SetCatalogHints(const TCatalogHints* aHints) {
    GHints.store(aHints);
}
const TCatalogHints* CatalogHints() {
    return GHints.load();
}

// Lower-cases the text and splits off any parenthesised arguments. Example: "NUMERIC(19,4)" gives
// t "numeric" with precision 19 and scale 4, which is Currency, while "numeric(18,2)" is Decimal
// and "nvarchar(max)" is Memo. Names not listed give Unknown.
TColumnKind ColumnKindOfTypeName(const QString& aTypeName, int aPrecision, int aScale) {
    QString t = aTypeName.trimmed().toLower();
    const qsizetype paren = t.indexOf(u'(');
    const QString args = paren >= 0 ? t.mid(paren + 1, t.indexOf(u')') - paren - 1) : QString();
    if (paren >= 0) t = t.left(paren).trimmed();
    // Precision and scale are taken from the text only when the caller passed precision 0;
    // otherwise the caller's values win.
    if (!args.isEmpty() && aPrecision == 0) {
        aPrecision = args.section(u',', 0, 0).trimmed().toInt();
        aScale = args.section(u',', 1, 1).trimmed().toInt();
    }
    if (t == u"varchar" || t == u"nvarchar" || t == u"char" || t == u"nchar" || t == u"character varying" ||
        t == u"character" || t == u"bpchar" || t == u"uniqueidentifier") {
        return args.trimmed() == u"max" ? TColumnKind::Memo : TColumnKind::String;
    }
    if (t == u"text" || t == u"ntext" || t == u"clob" || t == u"xml") return TColumnKind::Memo;
    if (t == u"smallint" || t == u"tinyint" || t == u"int2") return TColumnKind::Int16;
    if (t == u"int" || t == u"integer" || t == u"int4" || t == u"mediumint" || t == u"serial")
        return TColumnKind::Int32;
    if (t == u"bigint" || t == u"int8" || t == u"bigserial") return TColumnKind::Int64;
    if (t == u"bit" || t == u"boolean" || t == u"bool") return TColumnKind::Bool;
    if (t == u"float" || t == u"real" || t == u"double" || t == u"double precision" || t == u"float4" ||
        t == u"float8")
        return TColumnKind::Float;
    if (t == u"money" || t == u"smallmoney") return TColumnKind::Currency;
    if (t == u"decimal" || t == u"numeric")
        return aScale == 4 && aPrecision == 19 ? TColumnKind::Currency : TColumnKind::Decimal;
    if (t == u"date") return TColumnKind::Date;
    if (t == u"time" || t == u"time without time zone") return TColumnKind::Time;
    if (t == u"datetime" || t == u"datetime2" || t == u"smalldatetime" || t == u"timestamp" ||
        t == u"timestamp without time zone")
        return TColumnKind::DateTime;
    if (t == u"blob" || t == u"bytea" || t == u"image" || t == u"varbinary" || t == u"binary")
        return TColumnKind::Blob;
    return TColumnKind::Unknown;
}

}  // namespace nuv::db
