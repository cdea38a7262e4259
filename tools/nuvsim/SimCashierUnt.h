// The cashier simulator: writes into a shop database what the shop's cashier programs write (checkouts with
// their receipts, consumption, commissions, payments, credit, tickets, free tea, bookings, satisfaction
// scores; members with stored value and time cards), one checkout per local transaction.
// REQUIRES: used on the thread that opened its connection.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <map>
#include <random>

namespace nuv::db {
class TSqlConnection;
}

namespace nuv::sim {

// Which bill the cashier settles, and the upload mark it leaves on the checkout.
enum class TCheckoutKind {
    NonMember,     // F_ISDATAUPLOAD 0, no member
    Member,        // F_ISDATAUPLOAD 5, paid (at least partly) from the member's stored value
    PreMember,     // F_ISDATAUPLOAD 2 with a member: settled before its receipts are final
    PreNonMember,  // F_ISDATAUPLOAD 2 without a member
};

// The F_ISDATAUPLOAD value the cashier writes for a kind.
int UploadMark(TCheckoutKind aKind);

struct TSimOptions {
    QString ShopID = QStringLiteral("S01");
    std::uint64_t Seed = 1;
    // The simulated clock's first checkout time; invalid: wall-clock time is written instead (a live
    // cashier). The simulated clock stays inside business hours and rolls past midnight.
    QDateTime Start;
    // Business hours of the shop; a day whose end is at or before its start ends on the next day.
    QTime BusinessStart{10, 0};
    QTime BusinessEnd{2, 0};
    // Members the shop knows (written by PrepareShop when missing).
    int Members = 40;
};

// The keys of everything one checkout wrote, by table.
struct TWrittenCheckout {
    QString ID;
    TCheckoutKind Kind = TCheckoutKind::NonMember;
    QString ClientID;  // empty for non-members
    QDateTime DateTime;
    // Table name (as in the schema, upper case) -> F_ID values in the order written.
    std::map<QString, QStringList> Rows;
    QStringList Ids(const QString& aTable) const;
};

// Rows written so far per table (upper-case table names), checkouts included.
using TSimCounts = std::map<QString, int>;

class TSimCashier {
  public:
    TSimCashier(db::TSqlConnection& aConn, TSimOptions aOptions);

    // Writes the shop's members with their time cards, rooms, hand brands and worker queue where they are
    // missing, and picks up the numbering after checkouts written by an earlier run.
    void PrepareShop();
    // Writes one checkout of a random kind with all its rows in one transaction; nothing is left behind
    // when a statement fails (the exception propagates).
    TWrittenCheckout WriteCheckout();
    // The same with a chosen kind.
    TWrittenCheckout WriteCheckout(TCheckoutKind aKind);

    // Settles the oldest open pre-checkout of the shop as the cashier does once its receipts are final: the
    // bill becomes a final one waiting for upload (5 with a member, else 0) and its receipts are linked to
    // it. One transaction. Returns its id, or an empty text when none is open.
    QString FinalizePreCheckout();
    // Settles one with the given chance (from the seeded stream), as a shop does in the course of a day.
    QString MaybeFinalizePreCheckout(int aPercent);

    // The shop's checkouts waiting for upload (0 or 5), oldest first.
    QStringList WaitingCheckouts();
    // One change of a waiting checkout, as a cashier corrects a bill before it goes up: a remark or an
    // amount of the checkout, a consumption line's money, a commission, a payment, a line added or taken
    // away again, chosen at random. The member's account is left as it is (the amounts it depends on, the
    // stored-value payments and time-card lines, are not changed). One transaction, which first makes
    // sure the checkout is still waiting: returns what was changed ("S01CO000000042 T_CONSUME F_MONEY"),
    // or an empty text when the checkout no longer waits (nothing changed then).
    QString EditCheckout(const QString& aCheckoutId);
    // Edits made by this object.
    int Edits() const { return FEdits; }

    const TSimCounts& Counts() const { return FCounts; }
    // Pre-checkouts settled by this object.
    int Settled() const { return FSettled; }
    // The member ids written by PrepareShop (also when they were already there).
    QStringList MemberIds() const;

    // Members and time cards in a database of another side (headquarters keeps the same members).
    // Writes only the members that are missing, in one transaction; returns the rows written per table.
    static TSimCounts WriteMembers(db::TSqlConnection& aConn, const TSimOptions& aOptions);
    // The shop's rooms, hand brands and worker queue, likewise (only missing rows, one transaction).
    static TSimCounts WriteShopState(db::TSqlConnection& aConn, const TSimOptions& aOptions);

    // What the shop has: rooms "S01-RM01".., hand brands "S01-HB001".., workers "S01-W001"...
    static constexpr int kRooms = 12;
    static constexpr int kHandBrands = 80;
    static constexpr int kWorkers = 30;

  private:
    std::uint64_t Next();
    int Below(int aBound);  // 0 .. aBound-1
    bool Chance(int aPercent);
    QString Pick(const QStringList& aList);
    QString Money(std::int64_t aUnits) const;  // 1/10000 units as "12.3400"
    QDateTime Now();
    QString Remark();
    QString PersonName();
    TCheckoutKind RandomKind();
    void Insert(TWrittenCheckout& aOut, const QString& aTable, const std::map<QString, QVariant>& aRow);

    db::TSqlConnection& FConn;
    TSimOptions FOptions;
    std::mt19937_64 FRandom;
    QDateTime FClock;
    std::int64_t FSequence = 0;
    TSimCounts FCounts;
    int FSettled = 0;
    int FEdits = 0;
};

}  // namespace nuv::sim
