// Readable dumps of packets and datasets, one line per row, for tests, logs and "nuvctl packet dump".
// Any thread (the dataset forms: the dataset's thread).
#pragma once

#include <QString>

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/MemDataSet.h"

namespace nuv::dataset {

// A value as the dump writes it: NULL, 12, 12.5, true, 'text' (quote doubled; \n \r \t \\ and \xHH
// escaped), 2024-01-05, 13:05:00, 2024-01-05 13:05:00, x'00ff' (blobs over 64 bytes are shortened).
QString DumpValue(const TValue& aValue);

// One line per row, lines joined with "\n" (no trailing newline):
//   data rows   "F_ID='A1' F_STATE=0"
//   inserted    "INSERT F_ID='A1' F_STATE=0"
//   modified    "MODIFY F_ID='A1' F_STATE=0->1"   (changed fields show old->new)
//   deleted     "DELETE F_ID='A1' F_STATE=0"       (the original values)
QString DumpRows(const TDataPacket& aPacket);

// A header line "DATA|DELTA n rows: F_ID string(50) required key, ..." then the rows; the packets
// inside a delta bundle are dumped below their row, indented.
QString DumpPacket(const TDataPacket& aPacket);

// The visible rows of an open dataset in cursor order (as DumpRows of data rows); the cursor is kept.
QString DumpDataSet(const TMemDataSet& aDataSet);
// DumpRows of the dataset's change log.
QString DumpDelta(const TMemDataSet& aDataSet);

}  // namespace nuv::dataset
