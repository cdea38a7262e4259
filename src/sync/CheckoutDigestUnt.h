// The content digest of a checkout: one hash over the values of every row that the checkout's upload
// carries (the checkout, its payments, credit, receipts and everything that hangs from them). The shop and
// headquarters each compute it from the rows they read, with one text form per value whatever the database
// (a number by its value, a date-time to the millisecond, a null apart from an empty text), so two equal
// digests mean equal rows value for value. Plain values and functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <vector>

#include "platform/dataset/DataPacket.h"

namespace nuv {

// The tables a checkout's digest covers, upper case. A member's account and time cards are not among them:
// other shops' checkouts change them at headquarters.
const QStringList& CheckoutDigestTables();

// Whether a digest leaves the column out: the marks each side keeps for itself (T_CHECKOUT's F_ISDATAUPLOAD
// and F_ISCHECKED). Names compare case-insensitively.
bool IsDigestMark(const QString& aTable, const QString& aColumn);

// Per table (upper case), the columns (upper case) a digest covers: those both sides have. A table without
// an entry: every column of the rows but the marks.
using TDigestColumns = std::map<QString, QStringList>;

// What a digest takes of the rows of one packet: the indexes of the fields it covers, with the bytes of
// the table's and each field's name made once for all the packet's rows.
struct TDigestFields {
    QByteArray TablePart;
    std::vector<std::pair<int, QByteArray>> Fields;  // index, name part
};

// The digest of one checkout, fed row by row in any order.
class TCheckoutDigest {
  public:
    // The fields of aRows that a digest of aTable covers (aColumns: nullptr for every column).
    static TDigestFields Fields(const QString& aTable, const dataset::TDataPacket& aRows,
                                const TDigestColumns* aColumns);
    // Adds row aRow of aRows with the fields Fields gave for them.
    void AddRow(const dataset::TDataPacket& aRows, int aRow, const TDigestFields& aFields);
    // Every row of aRows.
    void AddRows(const QString& aTable, const dataset::TDataPacket& aRows, const TDigestColumns* aColumns);
    // The digest as 64 hexadecimal digits; empty when no row was added.
    QString Result() const;

  private:
    std::vector<QByteArray> FRows;
};

// The canonical bytes of one value, appended to aOut.
void AppendDigestValue(QByteArray& aOut, const dataset::TValue& aValue);

}  // namespace nuv
