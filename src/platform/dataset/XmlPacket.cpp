/*
 * Writes a data packet as XML and reads it back. The output is a <datapacket> root with a version
 * attribute, a <metadata> section holding one empty <field> per field, and a <rowdata> section
 * holding one empty <row> per row. Each non-null value is an attribute named by AttributeNames.
 * TXmlReader walks the tokens strictly in that order: it skips whitespace, comments and processing
 * instructions and rejects DTDs, entity references and stray text. It rebuilds the packet through
 * AddField and AddRow, using FAttrIndex to map each row attribute back to its field index. Every
 * read error becomes an EPacketError carrying the parser's line number.
 */
#include "platform/dataset/XmlPacket.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <charconv>
#include <cmath>

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DataValue.h"

namespace nuv::dataset {
namespace {

const QString kRoot = QStringLiteral("datapacket");
const QString kMetadata = QStringLiteral("metadata");
const QString kField = QStringLiteral("field");
const QString kRowData = QStringLiteral("rowdata");
const QString kRow = QStringLiteral("row");
// The writer emits this number and the reader accepts only the same number as text.
constexpr int kXmlVersion = 1;

// The Char production of XML 1.0: other control characters, lone surrogate code points and
// U+FFFE/U+FFFF cannot appear in a document.
bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool AllXmlChars(const QString& aText) {
    const auto ucs = aText.toUcs4();
    for (char32_t c : ucs)
        if (!IsXmlChar(c)) return false;
    return true;
}

// Whether the field name can stand as an attribute name of a row element as it is.
bool IsPlainAttributeName(const QString& aName) {
    // Names starting with "xml" in any letter case are reserved in XML. Characters outside the
    // plain letter/digit/_/-/. set, including ':' and surrogates, also fall back to a made-up
    // name.
    if (aName.isEmpty() || aName.startsWith(QLatin1String("xml"), Qt::CaseInsensitive)) return false;
    for (qsizetype i = 0; i < aName.size(); ++i) {
        const QChar c = aName[i];
        if (c.isSurrogate()) return false;
        const bool ok = i == 0 ? (c.isLetter() || c == u'_')
                               : (c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.');
        if (!ok) return false;
    }
    return true;
}

// Attribute names for the fields: the field name when it is a plain XML name, else a made-up one.
std::vector<QString> AttributeNames(const TFieldDefs& aFields) {
    // Two passes: plain names are all claimed first, so a made-up name never takes a name some
    // field really has.
    std::vector<QString> names(aFields.size());
    QSet<QString> taken;
    for (std::size_t i = 0; i < aFields.size(); ++i)
        if (IsPlainAttributeName(aFields[i].Name)) {
            names[i] = aFields[i].Name;
            taken.insert(names[i]);
        }
    for (std::size_t i = 0; i < aFields.size(); ++i) {
        if (!names[i].isEmpty()) continue;
        // Example: fields "c1" and "my field" at index 1. The first pass takes "c1", so the second
        // field's candidate "c1" is taken and it becomes "_c1".
        QString candidate = QStringLiteral("c%1").arg(i);
        while (taken.contains(candidate)) candidate.prepend(u'_');
        names[i] = candidate;
        taken.insert(candidate);
    }
    return names;
}

QString ValueText(const TValue& aValue, const TFieldDef& aDef) {
    switch (aValue.Kind()) {
        case TValueKind::String:
            // Checked before writing because the reader could not parse such characters back.
            if (!AllXmlChars(aValue.StringRef()))
                throw EDataSetError(
                    QStringLiteral("Field '%1': the text holds a character that XML cannot carry")
                        .arg(aDef.Name));
            return aValue.StringRef();
        case TValueKind::Blob:
            // Bytes go out as base64, which the reader decodes with aborting on any error.
            return QString::fromLatin1(aValue.BytesRef().toBase64());
        case TValueKind::Float:
            return FloatText(aValue.AsFloat());
        case TValueKind::DateTime: {
            const TDateTime dt = aValue.AsDateTime();
            // Date and time joined with "T", a separator TDateTime::Parse also accepts.
            return FormatDate(dt.Date()) + u'T' + FormatTime(dt.Time());
        }
        default:
            return aValue.AsString();
    }
}

class TXmlReader {
  public:
    // fromRawData wraps aXml's bytes without copying, so they must stay alive while the reader is
    // used; ReadXmlPacket keeps the reader within the call.
    explicit TXmlReader(QByteArrayView aXml)
        : FRaw(QByteArray::fromRawData(aXml.data(), aXml.size())), FXml(FRaw) {}

    TDataPacket Read() {
        // The first element must be the root, then <metadata>, then <rowdata>; anything else
        // fails.
        NextElement();
        if (FXml.name() != kRoot) Fail(QStringLiteral("the root element is not <datapacket>"));
        const QString version = FXml.attributes().value(QLatin1String("version")).toString();
        if (version != QString::number(kXmlVersion))
            Fail(QStringLiteral("unsupported XML packet version '%1'").arg(version.left(20)));
        NextElement();
        if (FXml.name() != kMetadata) Fail(QStringLiteral("<metadata> expected"));
        ReadMetadata();
        NextElement();
        if (FXml.name() != kRowData) Fail(QStringLiteral("<rowdata> expected"));
        ReadRows();
        // Nothing but the end of the root may follow.
        for (;;) {
            const auto token = NextToken();
            if (token == QXmlStreamReader::EndElement) break;
            Fail(QStringLiteral("unexpected content after <rowdata>"));
        }
        // After the root, any token other than the document's end fails, since NextToken already
        // skips comments and processing instructions.
        while (!FXml.atEnd()) {
            const auto token = NextToken();
            if (token == QXmlStreamReader::EndDocument) break;
            if (token != QXmlStreamReader::Comment && token != QXmlStreamReader::ProcessingInstruction)
                Fail(QStringLiteral("unexpected content after </datapacket>"));
        }
        return std::move(FPacket);
    }

  private:
    [[noreturn]] void Fail(const QString& aWhat) const {
        throw EPacketError(
            QStringLiteral("malformed XML data packet (line %1): %2").arg(FXml.lineNumber()).arg(aWhat));
    }

    QXmlStreamReader::TokenType NextToken() {
        for (;;) {
            const auto token = FXml.readNext();
            // Checked after every readNext, so an XML syntax error surfaces as EPacketError with
            // the parser's message and line.
            if (FXml.hasError()) Fail(FXml.errorString());
            switch (token) {
                case QXmlStreamReader::DTD:
                    Fail(QStringLiteral("document type declarations are not accepted"));
                case QXmlStreamReader::EntityReference:
                    Fail(QStringLiteral("entity references are not accepted"));
                case QXmlStreamReader::Characters:
                    // Only whitespace between elements is allowed; values live solely in
                    // attributes.
                    if (!FXml.isWhitespace()) Fail(QStringLiteral("unexpected text"));
                    continue;
                case QXmlStreamReader::StartDocument:
                case QXmlStreamReader::Comment:
                case QXmlStreamReader::ProcessingInstruction:
                    continue;
                default:
                    return token;
            }
        }
    }

    void NextElement() {
        if (NextToken() != QXmlStreamReader::StartElement) Fail(QStringLiteral("an element is expected"));
    }

    QString Attr(const QXmlStreamAttributes& aAttrs, const char* aName, bool aRequired) {
        const QLatin1String name(aName);
        if (!aAttrs.hasAttribute(name)) {
            // The message names <field> because only field metadata uses required attributes.
            if (aRequired) Fail(QStringLiteral("<field> without '%1'").arg(name));
            return {};
        }
        return aAttrs.value(name).toString();
    }

    int IntAttr(const QXmlStreamAttributes& aAttrs, const char* aName) {
        const QString text = Attr(aAttrs, aName, false);
        // An absent or empty attribute reads as 0, matching the writer, which writes width,
        // precision and scale only when above 0.
        if (text.isEmpty()) return 0;
        bool ok = false;
        const int v = text.toInt(&ok);
        if (!ok || v < 0) Fail(QStringLiteral("bad %1 '%2'").arg(QLatin1String(aName), text.left(20)));
        return v;
    }

    void ReadMetadata() {
        // Any <field> attribute outside this set fails the read rather than being ignored.
        static const QSet<QString> kKnown = {QStringLiteral("name"),    QStringLiteral("type"),
                                             QStringLiteral("width"),   QStringLiteral("precision"),
                                             QStringLiteral("scale"),   QStringLiteral("required"),
                                             QStringLiteral("key"),     QStringLiteral("label"),
                                             QStringLiteral("default"), QStringLiteral("attr")};
        for (;;) {
            const auto token = NextToken();
            if (token == QXmlStreamReader::EndElement) break;
            if (FXml.name() != kField) Fail(QStringLiteral("<field> expected in <metadata>"));
            const QXmlStreamAttributes attrs = FXml.attributes();
            for (const auto& a : attrs)
                if (!kKnown.contains(a.name().toString()))
                    Fail(QStringLiteral("unknown attribute '%1' of <field>").arg(a.name().left(50)));
            TFieldDef def;
            def.Name = Attr(attrs, "name", true);
            const QString typeName = Attr(attrs, "type", true);
            const auto type = FieldTypeFromName(typeName);
            if (!type) Fail(QStringLiteral("unknown field type '%1'").arg(typeName.left(30)));
            def.DataType = *type;
            def.Size = IntAttr(attrs, "width");
            def.Precision = IntAttr(attrs, "precision");
            def.Scale = IntAttr(attrs, "scale");
            // Only the exact text "true" sets the flag; any other value reads as false.
            def.Required = Attr(attrs, "required", false) == QLatin1String("true");
            def.Key = Attr(attrs, "key", false) == QLatin1String("true");
            def.Label = Attr(attrs, "label", false);
            def.DefaultExpression = Attr(attrs, "default", false);
            QString attr = Attr(attrs, "attr", false);
            // An absent "attr" means the attribute name is the field name, since the writer writes
            // it only when the two differ.
            if (attr.isEmpty()) attr = def.Name;
            try {
                FPacket.AddField(def);
            } catch (const EDataSetError& e) {
                // Rejections from AddField are rethrown as EPacketError with the line number.
                Fail(e.Message());
            }
            // Two fields sharing one attribute name would make row values ambiguous. Otherwise the
            // attribute maps to the field just added at index FieldCount() - 1.
            if (FAttrIndex.contains(attr))
                Fail(QStringLiteral("two fields use the attribute '%1'").arg(attr.left(50)));
            FAttrIndex.insert(attr, FPacket.FieldCount() - 1);
            // A <field> must close right away; child elements are not allowed.
            if (NextToken() != QXmlStreamReader::EndElement) Fail(QStringLiteral("<field> must be empty"));
        }
    }

    TValue ParseValue(const QString& aText, const TFieldDef& aDef) {
        switch (aDef.DataType) {
            case TFieldType::String:
            case TFieldType::Memo:
                // Text is taken verbatim, so an empty attribute is an empty string, distinct from
                // the null that an absent attribute means.
                return TValue(aText);
            case TFieldType::Blob: {
                const auto decoded =
                    QByteArray::fromBase64Encoding(aText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) FailValue(aDef, aText);
                return TValue(*decoded);
            }
            case TFieldType::Float: {
                if (aText == QLatin1String("NaN")) return TValue(std::nan(""));
                if (aText == QLatin1String("INF")) return TValue(HUGE_VAL);
                if (aText == QLatin1String("-INF")) return TValue(-HUGE_VAL);
                bool ok = false;
                const double v = aText.toDouble(&ok);
                if (!ok) FailValue(aDef, aText);
                return TValue(v);
            }
            case TFieldType::Boolean:
                if (aText == QLatin1String("true")) return TValue(true);
                if (aText == QLatin1String("false")) return TValue(false);
                FailValue(aDef, aText);
            default:
                // Blank text is rejected before conversion. Any EDataSetError from ConvertTo is
                // reported as an invalid value of the field's type.
                if (aText.trimmed().isEmpty()) FailValue(aDef, aText);
                try {
                    return TValue(aText).ConvertTo(aDef.DataType);
                } catch (const EDataSetError&) {
                    FailValue(aDef, aText);
                }
        }
    }

    [[noreturn]] void FailValue(const TFieldDef& aDef, const QString& aText) const {
        Fail(QStringLiteral("field '%1': '%2' is not a valid %3 value")
                 .arg(aDef.Name, aText.left(50), FieldTypeName(aDef.DataType)));
    }

    void ReadRows() {
        for (;;) {
            const auto token = NextToken();
            if (token == QXmlStreamReader::EndElement) break;
            if (FXml.name() != kRow) Fail(QStringLiteral("<row> expected in <rowdata>"));
            // A field without an attribute in this row stays a default-constructed TValue, the
            // null that an absent attribute stands for.
            std::vector<TValue> values(static_cast<std::size_t>(FPacket.FieldCount()));
            for (const auto& a : FXml.attributes()) {
                const auto it = FAttrIndex.constFind(a.name().toString());
                // Row attributes must name a field from the metadata; unknown ones fail.
                if (it == FAttrIndex.constEnd())
                    Fail(QStringLiteral("unknown attribute '%1' of <row>").arg(a.name().left(50)));
                const TFieldDef& def = FPacket.Fields()[static_cast<std::size_t>(*it)];
                values[static_cast<std::size_t>(*it)] = ParseValue(a.value().toString(), def);
            }
            try {
                FPacket.AddRow(std::move(values));
            } catch (const EDataSetError& e) {
                // RowCount() here is the count of rows added before the failing one.
                Fail(QStringLiteral("row %1: ").arg(FPacket.RowCount()) + e.Message());
            }
            if (NextToken() != QXmlStreamReader::EndElement) Fail(QStringLiteral("<row> must be empty"));
        }
    }

    QByteArray FRaw;
    QXmlStreamReader FXml;
    TDataPacket FPacket;
    QHash<QString, int> FAttrIndex;
};

}  // namespace

QByteArray WriteXmlPacket(const TDataPacket& aPacket) {
    // Delta packets are refused, so only plain packets are ever written.
    if (aPacket.IsDelta()) throw EDataSetError(QStringLiteral("a delta packet cannot be written as XML"));
    const TFieldDefs& fields = aPacket.Fields();
    const std::vector<QString> attrs = AttributeNames(fields);
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    // Auto-formatting only adds whitespace between elements, which the reader skips.
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeStartElement(kRoot);
    xml.writeAttribute(QStringLiteral("version"), QString::number(kXmlVersion));
    xml.writeStartElement(kMetadata);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TFieldDef& def = fields[i];
        // The name, label and default expression are checked before output. The type name comes
        // from FieldTypeName and the sizes are numbers, so they are not checked.
        for (const QString* text : {&def.Name, &def.Label, &def.DefaultExpression})
            if (!AllXmlChars(*text))
                throw EDataSetError(
                    QStringLiteral("Field '%1': its definition holds a character that XML cannot carry")
                        .arg(def.Name));
        xml.writeEmptyElement(kField);
        xml.writeAttribute(QStringLiteral("name"), def.Name);
        xml.writeAttribute(QStringLiteral("type"), FieldTypeName(def.DataType));
        // Values of 0 or below are left out and read back as 0.
        if (def.Size > 0) xml.writeAttribute(QStringLiteral("width"), QString::number(def.Size));
        if (def.Precision > 0)
            xml.writeAttribute(QStringLiteral("precision"), QString::number(def.Precision));
        if (def.Scale > 0) xml.writeAttribute(QStringLiteral("scale"), QString::number(def.Scale));
        if (def.Required) xml.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
        if (def.Key) xml.writeAttribute(QStringLiteral("key"), QStringLiteral("true"));
        if (!def.Label.isEmpty()) xml.writeAttribute(QStringLiteral("label"), def.Label);
        if (!def.DefaultExpression.isEmpty())
            xml.writeAttribute(QStringLiteral("default"), def.DefaultExpression);
        // The "attr" attribute is written only when the row attribute name differs, matching the
        // reader's default to the field name.
        if (attrs[i] != def.Name) xml.writeAttribute(QStringLiteral("attr"), attrs[i]);
    }
    xml.writeEndElement();
    xml.writeStartElement(kRowData);
    for (const TPacketRow& row : aPacket.Rows()) {
        xml.writeEmptyElement(kRow);
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!row.Values[i].IsNull()) xml.writeAttribute(attrs[i], ValueText(row.Values[i], fields[i]));
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

TDataPacket ReadXmlPacket(QByteArrayView aXml) {
    // Empty input is rejected up front with its own message instead of a parser error.
    if (aXml.isEmpty()) throw EPacketError(QStringLiteral("malformed XML data packet: empty"));
    TXmlReader reader(aXml);
    return reader.Read();
}

}  // namespace nuv::dataset
