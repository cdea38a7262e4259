// The named parameters of one server-method call (inputs, "ReturnParameter", out-parameters) with the
// typed accessors a caller uses. One thread at a time.
#pragma once

#include "RpcCatalogue.h"
#include "RpcValue.h"
#include "platform/dataset/DataPacket.h"

#include <QString>

#include <vector>

namespace nuv::rpc {

enum class TParamDirection { Input, Output, Result };

// One parameter: its name, declared kind and direction from the catalogue, and its value. Setting or
// reading with the accessor of another kind raises ERpcError naming the parameter and both kinds.
class TRpcParam {
  public:
    TRpcParam(QString aName, TParamKind aKind, TParamDirection aDirection, bool aSecret = false);

    const QString& Name() const { return FName; }
    TParamKind Kind() const { return FKind; }
    TParamDirection Direction() const { return FDirection; }
    bool Secret() const { return FSecret; }
    const TRpcValue& Value() const { return FValue; }
    bool IsNull() const { return FValue.IsNull(); }
    void Clear() { FValue.Clear(); }
    // Stores aValue after checking that it is null or of the declared kind.
    void SetValue(const TRpcValue& aValue);

    void SetAsString(const QString& aValue);
    void SetAsInt16(std::int16_t aValue);
    void SetAsInt32(std::int32_t aValue);
    void SetAsInt64(std::int64_t aValue);
    void SetAsBoolean(bool aValue);
    void SetAsDateTime(const QDateTime& aValue);
    // A data packet in its encoded form; an empty array stores null (an empty data value).
    void SetAsPacket(const QByteArray& aEncoded);
    // A data packet as a value (encoded once here).
    void SetAsVariant(const dataset::TDataPacket& aPacket);

    // Null reads as the kind's empty value (empty text, 0, false, an invalid date-time, no bytes).
    QString GetAsString() const;
    std::int16_t GetAsInt16() const;
    std::int32_t GetAsInt32() const;
    std::int64_t GetAsInt64() const;
    bool GetAsBoolean() const;
    QDateTime GetAsDateTime() const;
    QByteArray GetAsPacket() const;
    // The data packet decoded; an empty packet (no fields, no rows) when null. A malformed packet raises
    // the dataset layer's packet error.
    dataset::TDataPacket GetAsVariant() const;

  private:
    void RequireKind(TParamKind aKind, bool aWrite) const;

    QString FName;
    TParamKind FKind;
    TParamDirection FDirection;
    bool FSecret;
    TRpcValue FValue;
};

// The parameter list of a prepared call, in the catalogue's order: inputs, then "ReturnParameter" when
// the method has one, then the out-parameters.
class TRpcParams {
  public:
    TRpcParams() = default;
    // The list of aMethod with every value null.
    explicit TRpcParams(const TMethodDef& aMethod);

    // Raises ERpcError naming the parameter and the method when there is no such parameter.
    TRpcParam& ParamByName(const QString& aName);
    const TRpcParam& ParamByName(const QString& aName) const;
    TRpcParam* FindParam(const QString& aName);
    const TRpcParam* FindParam(const QString& aName) const;

    int Count() const { return static_cast<int>(FParams.size()); }
    TRpcParam& At(int aIndex) { return FParams.at(static_cast<size_t>(aIndex)); }
    const TRpcParam& At(int aIndex) const { return FParams.at(static_cast<size_t>(aIndex)); }
    const QString& Command() const { return FCommand; }

    // "name=value" pairs of the inputs for a log line, secrets shown as "***".
    QString InputsForLog() const;

  private:
    QString FCommand;
    std::vector<TRpcParam> FParams;
};

}  // namespace nuv::rpc
