/*
 * Each row of a checkout becomes one byte string, and all of them are hashed together. Fields
 * picks a packet's columns once and sorts them by name. AddRow joins the table's name part, then
 * each field's name part and its value's tagged bytes. Result sorts the row strings and hashes
 * them with their lengths. The indexes from Fields are positions in the packet they were made
 * from, so AddRow must get rows of the same field layout.
 */
#include "sync/CheckoutDigestUnt.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <algorithm>

#include "platform/dataset/ExactNumber.h"
#include "platform/dataset/WallDateTime.h"

namespace nuv {

using dataset::TDataPacket;
using dataset::TValue;
using dataset::TValueKind;

namespace {

// Four bytes, high byte first, of the length cut to 32 bits: 300 gives 00 00 01 2C.
void AppendLength(QByteArray& aOut, qsizetype aLength) {
    char bytes[4];
    qToBigEndian(static_cast<quint32>(aLength), bytes);
    aOut.append(bytes, 4);
}

// A kind letter and the length of what follows: no two different values give the same bytes.
void AppendPart(QByteArray& aOut, char aKind, const QByteArray& aPayload) {
    aOut.append(aKind);
    AppendLength(aOut, aPayload.size());
    aOut.append(aPayload);
}

// Numbers become the canonical text of their decimal value, so a float, a currency and a decimal
// of one amount give the same bytes. A boolean becomes 1 or 0, and an integer its plain digits.
QByteArray NumberText(const TValue& aValue) {
    switch (aValue.Kind()) {
        case TValueKind::Integer:
            return QByteArray::number(static_cast<qlonglong>(aValue.AsInteger()));
        case TValueKind::Boolean:
            return aValue.AsBoolean() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
        case TValueKind::Float: {
            const double v = aValue.AsFloat();
            // NaN and the infinities have no decimal value, so they keep the float's own text.
            if (std::isnan(v) || std::isinf(v)) return dataset::FloatText(v).toLatin1();
            return dataset::TDecimal::FromDouble(v).Canonical();
        }
        case TValueKind::Currency:
            return dataset::TDecimal::FromCurrency(aValue.AsCurrency()).Canonical();
        // Reached from AppendDigestValue only for Decimal, since every other numeric kind has its
        // own case.
        default:
            return aValue.AsDecimal().Canonical();
    }
}

}  // namespace

// Built on the first call; every caller gets a reference to the same list.
const QStringList& CheckoutDigestTables() {
    static const QStringList tables = {QStringLiteral("T_CHECKOUT"),
                                       QStringLiteral("T_CHECKOUTPAYMENT"),
                                       QStringLiteral("T_CREDIT"),
                                       QStringLiteral("T_RECEIVE"),
                                       QStringLiteral("T_CONSUME"),
                                       QStringLiteral("T_GRATISTCONSUME"),
                                       QStringLiteral("T_TEABILL"),
                                       QStringLiteral("T_CONSUMEWORKER"),
                                       QStringLiteral("T_WORKERQUEUESTATISTICS"),
                                       QStringLiteral("T_WORKERQUEUESTATISTICS_H"),
                                       QStringLiteral("T_CONSUMECASEHISTORY"),
                                       QStringLiteral("T_BATHAMOUNT"),
                                       QStringLiteral("T_OVERNIGHTAMOUNT"),
                                       QStringLiteral("T_TICKET"),
                                       QStringLiteral("T_WEIXINPAY"),
                                       QStringLiteral("T_RECEIVE_PREPAY")};
    return tables;
}

bool IsDigestMark(const QString& aTable, const QString& aColumn) {
    return aTable.compare(u"T_CHECKOUT", Qt::CaseInsensitive) == 0 &&
           (aColumn.compare(u"F_ISDATAUPLOAD", Qt::CaseInsensitive) == 0 ||
            aColumn.compare(u"F_ISCHECKED", Qt::CaseInsensitive) == 0);
}

// The letter tells kinds apart where the payloads match. A null is 'N' 00 00 00 00 and an empty
// text is 'S' 00 00 00 00. A text "5" ('S') never reads as the number 5 ('#').
void AppendDigestValue(QByteArray& aOut, const TValue& aValue) {
    switch (aValue.Kind()) {
        case TValueKind::Null:
            AppendPart(aOut, 'N', {});
            return;
        case TValueKind::String:
            AppendPart(aOut, 'S', aValue.StringRef().toUtf8());
            return;
        case TValueKind::Integer:
        case TValueKind::Boolean:
        case TValueKind::Float:
        case TValueKind::Currency:
        case TValueKind::Decimal:
            // By value: an integer 5, a money 5.0000 and a decimal 5.00 read alike.
            AppendPart(aOut, '#', NumberText(aValue));
            return;
        case TValueKind::Date:
        case TValueKind::DateTime:
            // A date is the date-time of its midnight: a date column on one side and a date-time column on
            // the other hold the same day alike.
            AppendPart(aOut, 'T',
                       QByteArray::number(static_cast<qlonglong>(aValue.AsDateTime().MsSince2000())));
            return;
        case TValueKind::Time:
            // A time of day is milliseconds since midnight under its own letter 't', so it never
            // equals a date-time.
            AppendPart(aOut, 't', QByteArray::number(aValue.AsTime().msecsSinceStartOfDay()));
            return;
        case TValueKind::Blob:
            AppendPart(aOut, 'B', aValue.BytesRef());
            return;
    }
}

// The table and column names are upper-cased before any lookup or comparison. A table with no
// entry in aColumns, or a null aColumns, keeps every column except the marks.
TDigestFields TCheckoutDigest::Fields(const QString& aTable, const TDataPacket& aRows,
                                      const TDigestColumns* aColumns) {
    const QString table = aTable.toUpper();
    const QStringList* listed = nullptr;
    if (aColumns) {
        const auto it = aColumns->find(table);
        if (it != aColumns->end()) listed = &it->second;
    }
    std::vector<std::pair<QString, int>> named;
    for (int i = 0; i < aRows.FieldCount(); ++i) {
        const QString name = aRows.Fields()[static_cast<std::size_t>(i)].Name.toUpper();
        if (IsDigestMark(table, name)) continue;
        // QStringList::contains compares case-sensitively here, so the names listed in aColumns
        // must be upper case to match.
        if (listed && !listed->contains(name)) continue;
        named.emplace_back(name, i);
    }
    // By name: the two databases may order a table's columns differently.
    std::sort(named.begin(), named.end());
    TDigestFields fields;
    // Every row starts with its table's name, so equal values in two tables give different rows.
    AppendPart(fields.TablePart, 'R', table.toUtf8());
    fields.Fields.reserve(named.size());
    for (const auto& [name, index] : named) {
        QByteArray part;
        AppendPart(part, 'C', name.toUtf8());
        fields.Fields.emplace_back(index, std::move(part));
    }
    return fields;
}

// The fields come in name order, each name part followed by the value of that packet column in row
// aRow.
void TCheckoutDigest::AddRow(const TDataPacket& aRows, int aRow, const TDigestFields& aFields) {
    QByteArray row = aFields.TablePart;
    for (const auto& [field, name] : aFields.Fields) {
        row.append(name);
        AppendDigestValue(row, aRows.Value(aRow, field));
    }
    FRows.push_back(std::move(row));
}

void TCheckoutDigest::AddRows(const QString& aTable, const TDataPacket& aRows,
                              const TDigestColumns* aColumns) {
    const TDigestFields fields = Fields(aTable, aRows, aColumns);
    for (int row = 0; row < aRows.RowCount(); ++row) AddRow(aRows, row, fields);
}

// Sorting makes the digest the same whatever order the rows were added in. Duplicate rows are
// kept, so a row added twice gives a different digest than once. Each row's length goes before its
// bytes, so the boundaries between rows cannot shift. The 32-byte hash gives 64 hex digits.
QString TCheckoutDigest::Result() const {
    if (FRows.empty()) return {};
    // In the order of their bytes: each side reads its rows in an order of its own.
    std::vector<const QByteArray*> rows;
    rows.reserve(FRows.size());
    for (const QByteArray& row : FRows) rows.push_back(&row);
    // Pointers are sorted so the rows are not copied.
    std::sort(rows.begin(), rows.end(), [](const QByteArray* a, const QByteArray* b) { return *a < *b; });
    // BLAKE2b: as strong as SHA-256 against a difference slipping through, and a quarter of its cost here
    // (every checkout is hashed on both sides at each check).
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    QByteArray length;
    for (const QByteArray* row : rows) {
        length.clear();
        AppendLength(length, row->size());
        hash.addData(length);
        hash.addData(*row);
    }
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace nuv
