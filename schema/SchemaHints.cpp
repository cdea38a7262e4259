/*
 * Indexes the catalogue once by upper-cased table name and by upper-cased column name, and answers
 * the db layer's catalogue-hint queries from these indexes. TableName gives a table's catalogue
 * spelling. Column gives a column's spelling and kind, taken from the named table when that table
 * has the column and otherwise from any table. InstallSchemaHints registers the single static
 * instance.
 */
#include "schema/SchemaHints.h"

#include <QHash>

#include "schema/SchemaCatalog.h"

namespace nuv::schema {

namespace {

class TSchemaHints : public db::TCatalogHints {
  public:
    TSchemaHints() {
        for (const TTableDef& t : Catalogue()) {
            FTables.insert(t.Name.toUpper(), &t);
            for (const TColumnDef& c : t.Columns)
                if (!FAnyColumn.contains(c.Name.toUpper())) FAnyColumn.insert(c.Name.toUpper(), &c);
        }
    }

    QString TableName(const QString& aTable) const override {
        const TTableDef* t = FTables.value(aTable.toUpper());
        return t ? t->Name : QString();
    }

    bool Column(const QString& aTable, const QString& aColumn, db::TColumnHint& aHint) const override {
        const TColumnDef* c = nullptr;
        if (!aTable.isEmpty())
            if (const TTableDef* t = FTables.value(aTable.toUpper())) c = t->Column(aColumn);
        if (!c) c = FAnyColumn.value(aColumn.toUpper());
        if (!c) return false;
        aHint.Name = c->Name;
        aHint.Kind = c->Kind;
        return true;
    }

  private:
    QHash<QString, const TTableDef*> FTables;
    QHash<QString, const TColumnDef*> FAnyColumn;
};

}  // namespace

const db::TCatalogHints& SchemaHints() {
    static const TSchemaHints hints;
    return hints;
}

void InstallSchemaHints() {
    db::SetCatalogHints(&SchemaHints());
}

}  // namespace nuv::schema
