// Temporary bodies so that the layer links while it is being written.
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DeltaBundle.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/dataset/PacketDump.h"
#include "platform/dataset/XmlPacket.h"

namespace nuv::dataset {
namespace {
// Throws EDataSetError whose message is "not implemented yet: " followed by aWhat read as Latin-1;
// being [[noreturn]], it lets the value-returning functions below end without a return statement.
[[noreturn]] void NotYet(const char* aWhat) {
    throw EDataSetError(QStringLiteral("not implemented yet: ") + QString::fromLatin1(aWhat));
}
}  // namespace

// Keeps a reference to the owning data set, so the field must not outlive it; the definition is
// moved in.
TField::TField(TMemDataSet& aDataSet, int aIndex, TFieldDef aDef)
    : FDataSet(aDataSet), FIndex(aIndex), FDef(std::move(aDef)) {}

struct TMemDataSet::TImpl {};
TMemDataSet::TMemDataSet(QString aName) : FName(std::move(aName)) {}
TMemDataSet::~TMemDataSet() = default;

// Each function from here to the end of the namespace calls NotYet, so every caller gets an
// EDataSetError naming the function instead of a result.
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
