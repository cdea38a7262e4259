// nuvctl schema: print the DDL of a shop or headquarters database, create one, or bring an existing one
// up to date.
#include "CtlCommand.h"
#include "platform/db/SqlConnection.h"
#include "schema/SchemaAccess.h"
#include "schema/SchemaDdl.h"
#include "schema/SchemaUpgrade.h"

#include <optional>

namespace nuv::ctl {
namespace {

// Matches exactly and case-sensitively. On a false result aRole is left as it was.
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
    // Left uninitialised on purpose. It is read only after RoleOf has set it, because the || below
    // stops at the first failing test.
    schema::TRole role;
    const QString roleText = TakeOption(aArgs, QStringLiteral("--role"));
    // A dialect name that DriverKindFromName does not accept leaves kind empty, and the check
    // below refuses it.
    const auto kind = db::DriverKindFromName(TakeOption(aArgs, QStringLiteral("--dialect")));
    if (!RoleOf(roleText, role) || !kind || !aArgs.isEmpty()) {
        Err(QStringLiteral("usage: nuvctl schema ddl --role shop|hq --dialect sqlite|pg|mssql"));
        return 2;
    }
    // Only text is produced and no connection is opened. That is why SQL Server is accepted here
    // but refused by init and upgrade.
    Out(schema::DdlScript(role, *kind));
    return 0;
}

// The words "--role R --driver D --database LOCATION" of init and upgrade.
struct TTarget {
    schema::TRole Role = schema::TRole::Shop;
    db::TConnectParams Params;
};

// Takes all three options before the checks, so the leftover test sees only unknown words. The
// driver sqlserver is refused. aCreate matters only for SQLite.
std::optional<TTarget> TargetOf(QStringList& aArgs, bool aCreate) {
    TTarget target;
    const QString roleText = TakeOption(aArgs, QStringLiteral("--role"));
    const QString location = TakeOption(aArgs, QStringLiteral("--database"));
    const auto kind = db::DriverKindFromName(TakeOption(aArgs, QStringLiteral("--driver")));
    if (!RoleOf(roleText, target.Role) || !kind || *kind == db::TDriverKind::SqlServer ||
        location.isEmpty() || !aArgs.isEmpty())
        return std::nullopt;
    if (*kind == db::TDriverKind::SQLite) {
        target.Params.Database = location;
        target.Params.CreateIfMissing = aCreate;
    } else {
        // Replaces the whole of Params with what the libpq connection string describes, so
        // CreateIfMissing keeps that function's setting and aCreate has no effect here.
        target.Params = db::TConnectParams::FromPgConnInfo(location);
    }
    return target;
}

int Init(QStringList aArgs) {
    // Passing true lets a missing SQLite file be created; init is the only path that does so.
    const std::optional<TTarget> target = TargetOf(aArgs, true);
    if (!target) {
        Err(QStringLiteral(
            "usage: nuvctl schema init --role shop|hq --driver sqlite|pg --database LOCATION"));
        return 2;
    }
    try {
        db::TSqlConnection conn;
        conn.Open(target->Params);
        schema::CreateSchema(conn, target->Role);
        Out(QStringLiteral("created the %1 database (%2)")
                .arg(schema::RoleName(target->Role), db::DriverKindName(conn.Kind())));
        return 0;
    } catch (const std::exception& e) {
        Err(QStringLiteral("nuvctl schema init: ") + ExceptionMessage(e));
        return 1;
    }
}

int Upgrade(QStringList aArgs) {
    // Passing false means a missing SQLite file is not created. Open fails instead, and the catch
    // below reports it with status 1.
    const std::optional<TTarget> target = TargetOf(aArgs, false);
    if (!target) {
        Err(QStringLiteral(
            "usage: nuvctl schema upgrade --role shop|hq --driver sqlite|pg --database LOCATION"));
        return 2;
    }
    try {
        db::TSqlConnection conn;
        conn.Open(target->Params);
        // UpgradeSchema returns one line per change it made. An empty list means the database
        // needed nothing, which gets its own message.
        const QStringList done = schema::UpgradeSchema(conn, target->Role);
        for (const QString& line : done) Out(line);
        if (done.isEmpty())
            Out(QStringLiteral("the %1 database is up to date").arg(schema::RoleName(target->Role)));
        return 0;
    } catch (const std::exception& e) {
        Err(QStringLiteral("nuvctl schema upgrade: ") + ExceptionMessage(e));
        return 1;
    }
}

// Row-level security for a PostgreSQL headquarters database made before it existed (init makes it).
int Policies(QStringList aArgs) {
    // Takes no --role or --driver option: the location is always read as a PostgreSQL connection
    // string.
    const QString location = TakeOption(aArgs, QStringLiteral("--database"));
    if (location.isEmpty() || !aArgs.isEmpty()) {
        Err(QStringLiteral("usage: nuvctl schema policies --database PGCONNINFO"));
        return 2;
    }
    try {
        db::TSqlConnection conn;
        conn.Open(db::TConnectParams::FromPgConnInfo(location));
        // Stops before ApplyRowSecurity when the headquarters registry table is absent, so the
        // command is not applied to a shop database.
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
        "  schema upgrade --role shop|hq --driver sqlite|pg --database LOCATION\n"
        "                          bring an existing one up to date (unique keys; duplicate counters "
        "merged)\n"
        "  schema policies --database PGCONNINFO\n"
        "                          give a PostgreSQL headquarters database made before them the row-level\n"
        "                          security that confines shops (init makes it)"),
    [](const QStringList& aArgs) {
        // Copies the arguments because takeFirst changes the list. No arguments give an empty sub,
        // which reaches the usage line.
        QStringList args = aArgs;
        const QString sub = args.isEmpty() ? QString() : args.takeFirst();
        if (sub == u"ddl") return Ddl(args);
        if (sub == u"init") return Init(args);
        if (sub == u"upgrade") return Upgrade(args);
        if (sub == u"policies") return Policies(args);
        Err(QStringLiteral("usage: nuvctl schema ddl|init|upgrade|policies ..."));
        return 2;
    });

}  // namespace
}  // namespace nuv::ctl
