/*
 * Holds the table catalogue, built once by BuildCatalogue on first use and kept for the program's
 * life. Name lookups compare case-insensitively and scan the whole list, so pointers handed out
 * point into that static list and stay valid.
 */
#include "schema/SchemaCatalog.h"

namespace nuv::schema {

QString RoleName(TRole aRole) {
    return aRole == TRole::Shop ? QStringLiteral("shop") : QStringLiteral("hq");
}

const TColumnDef* TTableDef::Column(const QString& aName) const {
    for (const auto& c : Columns)
        if (c.Name.compare(aName, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

// Key columns come back in their column order, and the list is empty for a table with no key
// column.
QStringList TTableDef::KeyColumns() const {
    QStringList out;
    for (const auto& c : Columns)
        if (c.Key) out << c.Name;
    return out;
}

QList<TTableDef> BuildCatalogue();  // SchemaTables.cpp

const QList<TTableDef>& Catalogue() {
    static const QList<TTableDef> catalogue = BuildCatalogue();
    return catalogue;
}

const TTableDef* FindTableDef(const QString& aName) {
    for (const auto& t : Catalogue())
        if (t.Name.compare(aName, Qt::CaseInsensitive) == 0) return &t;
    return nullptr;
}

QList<const TTableDef*> LoggedTables(TRole aRole) {
    QList<const TTableDef*> out;
    for (const auto& t : Catalogue())
        if (t.InRole(aRole) && t.LogMode(aRole) != TLogMode::None) out << &t;
    return out;
}

}  // namespace nuv::schema
