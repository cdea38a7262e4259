// The catalogue's spelling of table and column names (and kinds) for databases that fold names to lower case
// (PostgreSQL), so that packets carry "F_ShopID" rather than "f_shopid". Any thread after installation.
#pragma once

#include "platform/db/TableMeta.h"

namespace nuv::schema {

// The hints drawn from the schema catalogue.
const db::TCatalogHints& SchemaHints();
// Makes them the process's catalogue hints (db::SetCatalogHints); call once at start-up.
void InstallSchemaHints();

}  // namespace nuv::schema
