/*
 * Builds, inspects and prints TRpcValue, a variant that is either null or holds one of seven
 * parameter kinds. Each factory stores its argument in the matching alternative. Kind and
 * ToDisplayText choose by the variant's index, so their case numbers follow the order of
 * TStorage's alternatives, with 0 being the null monostate. The As readers fall back to a static
 * empty value when another kind is held.
 */
#include "RpcValue.h"

#include "util/DateFormatUnt.h"

namespace nuv::rpc {

QString ParamKindName(TParamKind aKind) {
    switch (aKind) {
        case TParamKind::Text:
            return QStringLiteral("text");
        case TParamKind::Int16:
            return QStringLiteral("int16");
        case TParamKind::Int32:
            return QStringLiteral("int32");
        case TParamKind::Int64:
            return QStringLiteral("int64");
        case TParamKind::Boolean:
            return QStringLiteral("Boolean");
        case TParamKind::DateTime:
            return QStringLiteral("date-time");
        case TParamKind::DataPacket:
            return QStringLiteral("data packet");
    }
    return QStringLiteral("unknown");
}

TRpcValue TRpcValue::FromString(const QString& aValue) {
    return TRpcValue(TStorage(aValue));
}
TRpcValue TRpcValue::FromInt16(std::int16_t aValue) {
    return TRpcValue(TStorage(aValue));
}
TRpcValue TRpcValue::FromInt32(std::int32_t aValue) {
    return TRpcValue(TStorage(aValue));
}
TRpcValue TRpcValue::FromInt64(std::int64_t aValue) {
    return TRpcValue(TStorage(aValue));
}
TRpcValue TRpcValue::FromBoolean(bool aValue) {
    return TRpcValue(TStorage(aValue));
}

TRpcValue TRpcValue::FromDateTime(const QDateTime& aValue) {
    // An invalid date-time is made null rather than stored, so Kind never reports a DateTime that
    // holds no valid moment.
    if (!aValue.isValid()) return {};
    return TRpcValue(TStorage(aValue));
}

TRpcValue TRpcValue::FromPacket(const QByteArray& aEncoded) {
    return TRpcValue(TStorage(aEncoded));
}

std::optional<TParamKind> TRpcValue::Kind() const {
    // Indexes 1 to 7 are QString, int16, int32, int64, bool, QDateTime and QByteArray in
    // TStorage's order. Reordering the variant without changing these cases would misreport kinds.
    switch (FValue.index()) {
        case 1:
            return TParamKind::Text;
        case 2:
            return TParamKind::Int16;
        case 3:
            return TParamKind::Int32;
        case 4:
            return TParamKind::Int64;
        case 5:
            return TParamKind::Boolean;
        case 6:
            return TParamKind::DateTime;
        case 7:
            return TParamKind::DataPacket;
        default:
            return std::nullopt;
    }
}

namespace {
template <typename T>
const T& Held(const std::variant<std::monostate, QString, std::int16_t, std::int32_t, std::int64_t, bool,
                                 QDateTime, QByteArray>& aValue) {
    // There is one empty value per type, living until the process ends. The references that
    // AsString and AsPacket return therefore stay valid even when the value is null or of another
    // kind; for example, AsInt32 on a Text value gives 0.
    static const T kEmpty{};
    const T* held = std::get_if<T>(&aValue);
    return held ? *held : kEmpty;
}
}  // namespace

const QString& TRpcValue::AsString() const {
    return Held<QString>(FValue);
}
std::int16_t TRpcValue::AsInt16() const {
    return Held<std::int16_t>(FValue);
}
std::int32_t TRpcValue::AsInt32() const {
    return Held<std::int32_t>(FValue);
}
std::int64_t TRpcValue::AsInt64() const {
    return Held<std::int64_t>(FValue);
}
bool TRpcValue::AsBoolean() const {
    return Held<bool>(FValue);
}
QDateTime TRpcValue::AsDateTime() const {
    return Held<QDateTime>(FValue);
}
const QByteArray& TRpcValue::AsPacket() const {
    return Held<QByteArray>(FValue);
}

QString TRpcValue::ToDisplayText() const {
    switch (FValue.index()) {
        case 1:
            return AsString();
        case 2:
            return QString::number(AsInt16());
        case 3:
            return QString::number(AsInt32());
        case 4:
            return QString::number(AsInt64());
        case 5:
            return AsBoolean() ? QStringLiteral("True") : QStringLiteral("False");
        case 6:
            return DateTimeTextMs(AsDateTime());
        case 7:
            // A packet is shown only by the byte length of its encoded form, for example "<data
            // packet, 1024 bytes>"; none of its content is printed.
            return QStringLiteral("<data packet, %1 bytes>").arg(AsPacket().size());
        default:
            // Null prints as an empty string, the same as an empty Text value.
            return QString();
    }
}

}  // namespace nuv::rpc
