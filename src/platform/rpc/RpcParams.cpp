/*
 * Implements the typed parameters of a call and the list that holds them. Each typed setter and
 * getter first goes through RequireKind, which compares the accessor's kind with the declared one
 * and raises an InvalidCall ERpcError on a mismatch, so no value of another kind is stored or read
 * through them. TRpcParams builds its list from a catalogue entry in a fixed order and looks
 * parameters up by name, FindParam returning nullptr where ParamByName raises. InputsForLog
 * renders only the inputs, masking secrets and shortening long values.
 */
#include "RpcParams.h"

#include "RpcError.h"

namespace nuv::rpc {

TRpcParam::TRpcParam(QString aName, TParamKind aKind, TParamDirection aDirection, bool aSecret)
    : FName(std::move(aName)), FKind(aKind), FDirection(aDirection), FSecret(aSecret) {}

void TRpcParam::RequireKind(TParamKind aKind, bool aWrite) const {
    if (aKind == FKind) return;
    throw ERpcError(TRpcErrorCode::InvalidCall,
                    QStringLiteral("parameter \"%1\" is of kind %2 and cannot be %3 as %4")
                        .arg(FName, ParamKindName(FKind),
                             aWrite ? QStringLiteral("set") : QStringLiteral("read"), ParamKindName(aKind)));
}

void TRpcParam::SetValue(const TRpcValue& aValue) {
    // A null value carries no kind and is stored without a check, so it clears a parameter of any
    // kind.
    if (const auto kind = aValue.Kind()) RequireKind(*kind, true);
    FValue = aValue;
}

void TRpcParam::SetAsString(const QString& aValue) {
    RequireKind(TParamKind::Text, true);
    FValue = TRpcValue::FromString(aValue);
}

void TRpcParam::SetAsInt16(std::int16_t aValue) {
    RequireKind(TParamKind::Int16, true);
    FValue = TRpcValue::FromInt16(aValue);
}

void TRpcParam::SetAsInt32(std::int32_t aValue) {
    RequireKind(TParamKind::Int32, true);
    FValue = TRpcValue::FromInt32(aValue);
}

void TRpcParam::SetAsInt64(std::int64_t aValue) {
    RequireKind(TParamKind::Int64, true);
    FValue = TRpcValue::FromInt64(aValue);
}

void TRpcParam::SetAsBoolean(bool aValue) {
    RequireKind(TParamKind::Boolean, true);
    FValue = TRpcValue::FromBoolean(aValue);
}

void TRpcParam::SetAsDateTime(const QDateTime& aValue) {
    RequireKind(TParamKind::DateTime, true);
    FValue = TRpcValue::FromDateTime(aValue);
}

void TRpcParam::SetAsPacket(const QByteArray& aEncoded) {
    RequireKind(TParamKind::DataPacket, true);
    // Empty bytes are stored as null, so GetAsPacket returns no bytes and the packet traits read
    // the parameter as std::nullopt.
    FValue = aEncoded.isEmpty() ? TRpcValue() : TRpcValue::FromPacket(aEncoded);
}

void TRpcParam::SetAsVariant(const dataset::TDataPacket& aPacket) {
    RequireKind(TParamKind::DataPacket, true);
    FValue = TRpcValue::FromPacket(aPacket.Encode());
}

QString TRpcParam::GetAsString() const {
    RequireKind(TParamKind::Text, false);
    return FValue.AsString();
}

std::int16_t TRpcParam::GetAsInt16() const {
    RequireKind(TParamKind::Int16, false);
    return FValue.AsInt16();
}

std::int32_t TRpcParam::GetAsInt32() const {
    RequireKind(TParamKind::Int32, false);
    return FValue.AsInt32();
}

std::int64_t TRpcParam::GetAsInt64() const {
    RequireKind(TParamKind::Int64, false);
    return FValue.AsInt64();
}

bool TRpcParam::GetAsBoolean() const {
    RequireKind(TParamKind::Boolean, false);
    return FValue.AsBoolean();
}

QDateTime TRpcParam::GetAsDateTime() const {
    RequireKind(TParamKind::DateTime, false);
    return FValue.AsDateTime();
}

QByteArray TRpcParam::GetAsPacket() const {
    RequireKind(TParamKind::DataPacket, false);
    return FValue.AsPacket();
}

dataset::TDataPacket TRpcParam::GetAsVariant() const {
    RequireKind(TParamKind::DataPacket, false);
    // A null value gives an empty packet here rather than handing empty bytes to Decode.
    if (FValue.IsNull()) return dataset::TDataPacket();
    return dataset::TDataPacket::Decode(FValue.AsPacket());
}

TRpcParams::TRpcParams(const TMethodDef& aMethod) : FCommand(aMethod.Command) {
    // The one extra slot is for "ReturnParameter"; reserving the full size keeps emplace_back from
    // reallocating while the list is built.
    FParams.reserve(aMethod.Inputs.size() + aMethod.Outputs.size() + 1);
    for (const auto& p : aMethod.Inputs)
        FParams.emplace_back(p.Name, p.Kind, TParamDirection::Input, p.Secret);
    // Order follows the catalogue: inputs, then the result, then out-parameters; positions seen
    // through At depend on it.
    if (aMethod.Result)
        FParams.emplace_back(QString::fromLatin1(kReturnParameter), *aMethod.Result, TParamDirection::Result);
    for (const auto& p : aMethod.Outputs)
        FParams.emplace_back(p.Name, p.Kind, TParamDirection::Output, p.Secret);
}

// A linear search that returns the first parameter with that exact name.
TRpcParam* TRpcParams::FindParam(const QString& aName) {
    for (auto& p : FParams)
        if (p.Name() == aName) return &p;
    return nullptr;
}

const TRpcParam* TRpcParams::FindParam(const QString& aName) const {
    for (const auto& p : FParams)
        if (p.Name() == aName) return &p;
    return nullptr;
}

TRpcParam& TRpcParams::ParamByName(const QString& aName) {
    if (TRpcParam* p = FindParam(aName)) return *p;
    throw ERpcError(TRpcErrorCode::InvalidCall,
                    QStringLiteral("server method \"%1\" has no parameter \"%2\"").arg(FCommand, aName));
}

const TRpcParam& TRpcParams::ParamByName(const QString& aName) const {
    // Reuses the non-const lookup so both forms raise the same error; nothing is modified through
    // the cast.
    return const_cast<TRpcParams*>(this)->ParamByName(aName);
}

QString TRpcParams::InputsForLog() const {
    QStringList parts;
    for (const auto& p : FParams) {
        // Only inputs are logged; the result and out-parameters are skipped.
        if (p.Direction() != TParamDirection::Input) continue;
        QString value;
        // Null is tested before Secret, so an unset secret parameter shows as "null" rather than
        // "***".
        if (p.IsNull())
            value = QStringLiteral("null");
        else if (p.Secret())
            value = QStringLiteral("***");
        else {
            value = p.Value().ToDisplayText();
            // Keep a log line readable when a caller passes a long text (an ID list, a script).
            if (value.size() > 200) value = value.left(200) + QStringLiteral("...");
        }
        parts << p.Name() + QLatin1Char('=') + value;
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace nuv::rpc
