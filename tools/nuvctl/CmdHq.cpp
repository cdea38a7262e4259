// nuvctl hq: administration of the headquarters server's configuration and computer registry.
#include "CtlCommand.h"
#include "config/IniFileUnt.h"
#include "config/NuvDesUnt.h"
#include "hq/HqConfigUnt.h"
#include "hq/HqRegistryUnt.h"
#include "platform/db/SqlConnection.h"
#include "util/NuvException.h"

#include <QTextStream>

#include <cstdio>

namespace nuv::ctl {
namespace {

// Takes the options out of aArgs before the check below, so a leftover word means an unknown or
// misplaced option. A config file, a user and either --password or --password-stdin are all
// required.
int AddUser(QStringList aArgs) {
    const QString config = TakeOption(aArgs, QStringLiteral("--config"));
    const QString user = TakeOption(aArgs, QStringLiteral("--user"));
    QString password = TakeOption(aArgs, QStringLiteral("--password"));
    const bool fromStdin = TakeFlag(aArgs, QStringLiteral("--password-stdin"));
    if (config.isEmpty() || user.isEmpty() || (password.isEmpty() && !fromStdin) || !aArgs.isEmpty()) {
        Err(QStringLiteral(
            "usage: nuvctl hq adduser --config FILE --user U (--password P | --password-stdin)"));
        return 2;
    }
    if (fromStdin) {
        // Keeps the password out of the process list and the shell history.
        QTextStream in(stdin);
        // When --password and --password-stdin are both given, this line replaces the option's
        // value. An empty line is passed on as it is.
        password = in.readLine();
    }
    hq::AddHqUser(config, user, password);
    Out(QStringLiteral("user \"%1\" stored in %2").arg(user, config));
    return 0;
}

// With --remove, no --shop is needed. The shop, key and --shop-ini options are still taken out of
// aArgs, so they never trip the leftover-word check, but removal ignores them.
int Register(QStringList aArgs) {
    const QString configFile = TakeOption(aArgs, QStringLiteral("--config"));
    const QString id = TakeOption(aArgs, QStringLiteral("--installation-id"));
    const QString shop = TakeOption(aArgs, QStringLiteral("--shop"));
    const bool unknownShop = TakeFlag(aArgs, QStringLiteral("--allow-unknown-shop"));
    const bool remove = TakeFlag(aArgs, QStringLiteral("--remove"));
    const bool keyFromStdin = TakeFlag(aArgs, QStringLiteral("--key-stdin"));
    const QString shopIni = TakeOption(aArgs, QStringLiteral("--shop-ini"));
    if (configFile.isEmpty() || id.isEmpty() || (shop.isEmpty() && !remove) || !aArgs.isEmpty()) {
        Err(
            QStringLiteral("usage: nuvctl hq register --config FILE --installation-id ID (--shop SHOPID "
                           "[--allow-unknown-shop] [--key-stdin] [--shop-ini SYSTEM.INI] | --remove)"));
        return 2;
    }
    QString key;
    if (keyFromStdin) {
        // A key chosen elsewhere (a provisioning tool): kept out of the process list and the shell history.
        QTextStream in(stdin);
        // Trimmed, so a trailing carriage return or blank from a pipe or file never becomes part
        // of the key. Only a line that is empty after trimming is refused.
        key = in.readLine().trimmed();
        if (key.isEmpty()) {
            Err(QStringLiteral("nuvctl hq: no key on standard input"));
            return 2;
        }
    }
    // Load and Open may throw; Run catches the exception and turns it into exit status 1 with a
    // "nuvctl hq:" prefix.
    const hq::THqConfig config = hq::THqConfig::Load(configFile);
    db::TSqlConnection conn;
    conn.Open(config.DatabaseParams());
    if (remove) {
        // A false result means the installation ID was not in the registry, which is reported as
        // status 1 rather than as success.
        if (!hq::UnregisterComputer(conn, id)) {
            Err(QStringLiteral("computer \"%1\" is not registered").arg(id));
            return 1;
        }
        Out(QStringLiteral("computer \"%1\" removed from the registry").arg(id));
        return 0;
    }
    // Passes the stdin key, or an empty string when there was none. The returned value replaces
    // key, and everything below treats it as the computer's new key.
    key = hq::RegisterComputer(conn, id, shop, unknownShop, key);
    Out(QStringLiteral("computer \"%1\" registered for shop \"%2\"; any key it had before is void")
            .arg(id, shop));
    // Headquarters keeps only the key's hash: this is the one time it can be seen.
    const QString enciphered = VardEncryText(key, SettingsKey());
    // The key is enciphered with SettingsKey(), which is also the default key of "nuvctl cipher".
    // So "cipher decrypt" without --key reads the stored value back.
    if (!shopIni.isEmpty()) {
        TIniFile ini(shopIni);
        // The registration is already done when this write fails. The command therefore returns 1
        // although the registry has changed.
        if (!ini.WriteString(QStringLiteral("MiddleWare"), QStringLiteral("Key"), enciphered)) {
            Err(QStringLiteral(
                    "nuvctl hq: cannot write the key into %1; the computer is registered with a key "
                    "that nobody holds: register it again")
                    .arg(shopIni));
            return 1;
        }
        Out(QStringLiteral("its key is written, enciphered, to [MiddleWare] Key of %1").arg(shopIni));
        return 0;
    }
    // A caller that supplied the key on stdin already holds it, so neither the key nor its
    // enciphered form is printed.
    if (!keyFromStdin) {
        Out(QStringLiteral("key (shown this once): %1").arg(key));
        Out(QStringLiteral("for the shop's System.ini: [MiddleWare] Key=%1").arg(enciphered));
    }
    return 0;
}

// Only the subcommands run inside the try. An unknown subcommand falls through to the usage error
// with status 2, and any exception from adduser or register becomes status 1.
int Run(const QStringList& aArgs) {
    if (aArgs.isEmpty()) {
        Err(QStringLiteral("usage: nuvctl hq adduser|register ..."));
        return 2;
    }
    QStringList rest = aArgs.mid(1);
    try {
        if (aArgs.front() == QLatin1String("adduser")) return AddUser(rest);
        if (aArgs.front() == QLatin1String("register")) return Register(rest);
    } catch (const std::exception& e) {
        Err(QStringLiteral("nuvctl hq: %1").arg(ExceptionMessage(e)));
        return 1;
    }
    Err(QStringLiteral("nuvctl hq: unknown subcommand \"%1\" (adduser, register)").arg(aArgs.front()));
    return 2;
}

const TCtlRegistrar kHq(
    QStringLiteral("hq"),
    QStringLiteral("hq adduser --config FILE --user U (--password P | --password-stdin)\n"
                   "  hq register --config FILE --installation-id ID (--shop SHOPID "
                   "[--allow-unknown-shop] [--key-stdin] [--shop-ini SYSTEM.INI] | "
                   "--remove)\n"
                   "    gives the computer a new key: printed once, or written enciphered "
                   "into the shop's System.ini"),
    Run);

}  // namespace
}  // namespace nuv::ctl
