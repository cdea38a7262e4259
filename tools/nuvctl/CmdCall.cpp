// nuvctl call: runs one server method at headquarters with a shop's connection settings and prints
// "ReturnParameter" and the out-parameters, one per line.
#include "CtlCommand.h"
#include "data/DSConnectPoolUnt.h"
#include "data/EngineContextUnt.h"
#include "platform/dataset/PacketDump.h"
#include "platform/rpc/RpcCommand.h"
#include "platform/rpc/RpcError.h"
#include "sync/SyncMethodsUnt.h"
#include "util/NuvException.h"

#include <QDir>
#include <QFile>

#include <limits>

namespace nuv::ctl {
namespace {

// Trims the text and parses it as a 64-bit integer. A parse failure or a value outside [aMin,
// aMax] throws with the name, the text and the range. For example, "70000" fails for Int16 because
// it is above 32767, so the narrowing casts in SetInput never lose bits.
std::int64_t ParseInteger(const QString& aName, const QString& aText, std::int64_t aMin, std::int64_t aMax) {
    bool ok = false;
    const qlonglong value = aText.trimmed().toLongLong(&ok);
    if (!ok || value < aMin || value > aMax)
        throw ENuvException(QStringLiteral("parameter \"%1\": \"%2\" is not an integer from %3 to %4")
                                .arg(aName, aText)
                                .arg(aMin)
                                .arg(aMax));
    return value;
}

// Sets one input from its command-line text according to the parameter's kind.
void SetInput(rpc::TRpcParam& aParam, const QString& aText) {
    const QString& name = aParam.Name();
    switch (aParam.Kind()) {
        case rpc::TParamKind::Text:
            aParam.SetAsString(aText);
            break;
        case rpc::TParamKind::Int16:
            aParam.SetAsInt16(
                static_cast<std::int16_t>(ParseInteger(name, aText, std::numeric_limits<std::int16_t>::min(),
                                                       std::numeric_limits<std::int16_t>::max())));
            break;
        case rpc::TParamKind::Int32:
            aParam.SetAsInt32(
                static_cast<std::int32_t>(ParseInteger(name, aText, std::numeric_limits<std::int32_t>::min(),
                                                       std::numeric_limits<std::int32_t>::max())));
            break;
        case rpc::TParamKind::Int64:
            aParam.SetAsInt64(ParseInteger(name, aText, std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max()));
            break;
        // Accepts true, false, 1 or 0 in any case after trimming. Any other text throws.
        case rpc::TParamKind::Boolean: {
            const QString v = aText.trimmed().toLower();
            if (v == QLatin1String("true") || v == QLatin1String("1"))
                aParam.SetAsBoolean(true);
            else if (v == QLatin1String("false") || v == QLatin1String("0"))
                aParam.SetAsBoolean(false);
            else
                throw ENuvException(
                    QStringLiteral("parameter \"%1\": \"%2\" is not true or false").arg(name, aText));
            break;
        }
        case rpc::TParamKind::DateTime: {
            // Whole seconds are tried first, then a .zzz milliseconds suffix. Text matching
            // neither format throws.
            QDateTime value = QDateTime::fromString(aText.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!value.isValid())
                value = QDateTime::fromString(aText.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            if (!value.isValid())
                throw ENuvException(
                    QStringLiteral("parameter \"%1\": \"%2\" is not a date-time yyyy-MM-dd HH:mm:ss")
                        .arg(name, aText));
            aParam.SetAsDateTime(value);
            break;
        }
        case rpc::TParamKind::DataPacket: {
            // "@FILE": an encoded packet (as "nuvctl packet" reads them); empty: no data.
            if (aText.isEmpty()) {
                aParam.Clear();
                break;
            }
            if (!aText.startsWith(QLatin1Char('@')))
                throw ENuvException(
                    QStringLiteral("parameter \"%1\" is a data packet: give @FILE").arg(name));
            // mid(1) strips the leading '@', so "@pkt.bin" reads pkt.bin.
            QFile file(aText.mid(1));
            if (!file.open(QIODevice::ReadOnly))
                throw ENuvException(
                    QStringLiteral("parameter \"%1\": cannot read \"%2\"").arg(name, file.fileName()));
            aParam.SetAsVariant(dataset::TDataPacket::Decode(file.readAll()));
            break;
        }
    }
}

// Null parameters and non-packet parameters print their display text. A packet that holds data is
// printed through DumpPacket.
void PrintResult(const rpc::TRpcParam& aParam) {
    if (aParam.Kind() != rpc::TParamKind::DataPacket || aParam.IsNull()) {
        Out(aParam.Name() + QLatin1Char('=') + aParam.Value().ToDisplayText());
        return;
    }
    Out(aParam.Name() + QLatin1Char('=') + dataset::DumpPacket(aParam.GetAsVariant()));
}

// --list is handled before the home folder is required. --home wins over NUVSYNC_HOME, and a
// missing method or folder prints the usage and returns 2. After that it sets up the context,
// borrows one connection, prepares the method, sets the named inputs, checks that every input is
// given, executes, and prints each non-input parameter in parameter order.
int Call(QStringList aArgs) {
    if (aArgs.contains(QStringLiteral("--list"))) {
        const rpc::TMethodCatalogue& catalogue = rpc::MethodCatalogue();
        for (const QString& command : catalogue.Commands())
            Out(rpc::MethodSignature(*catalogue.Find(command)));
        return 0;
    }
    QString home = TakeOption(aArgs, QStringLiteral("--home"));
    if (home.isEmpty()) home = qEnvironmentVariable("NUVSYNC_HOME");
    if (aArgs.isEmpty() || home.isEmpty()) {
        Err(
            QStringLiteral("usage: nuvctl call --list | nuvctl call [--home DIR] Class.Method [name=value "
                           "...]  (DIR or NUVSYNC_HOME: "
                           "the shop's program folder)"));
        return 2;
    }
    // The shop's settings files are read from the program folder.
    qputenv("NUVSYNC_HOME", QDir(home).absolutePath().toUtf8());
    TEngineContext context;
    TEngineScope scope(context);
    context.SetSynchronizationStartupFlags();
    // One call: no keep-alive thread, and the connection is closed when it comes back.
    context.DSKeepConnection = false;

    // The method is the first argument left after the option has been taken out.
    const QString method = aArgs.takeFirst();
    TDSConnectionPool pool;
    // The loan must hold a connection before its command is requested, otherwise the call stops
    // here.
    TDSConnectionLoan loan(&pool);
    if (!loan) throw ENuvException(QStringLiteral("no remote connection available"));
    std::unique_ptr<rpc::TRpcCommand> command = loan->Connection();
    if (!command)
        throw ENuvException(QStringLiteral("连接到远程服务错误(无法创建命令)\r请检查Snap连接配置: %1")
                                .arg(loan->LastError()));
    command->SetCommandType(QString::fromLatin1(rpc::kServerMethodCommandType));
    command->SetText(method);
    // Parameters are looked up by name only after Prepare.
    command->Prepare();

    QStringList given;
    for (const QString& arg : aArgs) {
        // A result of eq <= 0 rejects both a missing '=' (-1) and an empty name, as in "=5" (0).
        // The value may be empty, as in "pkt=", which clears a packet parameter.
        const int eq = static_cast<int>(arg.indexOf(QLatin1Char('=')));
        if (eq <= 0) throw ENuvException(QStringLiteral("\"%1\" is not name=value").arg(arg));
        const QString name = arg.left(eq);
        rpc::TRpcParam& param = command->ParamByName(name);
        // Only inputs may be set, and each only once. Outputs and return values are rejected here.
        if (param.Direction() != rpc::TParamDirection::Input)
            throw ENuvException(QStringLiteral("\"%1\" is not an input of %2").arg(name, method));
        if (given.contains(name))
            throw ENuvException(QStringLiteral("parameter \"%1\" is given twice").arg(name));
        given << name;
        SetInput(param, arg.mid(eq + 1));
    }
    // Runs after every argument has been parsed, so the first missing input is reported in
    // parameter order.
    for (int i = 0; i < command->Params().Count(); ++i) {
        const rpc::TRpcParam& p = command->Params().At(i);
        if (p.Direction() == rpc::TParamDirection::Input && !given.contains(p.Name()))
            throw ENuvException(
                QStringLiteral("parameter \"%1\" of %2 is missing (give %1=VALUE)").arg(p.Name(), method));
    }

    command->ExecuteUpdate();
    for (int i = 0; i < command->Params().Count(); ++i) {
        const rpc::TRpcParam& p = command->Params().At(i);
        if (p.Direction() != rpc::TParamDirection::Input) PrintResult(p);
    }
    return 0;
}

// Any std::exception from Call becomes one error message and exit code 1. Usage errors return 2
// and success returns 0.
int Run(const QStringList& aArgs) {
    try {
        return Call(aArgs);
    } catch (const std::exception& e) {
        Err(ExceptionMessage(e));
        return 1;
    }
}

// Registers the "call" subcommand with its help text and Run when the program's statics are
// initialized.
const TCtlRegistrar kCall(
    QStringLiteral("call"),
    QStringLiteral("call [--home DIR] Class.Method [name=value ...]   run one server method\n"
                   "  call --list                                    list every server method"),
    Run);

}  // namespace
}  // namespace nuv::ctl
