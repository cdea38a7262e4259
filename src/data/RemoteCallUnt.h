// How a rule method calls its server method at headquarters: the choice between the remote and the local
// form, one call over a connection of the remote pool with the standard or the quiet error path, and the
// data packets carried in data parameters. Thread of the calling rule (the engine thread).
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "data/DBHelperUnt.h"
#include "data/EngineContextUnt.h"
#include "data/ServerDefineUnt.h"
#include "platform/rpc/RpcCommand.h"
#include "platform/rpc/RpcMethod.h"

namespace nuv::rpc {
class TRpcCommand;
class TRpcParam;
}  // namespace nuv::rpc

namespace nuv {

class TBaseRule;

// A remote-capable method runs its remote form while RemoteMode is on.
inline bool UseRemoteForm(const TEngineContext& aContext) {
    return aContext.RemoteMode;
}
// The methods of the local group call headquarters only when RemoteMode is on and IsLocalHost off.
inline bool UseRemoteFormOfLocalGroup(const TEngineContext& aContext) {
    return aContext.RemoteMode && !aContext.IsLocalHost;
}

enum class TRemoteErrorPath {
    // Disconnect, log, raise EShowNuvException "远程错误:" + message.
    Standard,
    // Disconnect only; the method supplies its own fallback result.
    Quiet
};

// Sets the inputs on the prepared command, by name, with the accessor of each one's kind.
using TRemoteInputs = std::function<void(rpc::TRpcCommand& aCommand)>;
// Reads "ReturnParameter" and the out-parameters from the executed command. Runs inside the error guard,
// so a reply that cannot be read fails the call like any other error; assign the rule method's result and
// out-arguments only once everything has been read, so that a failed call leaves them as they were.
using TRemoteResults = std::function<void(rpc::TRpcCommand& aCommand)>;

// One remote call of aCommand ("Class.Method") for aRule: takes a connection (InitDsConnection), sets the
// command type and text, prepares, sets the inputs, executes, reads the results, and gives the connection
// back (ReleaseDsConnection) on every path; a connection the rule holds already (TRemoteConnectionScope)
// is used and stays held. Returns true when the call ran. On an error the standard path
// raises EShowNuvException (an error without a message is given one naming the method, so it is raised
// too); the quiet path returns false.
bool RemoteCall(TBaseRule& aRule, const QString& aCommand, const TRemoteInputs& aSetInputs,
                const TRemoteResults& aReadResults, TRemoteErrorPath aPath = TRemoteErrorPath::Standard);

// A data parameter as the rules hold it: std::nullopt for an empty (null) value. Decoding errors raise
// EPacketError.
TPacketVariant GetAsData(const rpc::TRpcParam& aParam);
void SetAsData(rpc::TRpcParam& aParam, const TPacketVariant& aData);

// A parameter of the prepared command by name; "ReturnParameter" of an executed one.
rpc::TRpcParam& Param(rpc::TRpcCommand& aCommand, const char* aName);
rpc::TRpcParam& ReturnParam(rpc::TRpcCommand& aCommand);

// Holds one remote connection on aRule for a scope, so that the rule's remote calls in it go over that one
// connection one after the other instead of each taking one from the pool and giving it back. Takes it only
// when methods of form rule aForm run their remote form here (the local forms need none) and the rule holds
// none yet; gives back only what it took. A failed call raises on the standard error path, which ends the
// scope with the connection.
class TRemoteConnectionScope {
  public:
    TRemoteConnectionScope(TBaseRule& aRule, rpc::TFormRule aForm);
    ~TRemoteConnectionScope();
    TRemoteConnectionScope(const TRemoteConnectionScope&) = delete;
    TRemoteConnectionScope& operator=(const TRemoteConnectionScope&) = delete;

  private:
    TBaseRule& FRule;
    bool FTaken = false;
};

// --- Calls bound to a declared method ------------------------------------------------------------------

// Whether a method of that form rule runs its remote form in this program.
inline bool UsesRemoteForm(const TEngineContext& aContext, rpc::TFormRule aRule) {
    return aRule == rpc::TFormRule::Remote ? UseRemoteForm(aContext) : UseRemoteFormOfLocalGroup(aContext);
}

namespace detail {

template <class A>
using TOutSlot = std::conditional_t<rpc::TArgTraits<A>::IsOutput,
                                    std::optional<typename rpc::TArgTraits<A>::Value>, std::monostate>;

template <class F, class TArgs, std::size_t... I>
void SetInputs(const rpc::TRemoteMethod<F>& aMethod, rpc::TRpcCommand& aCommand, const TArgs& aArgs,
               std::index_sequence<I...>) {
    using TDeclared = typename rpc::TRemoteMethod<F>::Form::Params;
    [[maybe_unused]] const auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        using A = std::tuple_element_t<K, TDeclared>;
        if constexpr (!rpc::TArgTraits<A>::IsOutput)
            rpc::TKindTraits<typename rpc::TArgTraits<A>::Value>::Set(Param(aCommand, aMethod.Name(K)),
                                                                      std::get<K>(aArgs));
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
}

template <class F, std::size_t... I>
auto ReadOutputs(const rpc::TRemoteMethod<F>& aMethod, rpc::TRpcCommand& aCommand,
                 std::index_sequence<I...>) {
    using TDeclared = typename rpc::TRemoteMethod<F>::Form::Params;
    [[maybe_unused]] const auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        using A = std::tuple_element_t<K, TDeclared>;
        if constexpr (rpc::TArgTraits<A>::IsOutput) {
            return TOutSlot<A>(
                rpc::TKindTraits<typename rpc::TArgTraits<A>::Value>::Get(Param(aCommand, aMethod.Name(K))));
        } else {
            return TOutSlot<A>{};
        }
    };
    return std::tuple{one(std::integral_constant<std::size_t, I>{})...};
}

template <class TArgs, class TSlots, std::size_t... I>
void AssignOutputs(TArgs& aArgs, TSlots& aSlots, std::index_sequence<I...>) {
    [[maybe_unused]] const auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        auto& slot = std::get<K>(aSlots);
        if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(slot)>, std::monostate>)
            std::get<K>(aArgs) = std::move(*slot);
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
}

// Every out-parameter argument must be a modifiable value of the declared kind.
template <class TDeclared, class... Args, std::size_t... I>
constexpr bool OutputsFit(std::index_sequence<I...>) {
    return ((!rpc::TArgTraits<std::tuple_element_t<I, TDeclared>>::IsOutput ||
             (std::is_lvalue_reference_v<std::tuple_element_t<I, std::tuple<Args...>>> &&
              std::is_same_v<std::remove_reference_t<std::tuple_element_t<I, std::tuple<Args...>>>,
                             typename rpc::TArgTraits<std::tuple_element_t<I, TDeclared>>::Value>)) &&
            ...);
}

}  // namespace detail

// The remote form of aMethod for aRule: one call with the arguments by position; the result and the
// out-parameters are assigned only once the whole reply has been read, so a failed call leaves the
// out-arguments as they were. Returns the result, or the result type's default value when the call
// failed on the quiet path; oRan tells whether it ran.
template <class F, class... Args>
typename rpc::TRemoteMethod<F>::Result CallRemote(TBaseRule& aRule, const rpc::TRemoteMethod<F>& aMethod,
                                                  TRemoteErrorPath aPath, bool& oRan, Args&&... aArgs) {
    using M = rpc::TRemoteMethod<F>;
    using R = typename M::Result;
    using TDeclared = typename M::Form::Params;
    static_assert(sizeof...(Args) == M::Arity, "one argument for each parameter of the method");
    static_assert(detail::OutputsFit<TDeclared, Args&&...>(std::index_sequence_for<Args...>{}),
                  "an out-parameter needs a modifiable variable of its declared type");
    auto args = std::forward_as_tuple(aArgs...);
    std::conditional_t<std::is_void_v<R>, std::monostate, std::remove_cvref_t<R>> result{};
    oRan = RemoteCall(
        aRule, aMethod.CommandText(),
        [&](rpc::TRpcCommand& aCommand) {
            detail::SetInputs(aMethod, aCommand, args, std::index_sequence_for<Args...>{});
        },
        [&](rpc::TRpcCommand& aCommand) {
            std::conditional_t<std::is_void_v<R>, std::monostate, std::remove_cvref_t<R>> value{};
            if constexpr (!std::is_void_v<R>)
                value = rpc::TKindTraits<std::remove_cvref_t<R>>::Get(ReturnParam(aCommand));
            auto slots = detail::ReadOutputs(aMethod, aCommand, std::index_sequence_for<Args...>{});
            result = std::move(value);
            detail::AssignOutputs(args, slots, std::index_sequence_for<Args...>{});
        },
        aPath);
    if constexpr (!std::is_void_v<R>) return result;
}

// The local form of aMethod: on aRule itself when the local form is one of its own methods, else on a
// fresh rule object of the local form's class, or the free function.
template <class F, class Rule, class... Args>
typename rpc::TRemoteMethod<F>::Result CallLocal(Rule& aRule, const rpc::TRemoteMethod<F>& aMethod,
                                                 Args&&... aArgs) {
    using Owner = typename rpc::TRemoteMethod<F>::Form::Owner;
    if constexpr (std::is_void_v<Owner>) {
        return aMethod.Local(std::forward<Args>(aArgs)...);
    } else if constexpr (std::is_base_of_v<Owner, Rule>) {
        return (aRule.*aMethod.Local)(std::forward<Args>(aArgs)...);
    } else {
        Owner rule(aRule.Context());
        return (rule.*aMethod.Local)(std::forward<Args>(aArgs)...);
    }
}

// A rule method's whole body: the remote form (standard error path: a failure raises EShowNuvException)
// or the local form, by the method's form rule.
template <class F, class Rule, class... Args>
typename rpc::TRemoteMethod<F>::Result Call(Rule& aRule, const rpc::TRemoteMethod<F>& aMethod,
                                            Args&&... aArgs) {
    if (!UsesRemoteForm(aRule.Context(), aMethod.Rule))
        return CallLocal(aRule, aMethod, std::forward<Args>(aArgs)...);
    bool ran = false;
    return CallRemote(aRule, aMethod, TRemoteErrorPath::Standard, ran, std::forward<Args>(aArgs)...);
}

}  // namespace nuv
