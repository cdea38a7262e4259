// One declaration per server method: a TRemoteMethod names the command, its local form (the function that
// runs the method's operation on a database) and the parameter names in the local form's order. Kinds,
// arity and which parameters are out-parameters come from the local form's signature, so a call or a
// handler that does not fit fails to compile. Declaring one registers its catalogue entry in the process
// catalogue during static initialisation (before the first call).
#pragma once

#include "RpcCatalogue.h"
#include "RpcParams.h"
#include "platform/dataset/DataPacket.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace nuv::rpc {

// A data parameter as rules hold it: std::nullopt stands for the null (empty) value.
using TPacketValue = std::optional<dataset::TDataPacket>;

// The C++ value type of each kind and how a parameter of that kind is written and read.
template <class T>
struct TKindTraits;

template <>
struct TKindTraits<QString> {
    static constexpr TParamKind Kind = TParamKind::Text;
    static void Set(TRpcParam& aParam, const QString& aValue) { aParam.SetAsString(aValue); }
    static QString Get(const TRpcParam& aParam) { return aParam.GetAsString(); }
};
template <>
struct TKindTraits<std::int16_t> {
    static constexpr TParamKind Kind = TParamKind::Int16;
    static void Set(TRpcParam& aParam, std::int16_t aValue) { aParam.SetAsInt16(aValue); }
    static std::int16_t Get(const TRpcParam& aParam) { return aParam.GetAsInt16(); }
};
template <>
struct TKindTraits<std::int32_t> {
    static constexpr TParamKind Kind = TParamKind::Int32;
    static void Set(TRpcParam& aParam, std::int32_t aValue) { aParam.SetAsInt32(aValue); }
    static std::int32_t Get(const TRpcParam& aParam) { return aParam.GetAsInt32(); }
};
template <>
struct TKindTraits<std::int64_t> {
    static constexpr TParamKind Kind = TParamKind::Int64;
    static void Set(TRpcParam& aParam, std::int64_t aValue) { aParam.SetAsInt64(aValue); }
    static std::int64_t Get(const TRpcParam& aParam) { return aParam.GetAsInt64(); }
};
template <>
struct TKindTraits<bool> {
    static constexpr TParamKind Kind = TParamKind::Boolean;
    static void Set(TRpcParam& aParam, bool aValue) { aParam.SetAsBoolean(aValue); }
    static bool Get(const TRpcParam& aParam) { return aParam.GetAsBoolean(); }
};
template <>
struct TKindTraits<QDateTime> {
    static constexpr TParamKind Kind = TParamKind::DateTime;
    static void Set(TRpcParam& aParam, const QDateTime& aValue) { aParam.SetAsDateTime(aValue); }
    static QDateTime Get(const TRpcParam& aParam) { return aParam.GetAsDateTime(); }
};
template <>
struct TKindTraits<TPacketValue> {
    static constexpr TParamKind Kind = TParamKind::DataPacket;
    static void Set(TRpcParam& aParam, const TPacketValue& aValue);
    // A malformed packet raises the dataset layer's packet error.
    static TPacketValue Get(const TRpcParam& aParam);
};

// How one parameter of a local form travels: a non-const lvalue reference is an out-parameter, anything
// else an input.
template <class A>
struct TArgTraits {
    using Value = std::remove_cvref_t<A>;
    static constexpr bool IsOutput =
        std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;
    static constexpr TParamKind Kind = TKindTraits<Value>::Kind;
};

// The shape of a local form: a member function of a rule class or a free function.
template <class F>
struct TLocalForm;
template <class R, class C, class... A>
struct TLocalForm<R (C::*)(A...)> {
    using Result = R;
    using Owner = C;
    using Params = std::tuple<A...>;
    static constexpr std::size_t Arity = sizeof...(A);
};
template <class R, class... A>
struct TLocalForm<R (*)(A...)> {
    using Result = R;
    using Owner = void;
    using Params = std::tuple<A...>;
    static constexpr std::size_t Arity = sizeof...(A);
};

// Which remote/local rule of the rule base decides between the two forms.
enum class TFormRule {
    // The remote form while the program runs in remote mode.
    Remote,
    // The local group: the remote form only in remote mode on a computer that is not the local host.
    LocalGroup
};

struct TParamName {
    const char* Name;
    // A credential or key: masked wherever a parameter list is logged or shown.
    bool Secret = false;
    TParamName(const char* aName, bool aSecret = false) : Name(aName), Secret(aSecret) {}  // NOLINT
};

namespace detail {
// Adds the method to the process catalogue (or notes why it cannot be added; the catalogue then refuses
// to be read, naming the fault).
void RegisterMethodDef(TMethodDef aMethod);
}  // namespace detail

template <class F>
class TRemoteMethod {
  public:
    using Form = TLocalForm<F>;
    using Result = typename Form::Result;
    static constexpr std::size_t Arity = Form::Arity;

    template <std::size_t N>
    TRemoteMethod(const char* aCommand, F aLocal, const TParamName (&aNames)[N],
                  TFormRule aRule = TFormRule::Remote)
        : Command(aCommand), Local(aLocal), Rule(aRule) {
        static_assert(N == Arity, "one parameter name for each parameter of the local form");
        for (std::size_t i = 0; i < N; ++i) FNames[i] = aNames[i].Name, FSecret[i] = aNames[i].Secret;
        detail::RegisterMethodDef(Def());
    }
    TRemoteMethod(const char* aCommand, F aLocal, TFormRule aRule = TFormRule::Remote)
        : Command(aCommand), Local(aLocal), Rule(aRule) {
        static_assert(Arity == 0, "the local form has parameters: name them");
        detail::RegisterMethodDef(Def());
    }
    TRemoteMethod(const TRemoteMethod&) = delete;
    TRemoteMethod& operator=(const TRemoteMethod&) = delete;

    const char* Command;
    F Local;
    TFormRule Rule;

    const char* Name(std::size_t aIndex) const { return FNames[aIndex]; }
    QString CommandText() const { return QString::fromLatin1(Command); }

    // The catalogue entry: inputs and outputs in the local form's order.
    TMethodDef Def() const {
        TMethodDef def;
        def.Command = QString::fromLatin1(Command);
        AddParams(def, std::make_index_sequence<Arity>{});
        if constexpr (!std::is_void_v<Result>) def.Result = TKindTraits<std::remove_cvref_t<Result>>::Kind;
        return def;
    }

  private:
    template <std::size_t... I>
    void AddParams(TMethodDef& aDef, std::index_sequence<I...>) const {
        (AddParam<std::tuple_element_t<I, typename Form::Params>>(aDef, I), ...);
    }
    template <class A>
    void AddParam(TMethodDef& aDef, std::size_t aIndex) const {
        TMethodParam param{QString::fromLatin1(FNames[aIndex] ? FNames[aIndex] : ""), TArgTraits<A>::Kind,
                           FSecret[aIndex]};
        (TArgTraits<A>::IsOutput ? aDef.Outputs : aDef.Inputs).push_back(std::move(param));
    }

    std::array<const char*, Arity> FNames{};
    std::array<bool, Arity> FSecret{};
};

template <class F, std::size_t N>
TRemoteMethod(const char*, F, const TParamName (&)[N], TFormRule = TFormRule::Remote) -> TRemoteMethod<F>;
template <class F>
TRemoteMethod(const char*, F, TFormRule = TFormRule::Remote) -> TRemoteMethod<F>;

}  // namespace nuv::rpc
