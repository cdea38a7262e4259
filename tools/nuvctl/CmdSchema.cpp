// nuvctl schema: print the DDL of a shop or headquarters database, or create one.
#include "CtlCommand.h"
#include "platform/db/SqlConnection.h"
#include "schema/SchemaAccess.h"
#include "schema/SchemaDdl.h"

namespace nuv::ctl {
namespace {

bool RoleOf(const QString& aText, schema::TRole& aRole) {
    if (aText == u"shop")
        aRole = schema::TRole::Shop;
    else if (aText == u"hq")
        aRole = schema::TRole::Hq;
    else
        return false;
    return true;
}

int Ddl(QStringList aArgs) {
    schema::TRole role;
    const QString roleText = TakeOption(aArgs, QStringLiteral("--role"));
    const auto kind = db::DriverKindFromName(TakeOption(aArgs, QStringLiteral("--dialect")));
    if (!RoleOf(roleText, role) || !kind || !aArgs.isEmpty()) {
        Err(QStringLiteral("usage: nuvctl schema ddl --role shop|hq --dialect sqlite|pg|mssql"));
        return 2;
    }
    Out(schema::DdlScript(role, *kind));
    return 0;
}

int Init(QStringList aArgs) {
    schema::TRole role;
    const QString roleText = TakeOption(aArgs, QStringLiteral("--role"));
    const QString driver = TakeOption(aArgs, QStringLiteral("--driver"));
    const QString location = TakeOption(aArgs, QStringLiteral("--database"));
    const auto kind = db::DriverKindFromName(driver);
    if (!RoleOf(roleText, role) || !kind || *kind == db::TDriverKind::SqlServer || location.isEmpty() ||
        !aArgs.isEmpty()) {
        Err(QStringLiteral(
            "usage: nuvctl schema init --role shop|hq --driver sqlite|pg --database LOCATION"));
        return 2;
    }
    try {
        db::TConnectParams params;
        if (*kind == db::TDriverKind::SQLite) {
            params.Database = location;
            params.CreateIfMissing = true;
        } else {
            params = db::TConnectParams::FromPgConnInfo(location);
        }
        db::TSqlConnection conn;
        conn.Open(params);
        schema::CreateSchema(conn, role);
        Out(QStringLiteral("created the %1 database (%2)")
                .arg(schema::RoleName(role), db::DriverKindName(*kind)));
        return 0;
    } catch (const std::exception& e) {
        Err(QStringLiteral("nuvctl schema init: ") + ExceptionMessage(e));
        return 1;
    }
}

// Row-level security for a PostgreSQL headquarters database made before it existed (init makes it).
int Policies(QStringList aArgs) {
    const QString location = TakeOption(aArgs, QStringLiteral("--database"));
    if (location.isEmpty() || !aArgs.isEmpty()) {
        Err(QStringLiteral("usage: nuvctl schema policies --database PGCONNINFO"));
        return 2;
    }
    try {
        db::TSqlConnection conn;
        conn.Open(db::TConnectParams::FromPgConnInfo(location));
        if (!conn.FindTable(QStringLiteral("T_COMPUTERLIST"))) {
            Err(QStringLiteral(
                "nuvctl schema policies: this is no headquarters database (no T_COMPUTERLIST)"));
            return 1;
        }
        schema::ApplyRowSecurity(conn);
        Out(QStringLiteral("row-level security for shops is in place (role %1)")
                .arg(QString::fromLatin1(db::kShopRowRole)));
        return 0;
    } catch (const std::exception& e) {
        Err(QStringLiteral("nuvctl schema policies: ") + ExceptionMessage(e));
        return 1;
    }
}

const TCtlRegistrar kSchema(
    QStringLiteral("schema"),
    QStringLiteral(
        "schema ddl --role shop|hq --dialect sqlite|pg|mssql\n"
        "                          print the DDL of a shop or headquarters database\n"
        "  schema init --role shop|hq --driver sqlite|pg --database LOCATION\n"
        "                          create one (SQLite: a file path; PostgreSQL: a libpq connection string)\n"
        "  schema policies --database PGCONNINFO\n"
        "                          give a PostgreSQL headquarters database made before them the row-level\n"
        "                          security that confines shops (init makes it)"),
    [](const QStringList& aArgs) {
        QStringList args = aArgs;
        const QString sub = args.isEmpty() ? QString() : args.takeFirst();
        if (sub == u"ddl") return Ddl(args);
        if (sub == u"init") return Init(args);
        if (sub == u"policies") return Policies(args);
        Err(QStringLiteral("usage: nuvctl schema ddl|init|policies ..."));
        return 2;
    });

}  // namespace
}  // namespace nuv::ctl
