// The XML form of a data packet kept in the reminder table: UTF-8, a metadata section with one element
// per field (name, type, width) and a row section with one element per row, values as attributes and a
// null as an absent attribute. Any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "platform/dataset/DataPacket.h"

namespace nuv::dataset {

// Writes a data packet (not a delta: EDataSetError). Text values must be valid XML characters; a text
// with a control character other than tab, CR and LF cannot be written (EDataSetError names the field).
QByteArray WriteXmlPacket(const TDataPacket& aPacket);

// Reads what WriteXmlPacket wrote; every type round-trips exactly. EPacketError for malformed XML,
// a document type declaration, unknown field types, unknown attributes or values that do not parse.
TDataPacket ReadXmlPacket(QByteArrayView aXml);

}  // namespace nuv::dataset
