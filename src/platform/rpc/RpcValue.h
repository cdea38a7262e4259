// Parameter values of server methods: one of the kinds a remote parameter can have, or null.
// A value is plain data; any thread, one thread at a time per object.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace nuv::rpc {

// The kinds of a server method's parameters, results and out-parameters.
enum class TParamKind { Text, Int16, Int32, Int64, Boolean, DateTime, DataPacket };

// "text", "int16", "int32", "int64", "Boolean", "date-time", "data packet".
QString ParamKindName(TParamKind aKind);

// A typed value or null. A data packet is kept in its encoded form (the packet codec's bytes) so that
// it crosses the wire without being decoded and encoded again.
class TRpcValue {
  public:
    TRpcValue() = default;

    static TRpcValue FromString(const QString& aValue);
    static TRpcValue FromInt16(std::int16_t aValue);
    static TRpcValue FromInt32(std::int32_t aValue);
    static TRpcValue FromInt64(std::int64_t aValue);
    static TRpcValue FromBoolean(bool aValue);
    // An invalid date-time gives null.
    static TRpcValue FromDateTime(const QDateTime& aValue);
    static TRpcValue FromPacket(const QByteArray& aEncoded);

    bool IsNull() const { return FValue.index() == 0; }
    // The kind held; empty when null.
    std::optional<TParamKind> Kind() const;
    void Clear() { FValue = std::monostate{}; }

    // The held value; REQUIRES: Kind() is the matching kind (checked by TRpcParam, which names the
    // parameter in its errors). Null reads as the kind's empty value.
    const QString& AsString() const;
    std::int16_t AsInt16() const;
    std::int32_t AsInt32() const;
    std::int64_t AsInt64() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const;
    const QByteArray& AsPacket() const;

    // A readable form for command-line output and logs: text as is, numbers in decimal, Boolean as
    // "True"/"False", date-time as "yyyy-MM-dd HH:mm:ss" (with ".zzz" when needed), a packet as its size.
    QString ToDisplayText() const;

    bool operator==(const TRpcValue& aOther) const { return FValue == aOther.FValue; }

  private:
    using TStorage = std::variant<std::monostate, QString, std::int16_t, std::int32_t, std::int64_t, bool,
                                  QDateTime, QByteArray>;
    explicit TRpcValue(TStorage aValue) : FValue(std::move(aValue)) {}
    TStorage FValue;
};

}  // namespace nuv::rpc
