#include "platform/dataset/PacketDump.h"

#include <QStringList>

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DeltaBundle.h"

namespace nuv::dataset {
namespace {

constexpr qsizetype kBlobShown = 64;

QString QuoteText(const QString& aText) {
    QString out;
    out.reserve(aText.size() + 2);
    out.append(u'\'');
    for (const QChar c : aText) {
        switch (c.unicode()) {
            case u'\'':
                out.append(QLatin1String("''"));
                break;
            case u'\\':
                out.append(QLatin1String("\\\\"));
                break;
            case u'\n':
                out.append(QLatin1String("\\n"));
                break;
            case u'\r':
                out.append(QLatin1String("\\r"));
                break;
            case u'\t':
                out.append(QLatin1String("\\t"));
                break;
            default:
                if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                    out.append(QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')));
                else
                    out.append(c);
        }
    }
    out.append(u'\'');
    return out;
}

QString RowText(const TFieldDefs& aFields, const TPacketRow& aRow) {
    QStringList parts;
    switch (aRow.Kind) {
        case TRowKind::Data:
            break;
        case TRowKind::Inserted:
            parts << QStringLiteral("INSERT");
            break;
        case TRowKind::Modified:
            parts << QStringLiteral("MODIFY");
            break;
        case TRowKind::Deleted:
            parts << QStringLiteral("DELETE");
            break;
    }
    const std::vector<TValue>& current = aRow.Current();
    for (std::size_t i = 0; i < aFields.size(); ++i) {
        QString item = aFields[i].Name + u'=';
        if (aRow.Kind == TRowKind::Modified && !(aRow.Original[i] == aRow.Values[i]))
            item += DumpValue(aRow.Original[i]) + QStringLiteral("->") + DumpValue(aRow.Values[i]);
        else
            item += DumpValue(current[i]);
        parts << item;
    }
    return parts.join(u' ');
}

QString FieldText(const TFieldDef& aDef) {
    QString text = aDef.Name + u' ' + FieldTypeName(aDef.DataType);
    if (aDef.DataType == TFieldType::String) text += QStringLiteral("(%1)").arg(aDef.Size);
    if (aDef.DataType == TFieldType::Decimal && aDef.Precision > 0)
        text += QStringLiteral("(%1,%2)").arg(aDef.Precision).arg(aDef.Scale);
    if (aDef.Required) text += QStringLiteral(" required");
    if (aDef.Key) text += QStringLiteral(" key");
    return text;
}

void DumpInto(const TDataPacket& aPacket, const QString& aIndent, QStringList& aLines) {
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
        if (inner.IsNull()) continue;
        try {
            DumpInto(TDataPacket::Decode(inner.BytesRef()), aIndent + QStringLiteral("    "), aLines);
        } catch (const EPacketError& e) {
            aLines << aIndent + QStringLiteral("    ") + e.Message();
        }
    }
}

}  // namespace

QString DumpValue(const TValue& aValue) {
    switch (aValue.Kind()) {
        case TValueKind::Null:
            return QStringLiteral("NULL");
        case TValueKind::String:
            return QuoteText(aValue.StringRef());
        case TValueKind::Blob: {
            const QByteArray& bytes = aValue.BytesRef();
            QString text = QStringLiteral("x'") + QString::fromLatin1(bytes.left(kBlobShown).toHex()) + u'\'';
            if (bytes.size() > kBlobShown) text += QStringLiteral("...(%1 bytes)").arg(bytes.size());
            return text;
        }
        default:
            return aValue.AsString();
    }
}

QString DumpRows(const TDataPacket& aPacket) {
    QStringList lines;
    for (const TPacketRow& row : aPacket.Rows()) lines << RowText(aPacket.Fields(), row);
    return lines.join(u'\n');
}

QString DumpPacket(const TDataPacket& aPacket) {
    QStringList lines;
    DumpInto(aPacket, QString(), lines);
    return lines.join(u'\n');
}

QString DumpDataSet(const TMemDataSet& aDataSet) {
    return DumpRows(aDataSet.VisiblePacket());
}

QString DumpDelta(const TMemDataSet& aDataSet) {
    return DumpRows(aDataSet.Delta());
}

}  // namespace nuv::dataset
