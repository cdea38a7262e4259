/*
 * Implements TIniFile on a text file with no cache: every read loads and parses the whole file
 * into lines. Every write loads the file, edits the line list and saves it back under a
 * process-wide lock. Comments, key spelling, line ends and the detected encoding are kept.
 * Sections and keys match case-insensitively, and the first occurrence wins.
 */
#include "config/IniFileUnt.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

#include "config/AnsiCodecUnt.h"

namespace nuv {
namespace {

// Held across each read-modify-write of a settings file: two writers in this process must not interleave.
std::mutex GWriteLock;

// Other covers blank lines, ';' comments and lines without a usable '='; these are kept only as
// raw text.
enum class TLineKind { Other, Section, Key };

struct TIniLine {
    // Raw is what Save writes back, so only lines rebuilt through ParseLine change on disk.
    QString Raw;
    TLineKind Kind = TLineKind::Other;
    QString Name;   // section or key name as written (trimmed)
    QString Value;  // key value, trimmed and unquoted
};

struct TIniText {
    std::vector<TIniLine> Lines;
    TTextEncoding Encoding = TTextEncoding::Utf8;
    // CRLF is the default, used for new files; Load switches to LF for files written that way.
    QString LineEnd = QStringLiteral("\r\n");
    bool Exists = false;
};

bool SameName(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// Strips one matching pair of outer quotes: "x" in double or single quotes gives x, while
// mismatched or lone quotes stay.
QString Unquote(const QString& aValue) {
    if (aValue.size() >= 2) {
        const QChar first = aValue.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && aValue.back() == first)
            return aValue.mid(1, aValue.size() - 2);
    }
    return aValue;
}

TIniLine ParseLine(const QString& aRaw) {
    TIniLine line;
    line.Raw = aRaw;
    const QString t = aRaw.trimmed();
    // A header without ']' still counts as a section, named by everything after '['.
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        line.Kind = TLineKind::Section;
        line.Name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
        return line;
    }
    // Only ';' starts a comment; a '#' line containing '=' parses as a key.
    if (t.startsWith(QLatin1Char(';'))) return line;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    // eq <= 0 means there is no '=' or the line starts with '=', so it is not a key.
    if (eq <= 0) return line;
    line.Kind = TLineKind::Key;
    line.Name = t.left(eq).trimmed();
    line.Value = Unquote(t.mid(eq + 1).trimmed());
    if (line.Name.isEmpty()) line.Kind = TLineKind::Other;
    return line;
}

TIniText Load(const QString& aFileName) {
    TIniText ini;
    QFile file(aFileName);
    // A missing or unreadable file yields no lines, so reads return defaults and a write creates
    // the file.
    if (!file.open(QIODevice::ReadOnly)) return ini;
    ini.Exists = true;
    const TDecodedText decoded = DecodeText(file.readAll());
    ini.Encoding = decoded.Encoding;
    const QString& text = decoded.Text;
    // LF is chosen only when the text has '\n' and no CRLF at all; a mixed file is saved with CRLF
    // throughout.
    if (!text.contains(QLatin1String("\r\n")) && text.contains(QLatin1Char('\n')))
        ini.LineEnd = QStringLiteral("\n");
    QStringList raw = text.split(QLatin1Char('\n'));
    // Text ending in a line end splits into a trailing empty string, which is dropped so saving
    // does not add a blank line: "a\r\nb" and "a\r\nb\r\n" both give two lines.
    if (!raw.isEmpty() && raw.back().isEmpty()) raw.removeLast();  // the final line end
    for (QString& r : raw) {
        if (r.endsWith(QLatin1Char('\r'))) r.chop(1);
        ini.Lines.push_back(ParseLine(r));
    }
    return ini;
}

bool Save(const QString& aFileName, const TIniText& aIni) {
    QString text;
    // Every line, the last included, gets the line end, so the saved file always ends with one.
    for (const TIniLine& line : aIni.Lines) text += line.Raw + aIni.LineEnd;
    // The replacement is a new file of whoever writes: root editing a service's settings (nuvctl hq
    // adduser on /etc/nuv/nuvhq.ini) must leave them the service user's, or the service can no longer
    // read them.
    const QByteArray path = QFile::encodeName(aFileName);
    struct stat before {};
    // The owner is recorded before writing; a file that does not exist yet has no owner to
    // restore.
    const bool existed = ::stat(path.constData(), &before) == 0;
    QSaveFile file(aFileName);
    // Where the folder does not let us create the temporary file but the file itself is writable.
    file.setDirectWriteFallback(true);
    // QSaveFile writes to a temporary file and replaces the target only on commit.
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = EncodeText(text, aIni.Encoding);
    if (file.write(bytes) != bytes.size()) {
        // Discards the partial temporary file, leaving the existing file as it was.
        file.cancelWriting();
        return false;
    }
    // On a failed commit the existing file stays, and no ownership change is attempted.
    if (!file.commit()) return false;
    struct stat after {};
    if (existed && ::stat(path.constData(), &after) == 0 &&
        (after.st_uid != before.st_uid || after.st_gid != before.st_gid)) {
        // Only a privileged writer can give the file back; anyone else made it theirs by writing it.
        [[maybe_unused]] const int given = ::chown(path.constData(), before.st_uid, before.st_gid);
    }
    return true;
}

// Index of the first header of aSection, or -1.
int FindSection(const TIniText& aIni, const QString& aSection) {
    for (size_t i = 0; i < aIni.Lines.size(); ++i) {
        const TIniLine& l = aIni.Lines[i];
        if (l.Kind == TLineKind::Section && SameName(l.Name, aSection)) return static_cast<int>(i);
    }
    return -1;
}

// One past the last line of the section whose header is at aHeader.
int SectionEnd(const TIniText& aIni, int aHeader) {
    // Stops at the next header of any name, so a section repeated later in the file is not part of
    // this one.
    size_t i = static_cast<size_t>(aHeader) + 1;
    while (i < aIni.Lines.size() && aIni.Lines[i].Kind != TLineKind::Section) ++i;
    return static_cast<int>(i);
}

int FindKey(const TIniText& aIni, int aHeader, const QString& aIdent) {
    const int end = SectionEnd(aIni, aHeader);
    // Only the first key of a repeated name is found; later duplicates are invisible to reads and
    // writes.
    for (int i = aHeader + 1; i < end; ++i) {
        const TIniLine& l = aIni.Lines[static_cast<size_t>(i)];
        if (l.Kind == TLineKind::Key && SameName(l.Name, aIdent)) return i;
    }
    return -1;
}

std::optional<QString> Find(const TIniText& aIni, const QString& aSection, const QString& aIdent) {
    const int header = FindSection(aIni, aSection);
    if (header < 0) return std::nullopt;
    const int key = FindKey(aIni, header, aIdent);
    if (key < 0) return std::nullopt;
    return aIni.Lines[static_cast<size_t>(key)].Value;
}

bool HasLineBreak(const QString& aText) {
    return aText.contains(QLatin1Char('\n')) || aText.contains(QLatin1Char('\r'));
}

bool ValidSection(const QString& aSection) {
    // A ']' would end the header early and a line break would split it, so such names are refused.
    return !aSection.trimmed().isEmpty() && !aSection.contains(QLatin1Char(']')) && !HasLineBreak(aSection);
}

bool ValidIdent(const QString& aIdent) {
    const QString t = aIdent.trimmed();
    // Names the parser would read differently are refused: '=' would split the key, and a leading
    // ';' or '[' would make the line a comment or a header.
    return !t.isEmpty() && !t.contains(QLatin1Char('=')) && !t.startsWith(QLatin1Char(';')) &&
           !t.startsWith(QLatin1Char('[')) && !HasLineBreak(aIdent);
}

// Values that reading would change (outer blanks, an outer pair of quotes) are written inside double
// quotes so that they read back unchanged; all others are written as they are.
QString StoredValue(const QString& aValue) {
    // For example a value with outer blanks, or one already in quotes, gets one more pair of
    // double quotes, and Unquote removes exactly that pair on reading.
    if (aValue.trimmed() != aValue || Unquote(aValue) != aValue)
        return QLatin1Char('"') + aValue + QLatin1Char('"');
    return aValue;
}

std::optional<int> ParseInteger(const QString& aText) {
    QString t = aText.trimmed();
    bool negative = false;
    // The sign is taken off first, so it applies to hexadecimal too: "-$1" gives -1.
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.front() == QLatin1Char('-');
        t.remove(0, 1);
    }
    bool ok = false;
    qint64 value = 0;
    if (t.startsWith(QLatin1Char('$'))) {
        // Hexadecimal reads as 32 unsigned bits reinterpreted as signed, so "$FFFFFFFF" gives -1.
        value = static_cast<qint64>(t.mid(1).toUInt(&ok, 16));
        if (ok) value = static_cast<qint32>(static_cast<quint32>(value));
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        value = static_cast<qint64>(t.mid(2).toUInt(&ok, 16));
        if (ok) value = static_cast<qint32>(static_cast<quint32>(value));
    } else if (!t.isEmpty() && t.front().isDigit()) {
        // toLongLong needs the whole rest to be digits; "12ab" fails and the caller's default is
        // used.
        value = t.toLongLong(&ok, 10);
        // The bound allows -2147483648 but not +2147483648; "3000000000" gives no value.
        if (ok && (value > 2147483647LL + (negative ? 1 : 0))) ok = false;
    }
    if (!ok) return std::nullopt;
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

TIniFile::TIniFile(QString aFileName) : FFileName(std::move(aFileName)) {}

QString TIniFile::ReadString(const QString& aSection, const QString& aIdent, const QString& aDefault) const {
    // A missing section or key gives aDefault, but a present key with an empty value gives the
    // empty string.
    return Find(Load(FFileName), aSection, aIdent).value_or(aDefault);
}

int TIniFile::ReadInteger(const QString& aSection, const QString& aIdent, int aDefault) const {
    const std::optional<QString> text = Find(Load(FFileName), aSection, aIdent);
    if (!text) return aDefault;
    // A present but non-numeric value also falls back to aDefault.
    return ParseInteger(*text).value_or(aDefault);
}

bool TIniFile::ReadBool(const QString& aSection, const QString& aIdent, bool aDefault) const {
    // Any nonzero integer is true; "true" or "yes" is no integer and gives aDefault.
    return ReadInteger(aSection, aIdent, aDefault ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& aSection) const {
    return FindSection(Load(FFileName), aSection) >= 0;
}

bool TIniFile::ValueExists(const QString& aSection, const QString& aIdent) const {
    return Find(Load(FFileName), aSection, aIdent).has_value();
}

QStringList TIniFile::ReadSection(const QString& aSection) const {
    const TIniText ini = Load(FFileName);
    QStringList keys;
    const int header = FindSection(ini, aSection);
    if (header < 0) return keys;
    const int end = SectionEnd(ini, header);
    for (int i = header + 1; i < end; ++i) {
        const TIniLine& l = ini.Lines[static_cast<size_t>(i)];
        // Repeated key names are listed once, with the first spelling.
        if (l.Kind == TLineKind::Key && !keys.contains(l.Name, Qt::CaseInsensitive)) keys << l.Name;
    }
    return keys;
}

QStringList TIniFile::ReadSections() const {
    QStringList sections;
    // Repeated sections are listed once; ReadSection and the reads only see the first of them.
    for (const TIniLine& l : Load(FFileName).Lines)
        if (l.Kind == TLineKind::Section && !sections.contains(l.Name, Qt::CaseInsensitive))
            sections << l.Name;
    return sections;
}

bool TIniFile::WriteString(const QString& aSection, const QString& aIdent, const QString& aValue) {
    // Refused before the file is touched: a line break in a value would split it into lines that
    // read back differently.
    if (!ValidSection(aSection) || !ValidIdent(aIdent) || HasLineBreak(aValue)) return false;
    // The lock spans load through save, so two writers in this process cannot lose each other's
    // edit; other processes are not held off.
    std::lock_guard<std::mutex> guard(GWriteLock);
    TIniText ini = Load(FFileName);
    const QString section = aSection.trimmed();
    const QString ident = aIdent.trimmed();
    const QString stored = StoredValue(aValue);
    const int header = FindSection(ini, section);
    if (header < 0) {
        // A new section goes at the end, after one blank line unless the last line is already
        // blank.
        if (!ini.Lines.empty() && !ini.Lines.back().Raw.trimmed().isEmpty())
            ini.Lines.push_back(ParseLine({}));
        ini.Lines.push_back(ParseLine(QLatin1Char('[') + section + QLatin1Char(']')));
        ini.Lines.push_back(ParseLine(ident + QLatin1Char('=') + stored));
        return Save(FFileName, ini);
    }
    const int key = FindKey(ini, header, ident);
    if (key >= 0) {
        // The rebuilt line loses any spacing around '=' that the old line had.
        TIniLine& line = ini.Lines[static_cast<size_t>(key)];
        // Keep the key's spelling as the file has it.
        line = ParseLine(line.Name + QLatin1Char('=') + stored);
        return Save(FFileName, ini);
    }
    // After the last non-blank line of the section, so a blank line before the next section stays.
    int at = SectionEnd(ini, header);
    while (at - 1 > header && ini.Lines[static_cast<size_t>(at - 1)].Raw.trimmed().isEmpty()) --at;
    // For the lines [A], x=1, a blank line, [B], the new key lands after x=1 and before the blank
    // line.
    ini.Lines.insert(ini.Lines.begin() + at, ParseLine(ident + QLatin1Char('=') + stored));
    return Save(FFileName, ini);
}

bool TIniFile::WriteInteger(const QString& aSection, const QString& aIdent, int aValue) {
    return WriteString(aSection, aIdent, QString::number(aValue));
}

bool TIniFile::WriteBool(const QString& aSection, const QString& aIdent, bool aValue) {
    // Stored as "1" or "0", which ReadBool reads back through ReadInteger.
    return WriteString(aSection, aIdent, aValue ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::DeleteKey(const QString& aSection, const QString& aIdent) {
    std::lock_guard<std::mutex> guard(GWriteLock);
    TIniText ini = Load(FFileName);
    const int header = FindSection(ini, aSection);
    // Nothing to delete counts as success and leaves the file unwritten.
    if (header < 0) return true;
    const int key = FindKey(ini, header, aIdent);
    if (key < 0) return true;
    // Only the first occurrence goes; a duplicate further down the section becomes the one reads
    // find.
    ini.Lines.erase(ini.Lines.begin() + key);
    return Save(FFileName, ini);
}

bool TIniFile::EraseSection(const QString& aSection) {
    std::lock_guard<std::mutex> guard(GWriteLock);
    TIniText ini = Load(FFileName);
    bool changed = false;
    // Searches again after each removal, so every repeated section of that name goes with all its
    // lines.
    for (int header = FindSection(ini, aSection); header >= 0; header = FindSection(ini, aSection)) {
        ini.Lines.erase(ini.Lines.begin() + header, ini.Lines.begin() + SectionEnd(ini, header));
        changed = true;
    }
    // The file is rewritten only when something was removed.
    return !changed || Save(FFileName, ini);
}

}  // namespace nuv
