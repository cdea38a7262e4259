/*
 * Turns packet values, rows and whole packets into readable text. AppendValue formats one TValue
 * according to its kind. AppendRow writes the row-kind prefix and then name=value pairs by calling
 * AppendValue. DumpInto writes a header line and then one line per row, recursing into the packets
 * carried by delta bundle rows with four more spaces of indent. The public functions wrap these,
 * joining lines with '\n'.
 */
#include "platform/dataset/PacketDump.h"

#include <QStringList>

#include <charconv>

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DeltaBundle.h"

namespace nuv::dataset {
namespace {

// Blobs show at most this many bytes as hex, which is 128 hex digits. Longer blobs get a "...(n
// bytes)" suffix after the closing quote.
constexpr qsizetype kBlobShown = 64;

// Wraps aText in single quotes and doubles any quote inside it, so a'b becomes 'a''b'. Backslash,
// newline, carriage return and tab get backslash escapes.
void AppendQuoted(QString& aOut, const QString& aText) {
    aOut.append(u'\'');
    for (const QChar c : aText) {
        switch (c.unicode()) {
            case u'\'':
                aOut.append(QLatin1String("''"));
                break;
            case u'\\':
                aOut.append(QLatin1String("\\\\"));
                break;
            case u'\n':
                aOut.append(QLatin1String("\\n"));
                break;
            case u'\r':
                aOut.append(QLatin1String("\\r"));
                break;
            case u'\t':
                aOut.append(QLatin1String("\\t"));
                break;
            default:
                // Only the other control characters and DEL reach this branch. For these,
                // c.unicode() >> 4 is at most 7, which keeps the kHex index in range. For example,
                // 0x01 becomes \x01 and 0x7F becomes \x7f.
                if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                    static const char kHex[] = "0123456789abcdef";
                    const char esc[4] = {'\\', 'x', kHex[c.unicode() >> 4], kHex[c.unicode() & 15]};
                    aOut.append(QLatin1String(esc, 4));
                } else {
                    aOut.append(c);
                }
        }
    }
    aOut.append(u'\'');
}

// Writes aValue zero-padded to aWidth digits into aBuf; returns the position after it.
char* PutDigits(char* aBuf, int aValue, int aWidth) {
    // Fills the digits from the last one backwards and writes no terminating NUL. A value wider
    // than aWidth loses its leading digits. For example, width 2 with 7 gives "07", and width 4
    // with 12345 gives "2345".
    for (int i = aWidth - 1; i >= 0; --i) {
        aBuf[i] = char('0' + aValue % 10);
        aValue /= 10;
    }
    return aBuf + aWidth;
}

char* PutDate(char* p, const QDate& aDate) {
    p = PutDigits(p, aDate.year(), 4);
    *p++ = '-';
    p = PutDigits(p, aDate.month(), 2);
    *p++ = '-';
    return PutDigits(p, aDate.day(), 2);
}

char* PutTime(char* p, const QTime& aTime) {
    p = PutDigits(p, aTime.hour(), 2);
    *p++ = ':';
    p = PutDigits(p, aTime.minute(), 2);
    *p++ = ':';
    p = PutDigits(p, aTime.second(), 2);
    // Milliseconds are written only when they are nonzero. So 13:05:00.000 prints as 13:05:00, and
    // 250 ms prints as 13:05:00.250.
    if (aTime.msec() != 0) {
        *p++ = '.';
        p = PutDigits(p, aTime.msec(), 3);
    }
    return p;
}

void AppendValue(QString& aOut, const TValue& aValue) {
    // The longest text written into buf is a 64-bit integer (at most 20 chars) or a date-time (10
    // + 1 + 12 chars). Both fit in 64 bytes.
    char buf[64];
    switch (aValue.Kind()) {
        case TValueKind::Null:
            aOut.append(QLatin1String("NULL"));
            return;
        case TValueKind::String:
            AppendQuoted(aOut, aValue.StringRef());
            return;
        case TValueKind::Integer: {
            const auto r = std::to_chars(buf, buf + sizeof buf, aValue.IntegerRef());
            aOut.append(QLatin1String(buf, r.ptr - buf));
            return;
        }
        case TValueKind::Date: {
            const QDate d = aValue.AsDate();
            // A year outside 1..9999 would not fit four digits. Such dates break out of the switch
            // to the AsString fallback below.
            if (d.year() < 1 || d.year() > 9999) break;
            aOut.append(QLatin1String(buf, PutDate(buf, d) - buf));
            return;
        }
        case TValueKind::Time:
            aOut.append(QLatin1String(buf, PutTime(buf, aValue.AsTime()) - buf));
            return;
        case TValueKind::DateTime: {
            const TDateTime dt = aValue.AsDateTime();
            char* p = PutDate(buf, dt.Date());
            *p++ = ' ';
            aOut.append(QLatin1String(buf, PutTime(p, dt.Time()) - buf));
            return;
        }
        case TValueKind::Blob: {
            const QByteArray& bytes = aValue.BytesRef();
            aOut.append(QLatin1String("x'"));
            aOut.append(QLatin1String(bytes.left(kBlobShown).toHex()));
            aOut.append(u'\'');
            if (bytes.size() > kBlobShown) aOut.append(QStringLiteral("...(%1 bytes)").arg(bytes.size()));
            return;
        }
        default:
            break;
    }
    // Reached by kinds without a case above and by dates with an out-of-range year.
    aOut.append(aValue.AsString());
}

void AppendRow(QString& aOut, const TFieldDefs& aFields, const TPacketRow& aRow) {
    switch (aRow.Kind) {
        case TRowKind::Data:
            break;
        case TRowKind::Inserted:
            aOut.append(QLatin1String("INSERT "));
            break;
        case TRowKind::Modified:
            aOut.append(QLatin1String("MODIFY "));
            break;
        case TRowKind::Deleted:
            aOut.append(QLatin1String("DELETE "));
            break;
    }
    const TRowValues& current = aRow.Current();
    for (std::size_t i = 0; i < aFields.size(); ++i) {
        if (i > 0) aOut.append(u' ');
        aOut.append(aFields[i].Name);
        aOut.append(u'=');
        // Only in modified rows, and only for fields whose Original and Values differ, is old->new
        // shown; every other field prints Current(). Both Original and Values are indexed by field
        // position here.
        if (aRow.Kind == TRowKind::Modified && !(aRow.Original[i] == aRow.Values[i])) {
            AppendValue(aOut, aRow.Original[i]);
            aOut.append(QLatin1String("->"));
            AppendValue(aOut, aRow.Values[i]);
        } else {
            AppendValue(aOut, current[i]);
        }
    }
}

QString RowText(const TFieldDefs& aFields, const TPacketRow& aRow) {
    QString text;
    AppendRow(text, aFields, aRow);
    return text;
}

QString FieldText(const TFieldDef& aDef) {
    QString text = aDef.Name + u' ' + FieldTypeName(aDef.DataType);
    // String fields show their size. Decimals show (precision,scale) only when the precision is
    // above zero.
    if (aDef.DataType == TFieldType::String) text += QStringLiteral("(%1)").arg(aDef.Size);
    if (aDef.DataType == TFieldType::Decimal && aDef.Precision > 0)
        text += QStringLiteral("(%1,%2)").arg(aDef.Precision).arg(aDef.Scale);
    if (aDef.Required) text += QStringLiteral(" required");
    if (aDef.Key) text += QStringLiteral(" key");
    return text;
}

void DumpInto(const TDataPacket& aPacket, const QString& aIndent, QStringList& aLines) {
    // Example header: "DATA 2 rows: F_ID string(50) required key, F_STATE integer".
    aLines << aIndent +
                  QStringLiteral("%1 %2 rows: ")
                      .arg(aPacket.IsDelta() ? QStringLiteral("DELTA") : QStringLiteral("DATA"))
                      .arg(aPacket.RowCount()) +
                  [&] {
                      QStringList fields;
                      for (const TFieldDef& def : aPacket.Fields()) fields << FieldText(def);
                      return fields.join(QStringLiteral(", "));
                  }();
    const bool bundle = IsDeltaBundle(aPacket);
    // In a bundle, each row's delta field holds an encoded packet, and the table field names its
    // table.
    const int deltaField = bundle ? aPacket.FieldIndex(QString::fromLatin1(kBundleDeltaField)) : -1;
    for (const TPacketRow& row : aPacket.Rows()) {
        if (!bundle) {
            aLines << aIndent + RowText(aPacket.Fields(), row);
            continue;
        }
        // A bundle row shows its table name and, below it, the packet it carries.
        const int tableField = aPacket.FieldIndex(QString::fromLatin1(kBundleTableField));
        const TValue& inner = row.Current()[static_cast<std::size_t>(deltaField)];
        aLines << aIndent + QStringLiteral("F_Table=") +
                      DumpValue(row.Current()[static_cast<std::size_t>(tableField)]) +
                      (inner.IsNull() ? QStringLiteral(" F_Delta=NULL") : QString());
        // A null delta is already noted on the table line, so there is nothing to nest below it.
        if (inner.IsNull()) continue;
        try {
            // A packet that fails to decode adds its error message at the nested indent instead of
            // ending the dump. Later bundle rows still print.
            DumpInto(TDataPacket::Decode(inner.BytesRef()), aIndent + QStringLiteral("    "), aLines);
        } catch (const EPacketError& e) {
            aLines << aIndent + QStringLiteral("    ") + e.Message();
        }
    }
}

}  // namespace

QString DumpValue(const TValue& aValue) {
    QString text;
    AppendValue(text, aValue);
    return text;
}

QString DumpRows(const TDataPacket& aPacket) {
    QString out;
    // Inserts '\n' only between rows, so there is no trailing newline. A packet with no rows gives
    // an empty string.
    bool first = true;
    for (const TPacketRow& row : aPacket.Rows()) {
        if (!first) out.append(u'\n');
        first = false;
        AppendRow(out, aPacket.Fields(), row);
    }
    return out;
}

QString DumpPacket(const TDataPacket& aPacket) {
    QStringList lines;
    DumpInto(aPacket, QString(), lines);
    // The header and all nested lines are joined with '\n', with no trailing newline.
    return lines.join(u'\n');
}

QString DumpDataSet(const TMemDataSet& aDataSet) {
    return DumpRows(aDataSet.VisiblePacket());
}

QString DumpDelta(const TMemDataSet& aDataSet) {
    return DumpRows(aDataSet.Delta());
}

}  // namespace nuv::dataset
