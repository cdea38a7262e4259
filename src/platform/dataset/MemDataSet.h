// TMemDataSet: the editable in-memory table of the rules and jobs, with a cursor, a change log,
// locate, filter and index. Not thread-safe: one thread at a time (the engine thread, or one hq worker).
#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataValue.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/FieldDef.h"

namespace nuv::dataset {

enum class TDataSetState { Inactive, Browse, Edit, Insert };

struct TLocateOptions {
    bool CaseInsensitive = false;  // text fields compare without regard to case
};

class TMemDataSet {
  public:
    explicit TMemDataSet(QString aName = {});
    ~TMemDataSet();
    TMemDataSet(const TMemDataSet&) = delete;
    TMemDataSet& operator=(const TMemDataSet&) = delete;

    const QString& Name() const { return FName; }

    // --- Structure -------------------------------------------------------------------------------
    // The declared (persistent) fields. They survive Close; SetData requires each of them in the packet
    // and keeps their Required, Label and DefaultExpression. REQUIRES: inactive (else EDataSetError).
    const TFieldDefs& FieldDefs() const;
    void SetFieldDefs(TFieldDefs aDefs);
    void AddFieldDef(const TFieldDef& aDef);
    void ClearFieldDefs();
    // Opens the dataset empty with the declared fields; EDataSetError when there are none.
    void CreateDataSet();

    // --- Open / close ----------------------------------------------------------------------------
    // Open: no-op when active; otherwise CreateDataSet. Close drops rows, change log and any pending
    // edit (declared fields, filter text and index names stay).
    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool aActive);
    TDataSetState State() const;

    // --- Whole data ------------------------------------------------------------------------------
    // Loads a data packet and opens on the first row; the change log starts empty. Without declared
    // fields the packet's fields are used as they are. With declared fields, each must be in the packet
    // (by name, case-insensitive) and comes first in declared order with its declared type (values are
    // converted; a string field keeps the larger of the two sizes); the packet's other fields follow.
    // A delta packet is refused. On any error the dataset is left closed.
    void SetData(const TDataPacket& aPacket);
    void SetData(TDataPacket&& aPacket);
    // The current rows (all of them, whatever the filter, in insertion order) as a data packet.
    TDataPacket DataPacket() const;
    // The visible rows (filter applied) in cursor order as a data packet; the cursor does not move.
    TDataPacket VisiblePacket() const;
    // The change log as a delta packet, in the order the changes were first made: inserted rows;
    // modified rows with their original and new values; deleted rows with their original values.
    // An insert later edited stays one insert; an insert later deleted is gone.
    TDataPacket Delta() const;
    // Number of rows in the change log (inserted + modified + deleted).
    int ChangeCount() const;
    // The current rows become the original ones; the change log empties.
    void MergeChangeLog();
    // Undoes every change since the last load or merge.
    void CancelUpdates();
    // Removes every row. With aLogDeletions each removal enters the change log as a deletion;
    // without, rows and change log are simply dropped.
    void EmptyDataSet(bool aLogDeletions = false);
    // Makes this dataset a copy of aSource: fields, rows and change log (not its filter or index).
    // This dataset's declared fields are replaced by the source's active ones. Opens on the first row.
    void CloneFrom(const TMemDataSet& aSource);

    // --- Fields ----------------------------------------------------------------------------------
    // Field objects stay valid while the dataset lives; a field that a reload no longer has throws
    // EDataSetError on use. Declared fields keep their object across Close and SetData.
    int FieldCount() const;
    TField& Fields(int aIndex) const;
    TField& FieldByName(QStringView aName) const;  // EDataSetError when missing
    TField* FindField(QStringView aName) const;    // nullptr when missing
    TField& FieldByName(const char* aName) const { return FieldByName(QString::fromUtf8(aName)); }
    TField* FindField(const char* aName) const { return FindField(QString::fromUtf8(aName)); }

    // --- Cursor ----------------------------------------------------------------------------------
    // Over the visible rows (filter applied, in index order when an index is set). Moving while in
    // Edit or Insert state posts first.
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    void First();
    void Last();   // Eof becomes true
    void Next();   // on the last row: stays there, Eof becomes true
    void Prior();  // on the first row: stays there, Bof becomes true
    bool Eof() const;
    bool Bof() const;
    int RecNo() const;  // 1-based; 0 when there is no row
    void SetRecNo(int aRecNo);

    // --- Editing ---------------------------------------------------------------------------------
    // Append and Insert start a new row (default expressions applied) at the end or before the
    // current row; Edit starts editing the current row (on an empty dataset it inserts). Post checks
    // required fields (EDataSetError naming the field, state unchanged) and stores the row;
    // Cancel drops the pending changes. Delete removes the current row (in Insert state: Cancel).
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Append, set the fields by position (fewer values leave the rest as defaulted), Post.
    void AppendRecord(const std::vector<TValue>& aValues);

    // --- Search and order ------------------------------------------------------------------------
    // Moves to the first visible row whose fields equal the values (exact, the values converted to the
    // fields' types; null matches null). aKeyFields names one field or several separated by ";".
    // False and the cursor unchanged when there is none. Uses a hash index kept up to date on change.
    bool Locate(QStringView aKeyFields, const std::vector<TValue>& aValues, TLocateOptions aOptions = {});
    bool Locate(QStringView aKeyField, const TValue& aValue, TLocateOptions aOptions = {});
    bool Locate(const char* aKeyFields, const std::vector<TValue>& aValues, TLocateOptions aOptions = {}) {
        return Locate(QString::fromUtf8(aKeyFields), aValues, aOptions);
    }
    bool Locate(const char* aKeyField, const TValue& aValue, TLocateOptions aOptions = {}) {
        return Locate(QString::fromUtf8(aKeyField), aValue, aOptions);
    }

    // Filter expression: conditions "FIELD is null", "FIELD is not null", "FIELD = value" (also <>, <,
    // <=, >, >=), value a number or a 'quoted text', joined with "and"/"or", with parentheses.
    // Field names and keywords are case-insensitive. EDataSetError on a bad expression.
    void SetFilter(const QString& aExpression);
    const QString& Filter() const;
    void SetFiltered(bool aFiltered);
    bool Filtered() const;

    // Rows visible in ascending order of these fields ("F_A;F_B"); nulls first; an empty text gives
    // insertion order. EDataSetError for an unknown field.
    void SetIndexFieldNames(const QString& aFieldNames);
    const QString& IndexFieldNames() const;

  private:
    friend class TField;
    struct TImpl;

    const TValue& CurrentValue(int aIndex) const;
    void SetCurrentValue(int aIndex, const TValue& aValue);
    void OpenWith(TFieldDefs aDefs);  // rows already loaded into the implementation
    void CheckActive() const;
    void CheckBrowseMode();  // posts a pending edit
    void StartNewRow(bool aAppend);
    [[noreturn]] void Fail(const QString& aText) const;

    QString FName;
    std::unique_ptr<TImpl> F;
};

}  // namespace nuv::dataset
