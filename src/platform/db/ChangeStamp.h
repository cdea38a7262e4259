// A cheap proof that a database's rows did not change between two moments, as one connection sees them:
// a stamp taken inside a transaction of the connection at each moment; equal stamps mean no transaction
// committed in between, neither by another connection (SQLite's data_version) nor by this one (its count
// of changed rows). Unequal stamps prove nothing (a checkpoint may move the version): the caller then
// compares the rows themselves. SQLite only: other databases give an empty stamp, which equals none.
// Thread of the connection.
#pragma once

#include <cstdint>

namespace nuv::db {

class TSqlConnection;

struct TChangeStamp {
    const TSqlConnection* Connection = nullptr;
    std::uint64_t OpenSerial = 0;  // a connection opened again is another connection
    std::int64_t DataVersion = -1;
    std::int64_t OwnChanges = -1;

    bool IsEmpty() const { return Connection == nullptr; }
    bool Equals(const TChangeStamp& aOther) const {
        return !IsEmpty() && Connection == aOther.Connection && OpenSerial == aOther.OpenSerial &&
               DataVersion == aOther.DataVersion && OwnChanges == aOther.OwnChanges;
    }
};

// REQUIRES: a transaction of aConn is open (its snapshot is the moment stamped). Empty when the database is
// not SQLite or the stamp cannot be read.
TChangeStamp ChangeStampOf(TSqlConnection& aConn);

}  // namespace nuv::db
