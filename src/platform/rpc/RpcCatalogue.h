// The catalogue of server methods: for each command text ("Class.Method") the input parameters in
// order with their kinds, the result kind and the out-parameters in order. The client's command object
// and the server's dispatch both check calls against it, so the two sides cannot drift apart.
// Filled during static initialisation, before any call is made; read from any thread.
#pragma once

#include "RpcValue.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace nuv::rpc {

// The name of the result parameter.
inline constexpr char kReturnParameter[] = "ReturnParameter";

struct TMethodParam {
    QString Name;
    TParamKind Kind;
    // A credential or key: its value is masked wherever a parameter list is logged or shown.
    bool Secret = false;
};

struct TMethodDef {
    // "Class.Method", matched exactly (case included).
    QString Command;
    std::vector<TMethodParam> Inputs;
    // Empty for a procedure: the method has no "ReturnParameter".
    std::optional<TParamKind> Result;
    std::vector<TMethodParam> Outputs;

    const TMethodParam* FindInput(const QString& aName) const;
    const TMethodParam* FindOutput(const QString& aName) const;
    // Whether the named parameter (input or output) is a secret.
    bool IsSecret(const QString& aName) const;
};

class TMethodCatalogue {
  public:
    // Adds a method; raises ENuvException when the command text is already listed or a parameter
    // name repeats within the method.
    void Add(TMethodDef aMethod);
    // The method of that command text, or nullptr.
    const TMethodDef* Find(const QString& aCommand) const;
    // Every command text, sorted.
    QStringList Commands() const;
    int Count() const { return static_cast<int>(FMethods.size()); }

  private:
    std::vector<TMethodDef> FMethods;
};

// The process's catalogue: every TRemoteMethod declared in the program (RpcMethod.h) registers its entry
// during static initialisation; the first read freezes it, and from then on it is read without locks and
// its entries never move. Raises ENuvException when a declaration was faulty (a command listed twice, a
// parameter name empty or repeated), naming every fault.
const TMethodCatalogue& MethodCatalogue();

// "Class.Method(aName: kind, ...) -> kind; oName: kind, ..." ("-> none" for a procedure).
QString MethodSignature(const TMethodDef& aMethod);

// Refusals shared by client and server; each names what it refuses.
// Raises ERpcError (InvalidArgument) when aCommand is not in the catalogue.
const TMethodDef& RequireMethod(const QString& aCommand);

}  // namespace nuv::rpc
