/*
 * Keeps a name-value file as its raw lines. LoadFromFile decodes the file and splits it into
 * lines, and the lookups parse each line again on every call through Split. SetValue edits the
 * line list in place, so SaveToFile writes every other line back unchanged.
 */
#include "config/NameValueFileUnt.h"

#include <QFile>
#include <QSaveFile>

#include <optional>

#include "config/AnsiCodecUnt.h"

namespace nuv {
namespace {

// Splits at the first "=", so "Host = a=b " gives the name "Host" and the value "a=b". A line
// without "=" gives no pair, and every lookup skips it.
std::optional<QPair<QString, QString>> Split(const QString& aLine) {
    const qsizetype eq = aLine.indexOf(QLatin1Char('='));
    if (eq < 0) return std::nullopt;
    return QPair<QString, QString>(aLine.left(eq).trimmed(), aLine.mid(eq + 1).trimmed());
}

bool SameName(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

}  // namespace

bool TNameValueList::LoadFromFile(const QString& aFileName) {
    FLines.clear();
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly)) return false;
    FLines = DecodeText(file.readAll()).Text.split(QLatin1Char('\n'));
    // A file ending in a line break leaves an empty last piece after the split; dropping it keeps
    // each load and save round trip from adding a blank line.
    if (!FLines.isEmpty() && FLines.back().isEmpty()) FLines.removeLast();
    for (QString& line : FLines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return true;
}

bool TNameValueList::SaveToFile(const QString& aFileName) const {
    QString text;
    for (const QString& line : FLines) text += line + QStringLiteral("\r\n");
    QSaveFile file(aFileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = text.toUtf8();
    // A short write discards the pending file, so the file on disk stays as it was.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString TNameValueList::Value(const QString& aName) const {
    for (const QString& line : FLines) {
        const auto pair = Split(line);
        if (pair && SameName(pair->first, aName)) return pair->second;
    }
    return {};
}

bool TNameValueList::Contains(const QString& aName) const {
    for (const QString& line : FLines) {
        const auto pair = Split(line);
        if (pair && SameName(pair->first, aName)) return true;
    }
    return false;
}

// The name is trimmed but the value is stored as given, and Value trims it again on reading. A
// matching line is replaced where it stands, keeping its position in the file.
void TNameValueList::SetValue(const QString& aName, const QString& aValue) {
    const QString line = aName.trimmed() + QLatin1Char('=') + aValue;
    for (QString& existing : FLines) {
        const auto pair = Split(existing);
        if (pair && SameName(pair->first, aName)) {
            existing = line;
            return;
        }
    }
    FLines.append(line);
}

QStringList TNameValueList::Names() const {
    QStringList names;
    for (const QString& line : FLines)
        if (const auto pair = Split(line)) names << pair->first;
    return names;
}

}  // namespace nuv
