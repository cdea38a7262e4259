// Checks of a shop folder's settings, one function per setting. Each returns the one line that names what
// is wrong (the file, the key and its value, the host and port, the cause), or an empty text when the
// setting is sound: start-up shows the first fault it finds, and a check of the whole folder can run them
// all. Any thread; they read the files afresh and never raise.
#pragma once

#include <QString>

namespace nuv {

// What kind of fault a check found: a setting that stays wrong until someone changes it, or a peer (the
// database server, headquarters) that may come back by itself.
enum class TSettingFault { None, Setting, Peer };

struct TSettingCheck {
    TSettingFault Fault = TSettingFault::None;
    QString Line;
    explicit operator bool() const { return Fault != TSettingFault::None; }
};

// System.ini: present, readable, and an INI file (at least one [section]).
TSettingCheck CheckSystemIni();
// "unDataBase.Connection" present with a known DriverName; System.ini [DataBase] File set where the
// product needs it (SQLite: the file's path).
TSettingCheck CheckDatabaseSettings();
// The shop database itself: for SQLite the file exists, is a database and holds the shop's tables; a
// server's database is opened once.
TSettingCheck CheckDatabase();
// "dsDataBase.Connection" present, HostName set and Port a number from 1 to 65535.
TSettingCheck CheckServerSettings();
// Headquarters' host resolves and its port takes a TCP connection within aTimeoutMs.
TSettingCheck CheckServerReachable(int aTimeoutMs = 5000);
// The TLS files of "dsDataBase.Connection" (TLSRootCA, TLSCertificate, TLSKey) readable when TLS is on,
// a certificate with its key.
TSettingCheck CheckServerTls();
// Every enciphered value of System.ini that is set ([DataBase] UserName, Password, ID, PWD, Path, Path1;
// [MiddleWare] Key; [Transfer] SERVER, DBS, User, PWD) deciphers under the settings key to text. The line
// names each that does not; the program would take a default in its place. oCount: the values set.
TSettingCheck CheckCipheredValues(int* oCount = nullptr);
// A SQLite shop database the program can write: the file and its folder (the write-ahead log lives
// there). Nothing to check for a database server.
TSettingCheck CheckDatabaseWritable();

// The database location in use when System.ini names none, or an empty text: a location given by default
// must be said once, not taken silently.
QString DefaultDatabaseNotice();
// A failed connect to headquarters (the text of the remote connection's error) as one line with the host,
// the port and the cause in words.
QString DescribeServerFault(const QString& aError);

}  // namespace nuv
