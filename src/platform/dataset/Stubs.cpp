// Temporary bodies so that the layer links while it is being written.
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/ExactNumber.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/FieldDef.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/dataset/PacketDump.h"
#include "platform/dataset/WallDateTime.h"
#include "platform/dataset/XmlPacket.h"

namespace nuv::dataset {
namespace {
[[noreturn]] void NotYet(const char* aWhat) {
    throw EDataSetError(QStringLiteral("not implemented yet: ") + QString::fromLatin1(aWhat));
}
}  // namespace

TCurrency TCurrency::FromInteger(std::int64_t) {
    NotYet("TCurrency");
}
TCurrency TCurrency::FromDouble(double) {
    NotYet("TCurrency");
}
std::optional<TCurrency> TCurrency::Parse(const QString&) {
    NotYet("TCurrency");
}
double TCurrency::ToDouble() const {
    NotYet("TCurrency");
}
QString TCurrency::ToString() const {
    NotYet("TCurrency");
}
TCurrency TCurrency::operator+(TCurrency) const {
    NotYet("TCurrency");
}
TCurrency TCurrency::operator-(TCurrency) const {
    NotYet("TCurrency");
}
TCurrency TCurrency::operator-() const {
    NotYet("TCurrency");
}

std::optional<TDecimal> TDecimal::Parse(QStringView) {
    NotYet("TDecimal");
}
TDecimal TDecimal::FromInteger(std::int64_t) {
    NotYet("TDecimal");
}
TDecimal TDecimal::FromCurrency(TCurrency) {
    NotYet("TDecimal");
}
TDecimal TDecimal::FromDouble(double) {
    NotYet("TDecimal");
}
TDecimal TDecimal::FromCanonical(QByteArray) {
    NotYet("TDecimal");
}
bool TDecimal::IsCanonical(const QByteArray&) {
    NotYet("TDecimal");
}
double TDecimal::ToDouble() const {
    NotYet("TDecimal");
}
std::optional<TCurrency> TDecimal::ToCurrency() const {
    NotYet("TDecimal");
}
std::optional<std::int64_t> TDecimal::ToInteger() const {
    NotYet("TDecimal");
}
int TDecimal::Compare(const TDecimal&, const TDecimal&) {
    NotYet("TDecimal");
}

TDateTime::TDateTime(const QDate&, const QTime&) {
    NotYet("TDateTime");
}
TDateTime TDateTime::FromQDateTime(const QDateTime&) {
    NotYet("TDateTime");
}
std::optional<TDateTime> TDateTime::Parse(QStringView) {
    NotYet("TDateTime");
}
bool TDateTime::IsInRange(std::int64_t) {
    NotYet("TDateTime");
}
QDate TDateTime::Date() const {
    NotYet("TDateTime");
}
QTime TDateTime::Time() const {
    NotYet("TDateTime");
}
QDateTime TDateTime::ToQDateTime() const {
    NotYet("TDateTime");
}
QString TDateTime::ToString() const {
    NotYet("TDateTime");
}
QString FormatDate(const QDate&) {
    NotYet("FormatDate");
}
QString FormatTime(const QTime&) {
    NotYet("FormatTime");
}
std::optional<QDate> ParseDate(QStringView) {
    NotYet("ParseDate");
}
std::optional<QTime> ParseTime(QStringView) {
    NotYet("ParseTime");
}

QString FieldTypeName(TFieldType) {
    NotYet("FieldTypeName");
}
std::optional<TFieldType> FieldTypeFromName(QStringView) {
    NotYet("FieldTypeFromName");
}
bool IsTextType(TFieldType) {
    NotYet("IsTextType");
}
bool IsIntegerType(TFieldType) {
    NotYet("IsIntegerType");
}
bool SameFieldName(QStringView, QStringView) {
    NotYet("SameFieldName");
}
QString FieldNameKey(QStringView) {
    NotYet("FieldNameKey");
}
int IndexOfField(const TFieldDefs&, QStringView) {
    NotYet("IndexOfField");
}

TValue::TValue(const QDate&) {
    NotYet("TValue");
}
TValue::TValue(const QTime&) {
    NotYet("TValue");
}
TValue TValue::FromQDateTime(const QDateTime&) {
    NotYet("TValue");
}
TValue TValue::FromVariant(const QVariant&) {
    NotYet("TValue");
}
QString TValue::AsString() const {
    NotYet("TValue");
}
std::int64_t TValue::AsInteger() const {
    NotYet("TValue");
}
bool TValue::AsBoolean() const {
    NotYet("TValue");
}
double TValue::AsFloat() const {
    NotYet("TValue");
}
TCurrency TValue::AsCurrency() const {
    NotYet("TValue");
}
TDecimal TValue::AsDecimal() const {
    NotYet("TValue");
}
QDate TValue::AsDate() const {
    NotYet("TValue");
}
QTime TValue::AsTime() const {
    NotYet("TValue");
}
TDateTime TValue::AsDateTime() const {
    NotYet("TValue");
}
QDateTime TValue::AsQDateTime() const {
    NotYet("TValue");
}
QByteArray TValue::AsBytes() const {
    NotYet("TValue");
}
QVariant TValue::ToVariant() const {
    NotYet("TValue");
}
TValue TValue::ConvertTo(TFieldType) const {
    NotYet("TValue");
}
bool operator==(const TValue&, const TValue&) {
    NotYet("TValue");
}
int TValue::Compare(const TValue&, const TValue&, bool) {
    NotYet("TValue");
}
std::size_t TValue::Hash(bool) const {
    NotYet("TValue");
}
TValueKind KindOfField(TFieldType) {
    NotYet("KindOfField");
}

bool TPacketRow::IsChanged(int) const {
    NotYet("TPacketRow");
}
TDataPacket::TDataPacket(TFieldDefs, TPacketKind) {
    NotYet("TDataPacket");
}
int TDataPacket::FieldIndex(QStringView) const {
    NotYet("TDataPacket");
}
void TDataPacket::AddField(const TFieldDef&) {
    NotYet("TDataPacket");
}
void TDataPacket::AddRow(std::vector<TValue>) {
    NotYet("TDataPacket");
}
void TDataPacket::AddInserted(std::vector<TValue>) {
    NotYet("TDataPacket");
}
void TDataPacket::AddModified(std::vector<TValue>, std::vector<TValue>) {
    NotYet("TDataPacket");
}
void TDataPacket::AddDeleted(std::vector<TValue>) {
    NotYet("TDataPacket");
}
const TValue& TDataPacket::Value(int, int) const {
    NotYet("TDataPacket");
}
const TValue& TDataPacket::Value(int, QStringView) const {
    NotYet("TDataPacket");
}
QByteArray TDataPacket::Encode() const {
    NotYet("TDataPacket");
}
TDataPacket TDataPacket::Decode(QByteArrayView) {
    NotYet("TDataPacket");
}

TField::TField(TMemDataSet& aDataSet, int aIndex, TFieldDef aDef)
    : FDataSet(aDataSet), FIndex(aIndex), FDef(std::move(aDef)) {}

struct TMemDataSet::TImpl {};
TMemDataSet::TMemDataSet(QString aName) : FName(std::move(aName)) {}
TMemDataSet::~TMemDataSet() = default;

TFieldDefs DeltaBundleFields() {
    NotYet("DeltaBundleFields");
}
void CreateDeltaBundle(TMemDataSet&) {
    NotYet("CreateDeltaBundle");
}
bool AddTableDelta(TMemDataSet&, const QString&, TMemDataSet&) {
    NotYet("AddTableDelta");
}
void AddTablePacket(TMemDataSet&, const QString&, const TDataPacket&) {
    NotYet("AddTablePacket");
}
bool IsDeltaBundle(const TDataPacket&) {
    NotYet("IsDeltaBundle");
}
std::vector<TBundleEntry> ReadDeltaBundle(const TDataPacket&) {
    NotYet("ReadDeltaBundle");
}
std::optional<TDataPacket> FindBundleDelta(const TDataPacket&, QStringView) {
    NotYet("FindBundleDelta");
}

QByteArray WriteXmlPacket(const TDataPacket&) {
    NotYet("WriteXmlPacket");
}
TDataPacket ReadXmlPacket(QByteArrayView) {
    NotYet("ReadXmlPacket");
}

QString DumpValue(const TValue&) {
    NotYet("DumpValue");
}
QString DumpRows(const TDataPacket&) {
    NotYet("DumpRows");
}
QString DumpPacket(const TDataPacket&) {
    NotYet("DumpPacket");
}
QString DumpDataSet(const TMemDataSet&) {
    NotYet("DumpDataSet");
}
QString DumpDelta(const TMemDataSet&) {
    NotYet("DumpDelta");
}

}  // namespace nuv::dataset
