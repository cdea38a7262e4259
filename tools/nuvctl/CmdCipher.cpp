// nuvctl cipher: enciphers a settings value for System.ini, or deciphers a stored one.
#include <QTextStream>

#include <cstdio>

#include "CtlCommand.h"
#include "config/NuvDesUnt.h"

namespace nuv::ctl {
namespace {

// "-" reads the value from the first line of standard input, so that a password need not stand on the
// command line (and in the shell's history).
QString ValueArgument(const QString& aArg) {
    if (aArg != QLatin1String("-")) return aArg;
    QTextStream in(stdin);
    return in.readLine();
}

int RunCipher(const QStringList& aArgs) {
    QStringList args = aArgs;
    // The key defaults to the settings key (NUVSYNC_SETTINGS_KEY or the built-in one).
    const QString key = TakeOption(args, QStringLiteral("--key"), SettingsKey());
    if (args.size() != 2 || (args[0] != QLatin1String("encrypt") && args[0] != QLatin1String("decrypt"))) {
        Err(QStringLiteral("usage: nuvctl cipher encrypt TEXT|- [--key KEY]"));
        Err(QStringLiteral("       nuvctl cipher decrypt HEX|- [--key KEY]"));
        return 2;
    }
    try {
        const QString value = ValueArgument(args[1]);
        Out(args[0] == QLatin1String("encrypt") ? VardEncryText(value, key) : VardDecryText(value, key));
        return 0;
    } catch (const std::exception& e) {
        Err(ExceptionMessage(e));
        return 1;
    }
}

const TCtlRegistrar kCipher(
    QStringLiteral("cipher"),
    QStringLiteral("cipher encrypt TEXT|- [--key KEY]   encipher a settings value "
                   "(\"-\": read it from stdin)\n"
                   "  cipher decrypt HEX|- [--key KEY]    decipher a stored settings value"),
    RunCipher);

}  // namespace
}  // namespace nuv::ctl
