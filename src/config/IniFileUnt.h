// INI files read and written by profile-string rules. Any thread: every call opens, reads (or rewrites)
// and closes the file, and writes inside this process are serialised.
#pragma once

#include <QString>
#include <QStringList>

namespace nuv {

// Rules: section and key names compare case-insensitively; the first section and the first key of a name
// count; names and values are trimmed and one pair of matching quotes around a value is removed; a missing
// file, section or key gives the default (a key that is present with an empty value gives the empty text).
// Files in UTF-8 (with or without BOM), UTF-16 LE with BOM and code page 936 are read; a write keeps the
// file's encoding and line ends (new files: UTF-8 without BOM, CR LF), creates the file when missing and
// replaces it atomically, so a crash mid-write never leaves half a file.
class TIniFile {
  public:
    explicit TIniFile(QString aFileName);
    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& aSection, const QString& aIdent, const QString& aDefault) const;
    // Decimal, or hexadecimal with "$" or "0x"; aDefault when missing or not a number.
    int ReadInteger(const QString& aSection, const QString& aIdent, int aDefault) const;
    // Stored as an integer: 0 is false, any other number true; aDefault when missing or not a number.
    bool ReadBool(const QString& aSection, const QString& aIdent, bool aDefault) const;

    bool SectionExists(const QString& aSection) const;
    bool ValueExists(const QString& aSection, const QString& aIdent) const;
    // Key names of a section in file order (first occurrence of each).
    QStringList ReadSection(const QString& aSection) const;
    QStringList ReadSections() const;

    // Writers return false when the file could not be written or the names or value cannot be stored
    // (a line break anywhere, "=" or an empty key, "]" or an empty section); the file is then unchanged.
    bool WriteString(const QString& aSection, const QString& aIdent, const QString& aValue);
    bool WriteInteger(const QString& aSection, const QString& aIdent, int aValue);
    bool WriteBool(const QString& aSection, const QString& aIdent, bool aValue);  // "1" / "0"
    bool DeleteKey(const QString& aSection, const QString& aIdent);
    bool EraseSection(const QString& aSection);

  private:
    QString FFileName;
};

}  // namespace nuv
