/*
 * Keeps sessions as rows of T_HQ_SESSION so that every instance on the database can see them. Add
 * inserts a row, trims the owner's oldest rows and, now and then, deletes idle ones. Use reads or
 * touches a row, and Remove deletes it. Each call borrows the calling thread's connection through
 * TLoan. FLock guards only the instance name and the last-purge stamp, and it is released before
 * any SQL runs. ReadShopSessions and ReadSessionCounts read the same table for the fleet page, on
 * a connection the caller passes in.
 */
#include "hq/HqSessionStoreUnt.h"

#include "data/DBConnectionUnt.h"
#include "data/DBPoolUnt.h"
#include "hq/HqDatabaseUnt.h"
#include "platform/db/SqlConnection.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"
#include "util/NuvLoggerUnt.h"

#include <QSqlQuery>

#include <algorithm>

namespace nuv::hq {

namespace {
// Expired sessions are deleted at most this often by one instance.
constexpr int kPurgeSeconds = 60;

// Holds the calling thread's connection for one call. When the loan is empty or not connected, the
// constructor raises ENuvException, so no statement runs on a closed connection.
class TLoan {
  public:
    explicit TLoan(THqDatabase& aDatabase) : FLoan(&aDatabase.EnterThread()) {
        if (!FLoan || !FLoan->Connected())
            throw ENuvException(QStringLiteral("the headquarters database cannot be opened (see the log)"));
    }
    db::TSqlConnection& Conn() { return FLoan->dbConn(); }

  private:
    TDBConnectionLoan FLoan;
};

// An empty value is bound as a typed null string, not as an empty one. Any other value is cut to
// aMax characters: a 120-character user name with aMax 100 keeps its first 100.
QVariant Text(const QString& aValue, int aMax) {
    return aValue.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(aValue.left(aMax));
}

// Reads the seven kColumns starting at aFirst, in their order, so indices 0 to 6 here must follow
// kColumns. ChainWide is true for any nonzero integer.
void ReadRow(db::TSqlConnection& aConn, const QSqlQuery& aQuery, int aFirst, rpc::TRpcSession& aOut) {
    const auto text = [&](int aIndex) {
        return aConn.FromDbValue(aQuery.value(aFirst + aIndex), db::TColumnKind::String).toString();
    };
    aOut.UserName = text(0);
    aOut.ShopID = text(1);
    aOut.InstallationID = text(2);
    aOut.ChainWide = aConn.FromDbValue(aQuery.value(aFirst + 3), db::TColumnKind::Int32).toInt() != 0;
    aOut.AppType = text(4);
    aOut.Version = text(5);
    aOut.Peer = text(6);
}

// Shared by the insert and every select. Reordering it means changing the ReadRow indices, the
// insert's placeholder list and the column indices 7 and 8 in ReadShopSessions.
const QString kColumns =
    QStringLiteral("F_USER, F_SHOPID, F_COMPUTER, F_CHAINWIDE, F_APPTYPE, F_VERSION, F_PEER");
}  // namespace

// Minutes are clamped to at least 1, so 0 or a negative value gives a 60-second idle time.
THqDbSessionStore::THqDbSessionStore(THqDatabase& aDatabase, int aIdleMinutes, QString aInstance)
    : FDatabase(aDatabase), FIdleSeconds(std::max(1, aIdleMinutes) * 60), FInstance(std::move(aInstance)) {}

void THqDbSessionStore::SetInstance(const QString& aInstance) {
    std::lock_guard<std::mutex> guard(FLock);
    FInstance = aInstance;
}

std::vector<QString> THqDbSessionStore::Add(const QString& aDigest, const QString& aOwner,
                                            const rpc::TRpcSession& aSession, int aMaxPerOwner) {
    const QDateTime now = Clock().Now();
    QString instance;
    bool purge = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        instance = FInstance;
        // Also purges when the stamp lies ahead of now, as after the clock is set back; otherwise
        // purging would stop until the clock caught up.
        if (!FLastPurge.isValid() || FLastPurge.secsTo(now) >= kPurgeSeconds || FLastPurge > now) {
            FLastPurge = now;
            purge = true;
        }
    }
    // The connection is taken after the lock is dropped, so a slow database never blocks
    // SetInstance or another Add on FLock.
    TLoan loan(FDatabase);
    db::TSqlConnection& conn = loan.Conn();
    std::vector<QString> ended;
    // Statement by statement, no transaction: each stands alone (two instances adding for one owner at
    // once may leave it one over the bound until its next session).
    if (purge)
        conn.Exec(QStringLiteral("delete from T_HQ_SESSION where F_LASTUSED < :since"),
                  {{QStringLiteral("since"), now.addSecs(-FIdleSeconds)}});
    conn.Exec(QStringLiteral("insert into T_HQ_SESSION (F_DIGEST, F_OWNER, %1, F_INSTANCE, F_CREATED, "
                             "F_LASTUSED) values (:digest, :owner, :user, :shop, :computer, :chainwide, "
                             ":apptype, :version, :peer, :instance, :now, :now)")
                  .arg(kColumns),
              {{QStringLiteral("digest"), aDigest},
               {QStringLiteral("owner"), aOwner.left(300)},
               {QStringLiteral("user"), Text(aSession.UserName, 100)},
               {QStringLiteral("shop"), Text(aSession.ShopID, 10)},
               {QStringLiteral("computer"), Text(aSession.InstallationID, 200)},
               {QStringLiteral("chainwide"), aSession.ChainWide ? 1 : 0},
               {QStringLiteral("apptype"), Text(aSession.AppType, 60)},
               {QStringLiteral("version"), Text(aSession.Version, 50)},
               {QStringLiteral("peer"), Text(aSession.Peer, 200)},
               {QStringLiteral("instance"), Text(instance, 100)},
               {QStringLiteral("now"), now}});
    // One user on one computer holds a bounded number: the least recently used make room. Bounded reads:
    // an owner has at most a few more than the bound (two instances adding at once).
    QSqlQuery mine = conn.Query(QStringLiteral("select F_DIGEST from T_HQ_SESSION where F_OWNER = :owner "
                                               "order by F_LASTUSED desc, F_CREATED desc"),
                                {{QStringLiteral("owner"), aOwner.left(300)}});
    // Rows come newest first, and the bound is clamped to at least 1. With aMaxPerOwner 3 and five
    // rows, the 4th and 5th are ended. The new digest is never ended, even when a tie on the
    // timestamps ranks it past the bound.
    int kept = 0;
    while (mine.next()) {
        const QString digest = mine.value(0).toString();
        if (++kept > std::max(1, aMaxPerOwner) && digest != aDigest) ended.push_back(digest);
    }
    // Releases the result set before the deletes run on the same connection.
    mine.finish();
    for (const QString& digest : ended)
        conn.Exec(QStringLiteral("delete from T_HQ_SESSION where F_DIGEST = :digest"),
                  {{QStringLiteral("digest"), digest}});
    return ended;
}

bool THqDbSessionStore::Use(const QString& aDigest, bool aRead, rpc::TRpcSession& aOut) {
    const QDateTime now = Clock().Now();
    // Rows last used before this cutoff count as gone even when no purge has deleted them yet.
    const QDateTime since = now.addSecs(-FIdleSeconds);
    TLoan loan(FDatabase);
    db::TSqlConnection& conn = loan.Conn();
    // A session this instance does not know is read first: an unknown id costs a read, never a write.
    if (aRead) {
        QSqlQuery row = conn.Query(
            QStringLiteral("select %1 from T_HQ_SESSION where F_DIGEST = :digest and F_LASTUSED >= :since")
                .arg(kColumns),
            {{QStringLiteral("digest"), aDigest}, {QStringLiteral("since"), since}});
        // Ended, expired or unknown: false is returned without a write.
        if (!row.next()) return false;
        ReadRow(conn, row, 0, aOut);
    }
    // Its last use; none when it ended meanwhile (a driver that cannot tell the rows changed: as read).
    return conn.Exec(QStringLiteral("update T_HQ_SESSION set F_LASTUSED = :now where F_DIGEST = :digest and "
                                    "F_LASTUSED >= :since"),
                     {{QStringLiteral("now"), now},
                      {QStringLiteral("digest"), aDigest},
                      {QStringLiteral("since"), since}}) != 0;
}

// Deleting a digest that no longer exists changes no row and raises nothing beyond database
// failures.
void THqDbSessionStore::Remove(const QString& aDigest) {
    TLoan loan(FDatabase);
    loan.Conn().Exec(QStringLiteral("delete from T_HQ_SESSION where F_DIGEST = :digest"),
                     {{QStringLiteral("digest"), aDigest}});
}

// F_INSTANCE and F_LASTUSED follow the seven kColumns, at indices 7 and 8. Idle seconds are
// clamped at 0, so a stamp ahead of this clock, or an invalid one, gives 0. A row used 90 seconds
// ago gives 90.
std::vector<THqStoredSession> ReadShopSessions(db::TSqlConnection& aConn, const QString& aShop,
                                               int aIdleMinutes) {
    const QDateTime now = Clock().Now();
    QSqlQuery rows = aConn.Query(
        QStringLiteral("select %1, F_INSTANCE, F_LASTUSED from T_HQ_SESSION where F_SHOPID = :shop and "
                       "F_LASTUSED >= :since order by F_LASTUSED desc")
            .arg(kColumns),
        {{QStringLiteral("shop"), aShop},
         {QStringLiteral("since"), now.addSecs(-std::max(1, aIdleMinutes) * 60)}});
    std::vector<THqStoredSession> out;
    while (rows.next()) {
        THqStoredSession s;
        ReadRow(aConn, rows, 0, s.Session);
        s.Instance = aConn.FromDbValue(rows.value(7), db::TColumnKind::String).toString();
        const QDateTime used = aConn.FromDbValue(rows.value(8), db::TColumnKind::DateTime).toDateTime();
        s.IdleSeconds = used.isValid() ? std::max<qint64>(0, used.secsTo(now)) : 0;
        out.push_back(std::move(s));
    }
    return out;
}

// The window is clamped to at least one second. Each shop id maps to its count of rows used within
// the window, and shops with no such rows are absent.
std::map<QString, int> ReadSessionCounts(db::TSqlConnection& aConn, int aUsedWithinSeconds) {
    QSqlQuery rows = aConn.Query(
        QStringLiteral(
            "select F_SHOPID, count(*) from T_HQ_SESSION where F_SHOPID is not null and F_LASTUSED "
            ">= :since group by F_SHOPID"),
        {{QStringLiteral("since"), Clock().Now().addSecs(-std::max(1, aUsedWithinSeconds))}});
    std::map<QString, int> out;
    while (rows.next()) out[rows.value(0).toString()] = rows.value(1).toInt();
    return out;
}

}  // namespace nuv::hq
