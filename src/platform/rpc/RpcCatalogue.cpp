#include "RpcCatalogue.h"

#include "RpcBaseMethods.h"
#include "RpcError.h"

#include <algorithm>
#include <mutex>

namespace nuv::rpc {

const TMethodParam* TMethodDef::FindInput(const QString& aName) const {
    for (const auto& p : Inputs)
        if (p.Name == aName) return &p;
    return nullptr;
}

const TMethodParam* TMethodDef::FindOutput(const QString& aName) const {
    for (const auto& p : Outputs)
        if (p.Name == aName) return &p;
    return nullptr;
}

bool TMethodDef::IsSecret(const QString& aName) const {
    const TMethodParam* p = FindInput(aName);
    if (!p) p = FindOutput(aName);
    return p && p->Secret;
}

void TMethodCatalogue::Add(TMethodDef aMethod) {
    if (aMethod.Command.isEmpty() || !aMethod.Command.contains(QLatin1Char('.')))
        throw ENuvException(
            QStringLiteral("server method name \"%1\" is not of the form Class.Method").arg(aMethod.Command));
    if (Find(aMethod.Command))
        throw ENuvException(QStringLiteral("server method \"%1\" is listed twice").arg(aMethod.Command));
    QStringList names;
    for (const auto& p : aMethod.Inputs) names << p.Name;
    for (const auto& p : aMethod.Outputs) names << p.Name;
    if (aMethod.Result) names << QString::fromLatin1(kReturnParameter);
    for (const QString& name : names)
        if (name.isEmpty() || names.count(name) > 1)
            throw ENuvException(
                QStringLiteral("server method \"%1\": parameter name \"%2\" is empty or repeated")
                    .arg(aMethod.Command, name));
    const auto at = std::lower_bound(FMethods.begin(), FMethods.end(), aMethod.Command,
                                     [](const TMethodDef& m, const QString& c) { return m.Command < c; });
    FMethods.insert(at, std::move(aMethod));
}

const TMethodDef* TMethodCatalogue::Find(const QString& aCommand) const {
    const auto at = std::lower_bound(FMethods.begin(), FMethods.end(), aCommand,
                                     [](const TMethodDef& m, const QString& c) { return m.Command < c; });
    return at != FMethods.end() && at->Command == aCommand ? &*at : nullptr;
}

QStringList TMethodCatalogue::Commands() const {
    QStringList out;
    for (const auto& m : FMethods) out << m.Command;
    return out;
}

namespace {
std::mutex& CatalogueLock() {
    static std::mutex lock;
    return lock;
}

TMethodCatalogue& Global() {
    static TMethodCatalogue catalogue = [] {
        TMethodCatalogue c;
        for (auto& m : BaseMethods()) c.Add(std::move(m));
        return c;
    }();
    return catalogue;
}
}  // namespace

const TMethodCatalogue& MethodCatalogue() {
    return Global();
}

void RegisterMethods(std::vector<TMethodDef> aMethods) {
    std::lock_guard<std::mutex> guard(CatalogueLock());
    TMethodCatalogue& catalogue = Global();
    for (auto& m : aMethods) catalogue.Add(std::move(m));
}

const TMethodDef& RequireMethod(const QString& aCommand) {
    const TMethodDef* method = MethodCatalogue().Find(aCommand);
    if (!method)
        throw ERpcError(TRpcErrorCode::InvalidCall,
                        QStringLiteral("unknown server method \"%1\"").arg(aCommand));
    return *method;
}

}  // namespace nuv::rpc
