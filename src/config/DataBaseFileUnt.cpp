/*
 * Turns a System.ini section into a database location by its "Type". Type 0 and unknown types give
 * "File" as written. Type 1 asks the address web service for the server's address, and type 4
 * reads it from the transfer database. Types 2 and 3 may publish this computer's address and then
 * return "File". Where a look-up yields nothing, the user is asked through UserPrompt.
 */
#include "config/DataBaseFileUnt.h"

#include "config/AddressWebServiceUnt.h"
#include "config/TransferRuleUnt.h"
#include "util/NuvLoggerUnt.h"
#include "util/UserPrompt.h"

namespace nuv {
namespace {

const QString kServerPrompt = QStringLiteral("请输入服务端IP地址");
const QString kLocalPrompt = QStringLiteral("请输入本地IP地址");

// A cancelled dialog gives an empty address; entered text is trimmed of outer blanks.
QString AskAddress(const QString& aPrompt) {
    QString value;
    if (!UserPrompt().InputBox(QStringLiteral("Nuv软件"), aPrompt, value)) return {};
    return value.trimmed();
}

}  // namespace

QString TDataBaseFile::Resolve(const QString& aSection, bool aIsUpdateRemoteIP) {
    const TIniFile ini = FAppInfo.Ini();
    const int type = ini.ReadInteger(aSection, QStringLiteral("Type"), 0);
    const QString file = ini.ReadString(aSection, QStringLiteral("File"), QString());
    // Type 0 needs no ciphered values, so it returns before any is read and can never raise a
    // deciphering error.
    if (type == 0) return file;

    const QString file1 = ini.ReadString(aSection, QStringLiteral("File1"), QString());
    const QString id = FAppInfo.ReadCiphered(aSection, QStringLiteral("ID"));
    const QString pwd = FAppInfo.ReadCiphered(aSection, QStringLiteral("PWD"));
    const QString path = FAppInfo.ReadCiphered(aSection, QStringLiteral("Path"));
    const QString path1 = FAppInfo.ReadCiphered(aSection, QStringLiteral("Path1"));
    // Publishing happens only for the section named "DataBase" (any case) and only when the caller
    // asks; other sections of Type 2 or 3 just return "File".
    const bool publish =
        aIsUpdateRemoteIP && QString::compare(aSection, QLatin1String("DataBase"), Qt::CaseInsensitive) == 0;

    TAddressWebService web;
    web.SetShowMessages(true);
    web.SetTimeoutMs(FTimeoutMs);

    switch (type) {
        case 1: {
            QString address = web.GetServerIP(path, id, pwd);
            if (address.isEmpty()) address = AskAddress(kServerPrompt);
            // Plain concatenation: when both the service and the prompt give nothing, the result
            // is File1 alone.
            return address + file1;
        }
        case 2:
            // The result of UpdateIP is ignored; the location returned is "File" either way.
            if (publish) web.UpdateIP(path, id, pwd, QLatin1Char(':') + file1);
            return file;
        case 3:
            if (publish) {
                QString address;
                try {
                    address = web.GetLocalIP(path);
                    // Path1 is a second service, tried only when the first yields no address.
                    if (address.isEmpty()) address = web.GetLocalIP(path1);
                    if (address.isEmpty()) address = AskAddress(kLocalPrompt);
                } catch (const std::exception&) {
                    // Any exception from the look-ups or the prompt leaves the address empty, so
                    // nothing is published.
                    address.clear();
                }
                // Without an address there is nothing to publish; writing ":" + "File1" would replace the
                // good address other computers look up with one that cannot work.
                if (!address.isEmpty()) {
                    QString message;
                    if (!TTransferRule(FAppInfo).UpdateIP(id, pwd, address + QLatin1Char(':') + file1,
                                                          message))
                        LogError(QStringLiteral("更新IP地址信息失败:") + message);
                }
            }
            return file;
        case 4: {
            QString address;
            try {
                address = TTransferRule(FAppInfo).GetIP(id, pwd);
            } catch (const std::exception& e) {
                LogError(QStringLiteral("读取IP地址信息失败:"), e);
                address.clear();
            }
            if (address.isEmpty()) address = AskAddress(kServerPrompt);
            const QString location = address + file1;
            // Only when both the address and File1 are empty does it fall back to "File".
            return location.isEmpty() ? file : location;
        }
        default:
            return file;
    }
}

}  // namespace nuv
