/*
 * Keeps server-method definitions in a vector sorted by command text, so lookups are binary
 * searches and the command list comes out in order. A registry built on first use collects
 * declarations and their faults during static initialisation. The first read freezes it and raises
 * every collected fault.
 */
#include "RpcCatalogue.h"

#include "RpcError.h"

#include <algorithm>
#include <mutex>

namespace nuv::rpc {

// Linear scan in declaration order; Add forbids repeated names, so at most one entry matches.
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

// Inputs are searched first, but names are unique across inputs and outputs, so the order cannot
// pick a different parameter.
bool TMethodDef::IsSecret(const QString& aName) const {
    const TMethodParam* p = FindInput(aName);
    if (!p) p = FindOutput(aName);
    return p && p->Secret;
}

void TMethodCatalogue::Add(TMethodDef aMethod) {
    // A text such as "A.B" passes; "AB" or an empty text is refused.
    if (aMethod.Command.isEmpty() || !aMethod.Command.contains(QLatin1Char('.')))
        throw ENuvException(
            QStringLiteral("server method name \"%1\" is not of the form Class.Method").arg(aMethod.Command));
    if (Find(aMethod.Command))
        throw ENuvException(QStringLiteral("server method \"%1\" is listed twice").arg(aMethod.Command));
    // The result's name joins the list, so an input or output named "ReturnParameter" clashes with
    // a result and is refused.
    QStringList names;
    for (const auto& p : aMethod.Inputs) names << p.Name;
    for (const auto& p : aMethod.Outputs) names << p.Name;
    if (aMethod.Result) names << QString::fromLatin1(kReturnParameter);
    for (const QString& name : names)
        if (name.isEmpty() || names.count(name) > 1)
            throw ENuvException(
                QStringLiteral("server method \"%1\": parameter name \"%2\" is empty or repeated")
                    .arg(aMethod.Command, name));
    // Inserting at the lower bound keeps FMethods sorted by command, which Find's binary search
    // and the sorted Commands rely on.
    const auto at = std::lower_bound(FMethods.begin(), FMethods.end(), aMethod.Command,
                                     [](const TMethodDef& m, const QString& c) { return m.Command < c; });
    FMethods.insert(at, std::move(aMethod));
}

const TMethodDef* TMethodCatalogue::Find(const QString& aCommand) const {
    const auto at = std::lower_bound(FMethods.begin(), FMethods.end(), aCommand,
                                     [](const TMethodDef& m, const QString& c) { return m.Command < c; });
    // lower_bound yields the first entry not less than the text, so equality must still be
    // checked.
    return at != FMethods.end() && at->Command == aCommand ? &*at : nullptr;
}

QStringList TMethodCatalogue::Commands() const {
    QStringList out;
    for (const auto& m : FMethods) out << m.Command;
    return out;
}

namespace {

struct TRegistry {
    // Guards Catalogue, Faults and IsFrozen (methods register during static initialisation).
    std::mutex Lock;
    TMethodCatalogue Catalogue;
    QStringList Faults;
    std::once_flag Frozen;
    bool IsFrozen = false;
};

// Function-local static: it is built on first use, so registrations from other files' static
// initialisers work whatever their order.
TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

}  // namespace

namespace detail {
void RegisterMethodDef(TMethodDef aMethod) {
    TRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    if (registry.IsFrozen) {
        registry.Faults
            << QStringLiteral("server method \"%1\" was declared after the first call").arg(aMethod.Command);
        return;
    }
    // Catching here keeps an exception from escaping a static initialiser, which would end the
    // program; MethodCatalogue reports the fault later.
    try {
        registry.Catalogue.Add(std::move(aMethod));
    } catch (const std::exception& e) {
        registry.Faults << QString::fromUtf8(e.what());
    }
}
}  // namespace detail

const TMethodCatalogue& MethodCatalogue() {
    TRegistry& registry = Registry();
    // call_once sets the flag under the lock exactly once; later reads skip the lock.
    std::call_once(registry.Frozen, [&] {
        std::lock_guard<std::mutex> guard(registry.Lock);
        registry.IsFrozen = true;
    });
    // Faults are only ever added before the freeze, so they are read without the lock here.
    if (!registry.Faults.isEmpty())
        throw ENuvException(QStringLiteral("the method catalogue is faulty: %1")
                                .arg(registry.Faults.join(QStringLiteral("; "))));
    return registry.Catalogue;
}

QString MethodSignature(const TMethodDef& aMethod) {
    const auto list = [](const std::vector<TMethodParam>& aParams) {
        QStringList out;
        for (const auto& p : aParams) out << p.Name + QStringLiteral(": ") + ParamKindName(p.Kind);
        return out.join(QStringLiteral(", "));
    };
    QString text = aMethod.Command + QLatin1Char('(') + list(aMethod.Inputs) + QStringLiteral(") -> ") +
                   (aMethod.Result ? ParamKindName(*aMethod.Result) : QStringLiteral("none"));
    // Outputs appear after "; " only when the method has any.
    if (!aMethod.Outputs.empty()) text += QStringLiteral("; ") + list(aMethod.Outputs);
    return text;
}

const TMethodDef& RequireMethod(const QString& aCommand) {
    // MethodCatalogue may raise ENuvException first, when the catalogue has faults.
    const TMethodDef* method = MethodCatalogue().Find(aCommand);
    if (!method)
        throw ERpcError(TRpcErrorCode::InvalidCall,
                        QStringLiteral("unknown server method \"%1\"").arg(aCommand));
    return *method;
}

}  // namespace nuv::rpc
