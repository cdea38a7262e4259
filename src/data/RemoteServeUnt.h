// The headquarters side of a declared method: Serve binds its command to its local form in a dispatch
// table, reading the inputs by name and kind, running the local form on a fresh rule object and writing
// "ReturnParameter" and the out-parameters. Handlers run on the server's worker threads.
#pragma once

#include "platform/rpc/RpcDispatcher.h"
#include "platform/rpc/RpcMethod.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace nuv {

namespace detail {

template <class F, std::size_t... I>
auto ReadInputs(const rpc::TRemoteMethod<F>& aMethod, rpc::TRpcCallContext& aCall,
                std::index_sequence<I...>) {
    using TDeclared = typename rpc::TRemoteMethod<F>::Form::Params;
    [[maybe_unused]] const auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        using A = std::tuple_element_t<K, TDeclared>;
        using V = typename rpc::TArgTraits<A>::Value;
        if constexpr (rpc::TArgTraits<A>::IsOutput) {
            return V{};
        } else {
            return rpc::TKindTraits<V>::Get(aCall.Input(QString::fromLatin1(aMethod.Name(K))));
        }
    };
    return std::tuple{one(std::integral_constant<std::size_t, I>{})...};
}

template <class F, class TValues, std::size_t... I>
void WriteOutputs(const rpc::TRemoteMethod<F>& aMethod, rpc::TRpcCallContext& aCall, const TValues& aValues,
                  std::index_sequence<I...>) {
    using TDeclared = typename rpc::TRemoteMethod<F>::Form::Params;
    [[maybe_unused]] const auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        using A = std::tuple_element_t<K, TDeclared>;
        if constexpr (rpc::TArgTraits<A>::IsOutput)
            rpc::TKindTraits<typename rpc::TArgTraits<A>::Value>::Set(
                aCall.Output(QString::fromLatin1(aMethod.Name(K))), std::get<K>(aValues));
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
}

}  // namespace detail

// Registers the handler of aMethod; raises ENuvException when the command already has one.
template <class F>
void Serve(rpc::TRpcDispatcher& aDispatcher, const rpc::TRemoteMethod<F>& aMethod) {
    using M = rpc::TRemoteMethod<F>;
    using R = typename M::Result;
    using Owner = typename M::Form::Owner;
    aDispatcher.Register(aMethod.CommandText(), [&aMethod](rpc::TRpcCallContext& aCall) {
        const auto sequence = std::make_index_sequence<M::Arity>{};
        auto values = detail::ReadInputs(aMethod, aCall, sequence);
        const auto run = [&](auto&... aValues) -> R {
            if constexpr (std::is_void_v<Owner>) {
                return aMethod.Local(aValues...);
            } else {
                Owner rule;
                return (rule.*aMethod.Local)(aValues...);
            }
        };
        if constexpr (std::is_void_v<R>) {
            std::apply(run, values);
        } else {
            rpc::TKindTraits<std::remove_cvref_t<R>>::Set(aCall.Result(), std::apply(run, values));
        }
        detail::WriteOutputs(aMethod, aCall, values, sequence);
    });
}

}  // namespace nuv
