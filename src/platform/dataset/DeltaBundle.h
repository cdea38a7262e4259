// Delta bundles: one data packet that carries the changes of many tables, a row per table with the
// fields "F_Table" (string 30, the table name) and "F_Delta" (blob, that table's packet). Same thread as
// the datasets involved.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/MemDataSet.h"

namespace nuv::dataset {

inline constexpr char kBundleTableField[] = "F_Table";
inline constexpr char kBundleDeltaField[] = "F_Delta";
inline constexpr int kBundleTableSize = 30;

// The two field definitions of a bundle.
TFieldDefs DeltaBundleFields();

// Closes aBundle, replaces its fields by F_Table and F_Delta and opens it empty.
void CreateDeltaBundle(TMemDataSet& aBundle);

// When aTable is open and has changes: appends a row (aTableName, aTable's change log), posts it, then
// empties and closes aTable. Returns whether a row was added; a closed table or one without changes
// adds nothing and is left as it is.
bool AddTableDelta(TMemDataSet& aBundle, const QString& aTableName, TMemDataSet& aTable);

// Appends a row (aTableName, aPacket) and posts it: the bundle form that carries whole data packets.
void AddTablePacket(TMemDataSet& aBundle, const QString& aTableName, const TDataPacket& aPacket);

// Whether the packet has exactly the two bundle fields.
bool IsDeltaBundle(const TDataPacket& aPacket);

struct TBundleEntry {
    QString TableName;
    std::optional<TDataPacket> Packet;  // std::nullopt when F_Delta is null
};

// Every row of a bundle in order, with its packet decoded. EPacketError when aBundle is not a bundle or
// a row's packet is malformed.
std::vector<TBundleEntry> ReadDeltaBundle(const TDataPacket& aBundle);

// The packet of the first row whose F_Table equals aTableName (whole value, case-insensitive);
// std::nullopt when there is no such row or its F_Delta is null.
std::optional<TDataPacket> FindBundleDelta(const TDataPacket& aBundle, QStringView aTableName);

}  // namespace nuv::dataset
