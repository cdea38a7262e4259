// "Name=Value" line files ("unDataBase.Connection", "dsDataBase.Connection"). Any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace nuv {

// One "Name=Value" pair per line; names compare case-insensitively and the first line of a name counts;
// names and values are trimmed; lines without "=" are kept but have no value.
class TNameValueList {
  public:
    // Reads the file afresh (UTF-8 with or without BOM, UTF-16 LE with BOM or code page 936).
    // Returns false, leaving the list empty, when it cannot be read; callers check existence first
    // and raise their own error text.
    bool LoadFromFile(const QString& aFileName);
    // Writes UTF-8 lines with CR LF; false when the file cannot be written.
    bool SaveToFile(const QString& aFileName) const;

    // The value of the first line with this name; empty when there is none.
    QString Value(const QString& aName) const;
    bool Contains(const QString& aName) const;
    // Replaces the first line with this name or appends one.
    void SetValue(const QString& aName, const QString& aValue);
    // Names of the lines that have one, in file order.
    QStringList Names() const;
    int Count() const { return static_cast<int>(FLines.size()); }
    void Clear() { FLines.clear(); }

  private:
    QStringList FLines;  // as read, without line ends
};

}  // namespace nuv
