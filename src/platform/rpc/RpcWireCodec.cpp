/*
 * Converts TRpcValue values and parameter lists to and from the protobuf wire messages.
 * ValueToWire and ValueFromWire handle one value by setting or reading the oneof field for its
 * kind. ParamsToWire walks a TRpcParams list in order and writes either its inputs or its other
 * parameters. Bind, behind BindInputs and BindResults, matches incoming parameters by name against
 * the method's declared list and checks side, uniqueness and kind before it stores each value.
 */
#include "RpcWireCodec.h"

#include "RpcError.h"

#include <QSet>

#include <limits>

namespace nuv::rpc {

namespace {
// Local wall-clock time travels as the milliseconds it would have if it were UTC: no zone, no DST shift.
std::int64_t WallClockMs(const QDateTime& aValue) {
    // The date and time fields are reinterpreted as UTC, so a local 09:30 is sent as the
    // milliseconds of 09:30 UTC on the same day, whatever the sender's zone or DST.
    return QDateTime(aValue.date(), aValue.time(), Qt::UTC).toMSecsSinceEpoch();
}

QDateTime FromWallClockMs(std::int64_t aMs) {
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(aMs, Qt::UTC);
    // A QDateTime built from a date and a time alone takes Qt's default local time spec, so the
    // receiver sees the same clock reading the sender had.
    return QDateTime(utc.date(), utc.time());
}

QString KindText(const TRpcValue& aValue) {
    const auto kind = aValue.Kind();
    return kind ? ParamKindName(*kind) : QStringLiteral("null");
}
}  // namespace

void ValueToWire(const TRpcValue& aValue, nuv::wire::Value& aOut) {
    // The message is cleared first so that a reused one keeps no earlier kind. A null value leaves
    // the oneof unset, which ValueFromWire reads back as null.
    aOut.Clear();
    const auto kind = aValue.Kind();
    if (!kind) return;
    switch (*kind) {
        case TParamKind::Text: {
            // The text is written as UTF-8 with an explicit length, so text holding NUL characters
            // is not cut short.
            const QByteArray utf8 = aValue.AsString().toUtf8();
            aOut.set_text(utf8.constData(), static_cast<size_t>(utf8.size()));
            break;
        }
        case TParamKind::Int16:
            aOut.set_int16(aValue.AsInt16());
            break;
        case TParamKind::Int32:
            aOut.set_int32(aValue.AsInt32());
            break;
        case TParamKind::Int64:
            aOut.set_int64(aValue.AsInt64());
            break;
        case TParamKind::Boolean:
            aOut.set_boolean(aValue.AsBoolean());
            break;
        case TParamKind::DateTime:
            aOut.set_date_time(WallClockMs(aValue.AsDateTime()));
            break;
        case TParamKind::DataPacket: {
            const QByteArray& bytes = aValue.AsPacket();
            aOut.set_packet(bytes.constData(), static_cast<size_t>(bytes.size()));
            break;
        }
    }
}

TRpcValue ValueFromWire(const nuv::wire::Value& aValue, const QString& aName) {
    using W = nuv::wire::Value;
    switch (aValue.kind_case()) {
        case W::kText:
            return TRpcValue::FromString(QString::fromStdString(aValue.text()));
        case W::kInt16:
            // The wire's int16 field holds more than 16 bits, so it is checked against the int16
            // limits before the cast. A value of 40000, for example, is refused with the
            // parameter's name instead of wrapping to a negative number.
            if (aValue.int16() < std::numeric_limits<std::int16_t>::min() ||
                aValue.int16() > std::numeric_limits<std::int16_t>::max())
                throw ERpcError(TRpcErrorCode::InvalidCall,
                                QStringLiteral("parameter \"%1\": %2 is out of the int16 range")
                                    .arg(aName)
                                    .arg(aValue.int16()));
            return TRpcValue::FromInt16(static_cast<std::int16_t>(aValue.int16()));
        case W::kInt32:
            return TRpcValue::FromInt32(aValue.int32());
        case W::kInt64:
            return TRpcValue::FromInt64(aValue.int64());
        case W::kBoolean:
            return TRpcValue::FromBoolean(aValue.boolean());
        case W::kDateTime:
            // FromDateTime turns an invalid decoded date-time into null.
            return TRpcValue::FromDateTime(FromWallClockMs(aValue.date_time()));
        case W::kPacket:
            return TRpcValue::FromPacket(
                QByteArray(aValue.packet().data(), static_cast<qsizetype>(aValue.packet().size())));
        // An unset oneof is how null travels, matching what ValueToWire writes for a null value.
        case W::KIND_NOT_SET:
            break;
    }
    return {};
}

void ParamsToWire(const TRpcParams& aParams, bool aInputs, TWireParams& aOut) {
    aOut.Clear();
    for (int i = 0; i < aParams.Count(); ++i) {
        const TRpcParam& p = aParams.At(i);
        // Input parameters are written when aInputs is true; every other direction (the return
        // value and out-parameters) is written when it is false.
        if ((p.Direction() == TParamDirection::Input) != aInputs) continue;
        nuv::wire::Param* w = aOut.Add();
        const QByteArray name = p.Name().toUtf8();
        w->set_name(name.constData(), static_cast<size_t>(name.size()));
        ValueToWire(p.Value(), *w->mutable_value());
    }
}

namespace {
void Bind(const TWireParams& aWire, TRpcParams& aParams, bool aInputs) {
    QSet<QString> seen;
    // Each wire entry is looked up by name and refused when it is unknown, belongs to the other
    // side or repeats an earlier name. It is then decoded and refused on a kind mismatch. A null
    // value passes the kind check and is stored as null.
    for (const auto& w : aWire) {
        const QString name = QString::fromStdString(w.name());
        TRpcParam* p = aParams.FindParam(name);
        const bool rightSide = p && ((p->Direction() == TParamDirection::Input) == aInputs);
        if (!rightSide)
            throw ERpcError(TRpcErrorCode::InvalidCall,
                            QStringLiteral("server method \"%1\" has no %2 \"%3\"")
                                .arg(aParams.Command(),
                                     aInputs ? QStringLiteral("parameter") : QStringLiteral("result"), name));
        if (seen.contains(name))
            throw ERpcError(TRpcErrorCode::InvalidCall,
                            QStringLiteral("server method \"%1\": parameter \"%2\" is given twice")
                                .arg(aParams.Command(), name));
        seen.insert(name);
        const TRpcValue value = ValueFromWire(w.value(), name);
        // Kind() cannot be empty here, because the value was just checked to be non-null.
        if (!value.IsNull() && *value.Kind() != p->Kind())
            throw ERpcError(TRpcErrorCode::InvalidCall,
                            QStringLiteral("server method \"%1\": parameter \"%2\" must be %3, not %4")
                                .arg(aParams.Command(), name, ParamKindName(p->Kind()), KindText(value)));
        p->SetValue(value);
    }
    // Only inputs must all be present. A result that a reply leaves out keeps whatever value
    // aParams already held.
    if (!aInputs) return;
    for (int i = 0; i < aParams.Count(); ++i) {
        const TRpcParam& p = aParams.At(i);
        if (p.Direction() == TParamDirection::Input && !seen.contains(p.Name()))
            throw ERpcError(TRpcErrorCode::InvalidCall,
                            QStringLiteral("server method \"%1\": parameter \"%2\" is missing")
                                .arg(aParams.Command(), p.Name()));
    }
}
}  // namespace

void BindInputs(const TWireParams& aWire, TRpcParams& aParams) {
    Bind(aWire, aParams, true);
}

void BindResults(const TWireParams& aWire, TRpcParams& aParams) {
    Bind(aWire, aParams, false);
}

}  // namespace nuv::rpc
