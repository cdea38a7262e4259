// TMemDataSet: structure, open and close, loading and taking out data, the change log as a whole,
// fields and the cursor.
#include "platform/dataset/MemDataSet.h"

#include "platform/dataset/FieldValueRules.h"
#include "platform/dataset/MemDataSetImpl.h"

namespace nuv::dataset {
namespace {

// Structure of a load: the dataset's fields and, for each, the packet column it takes its values from.
struct TLoadPlan {
    // The field definitions the dataset will open with, declared fields first.
    TFieldDefs Defs;
    // For each entry of Defs, the column index in the packet rows.
    std::vector<int> Source;
    // When true, each row's values can be taken as a whole vector without conversion.
    bool Identity = true;  // the packet's own fields in its order: values are taken as they are
};

// Declared fields come first, in declared order, each matched by name to a packet column. Packet
// columns not declared follow in packet order. A declared name missing from the packet throws.
TLoadPlan PlanLoad(const TFieldDefs& aDeclared, const TDataPacket& aPacket) {
    TLoadPlan plan;
    // With nothing declared, the packet's own fields are used, and Identity stays true.
    if (aDeclared.empty()) {
        plan.Defs = aPacket.Fields();
        for (int i = 0; i < aPacket.FieldCount(); ++i) plan.Source.push_back(i);
        return plan;
    }
    std::vector<bool> used(static_cast<std::size_t>(aPacket.FieldCount()), false);
    for (const TFieldDef& declared : aDeclared) {
        const int src = aPacket.FieldIndex(declared.Name);
        if (src < 0)
            throw EDataSetError(QStringLiteral("Field '%1' not found in the data packet").arg(declared.Name));
        const TFieldDef& packetDef = aPacket.Fields()[static_cast<std::size_t>(src)];
        TFieldDef def = declared;
        if (def.DataType == TFieldType::String)
            def.Size = (def.Size <= 0 || packetDef.Size <= 0) ? 0 : std::max(def.Size, packetDef.Size);
        // A field counts as a key if either the declaration or the packet marks it.
        def.Key = declared.Key || packetDef.Key;
        // Identity is lost as soon as a type differs or a field does not sit at its own packet
        // position.
        if (def.DataType != packetDef.DataType || src != static_cast<int>(plan.Source.size()))
            plan.Identity = false;
        plan.Defs.push_back(def);
        plan.Source.push_back(src);
        used[static_cast<std::size_t>(src)] = true;
    }
    for (int i = 0; i < aPacket.FieldCount(); ++i)
        if (!used[static_cast<std::size_t>(i)]) {
            // An extra packet column breaks identity only when it lands at a different position.
            if (i != static_cast<int>(plan.Source.size())) plan.Identity = false;
            plan.Defs.push_back(aPacket.Fields()[static_cast<std::size_t>(i)]);
            plan.Source.push_back(i);
        }
    return plan;
}

// Fills aOut from the packet rows; moves the values when given an rvalue packet's rows.
template <class TRows>
void LoadRows(TRows&& aRows, const TLoadPlan& aPlan, std::vector<TRecordPtr>& aOut) {
    // An rvalue row container means its values may be moved out of the rows.
    constexpr bool kMove = !std::is_lvalue_reference_v<TRows>;
    aOut.reserve(aRows.size());
    std::int64_t order = 0;
    int rowNo = 0;
    for (auto& row : aRows) {
        ++rowNo;
        auto rec = std::make_unique<TRecord>();
        // Order values start at kOrderGap and step by kOrderGap, so the first row gets kOrderGap.
        rec->Order = (order += kOrderGap);
        if (aPlan.Identity) {
            // Identity rows take or copy the whole value vector without per-field conversion.
            if constexpr (kMove)
                rec->Values = row.Values.TakeVector();
            else
                rec->Values = row.Values.ToVector();
        } else {
            rec->Values.reserve(aPlan.Defs.size());
            for (std::size_t i = 0; i < aPlan.Defs.size(); ++i) {
                // Reordered or retyped rows are rebuilt value by value from the mapped source
                // columns.
                const TValue& v = row.Values[static_cast<std::size_t>(aPlan.Source[i])];
                try {
                    rec->Values.push_back(detail::FitToField(v, aPlan.Defs[i]));
                } catch (const EDataSetError& e) {
                    // The 1-based row number is prefixed to the error of the failing value. The
                    // rows loaded so far stay in aOut.
                    throw EDataSetError(QStringLiteral("row %1: ").arg(rowNo) + e.Message());
                }
            }
        }
        aOut.push_back(std::move(rec));
    }
}

}  // namespace

TMemDataSet::TMemDataSet(QString aName) : FName(std::move(aName)), F(std::make_unique<TImpl>()) {}

TMemDataSet::~TMemDataSet() = default;

// Error texts start with the dataset name, or with "dataset" when it has no name.
void TMemDataSet::Fail(const QString& aText) const {
    throw EDataSetError((FName.isEmpty() ? QStringLiteral("dataset") : FName) + QStringLiteral(": ") + aText);
}

void TMemDataSet::CheckActive() const {
    if (!F->Active) Fail(QStringLiteral("the dataset is closed"));
}

// Any pending edit or insert is posted first, so navigation and log operations never leave an edit
// buffer behind.
void TMemDataSet::CheckBrowseMode() {
    CheckActive();
    if (F->State == TDataSetState::Edit || F->State == TDataSetState::Insert) Post();
}

// --- structure ---------------------------------------------------------------------------------------

const TFieldDefs& TMemDataSet::FieldDefs() const {
    return F->Declared;
}

void TMemDataSet::SetFieldDefs(TFieldDefs aDefs) {
    // Definitions are fixed while open, because the active field objects and the name index are
    // built from them in OpenWith.
    if (F->Active) Fail(QStringLiteral("field definitions cannot change while the dataset is open"));
    TFieldDefs checked;
    for (const TFieldDef& d : aDefs) {
        if (d.Name.isEmpty()) Fail(QStringLiteral("a field needs a name"));
        // Duplicate names are caught case-insensitively against the definitions checked so far.
        if (IndexOfField(checked, d.Name) >= 0)
            Fail(QStringLiteral("Field '%1' is defined twice").arg(d.Name));
        checked.push_back(d);
    }
    F->Declared = std::move(checked);
}

void TMemDataSet::AddFieldDef(const TFieldDef& aDef) {
    // Works on a copy, so a refused definition leaves the declared list unchanged.
    TFieldDefs defs = F->Declared;
    defs.push_back(aDef);
    SetFieldDefs(std::move(defs));
}

void TMemDataSet::ClearFieldDefs() {
    SetFieldDefs({});
}

void TMemDataSet::CreateDataSet() {
    if (F->Declared.empty()) Fail(QStringLiteral("no fields are defined"));
    // Opens on an empty packet built from the declared fields.
    SetData(TDataPacket(F->Declared));
}

// --- open / close --------------------------------------------------------------------------------------

void TMemDataSet::Open() {
    if (!F->Active) CreateDataSet();
}

// Resets every piece of open state. Declared definitions and the objects in AllFields are kept, so
// TField references outlive a close.
void TMemDataSet::Close() {
    TImpl& d = *F;
    d.Active = false;
    d.State = TDataSetState::Inactive;
    d.Records.clear();
    d.Deleted.clear();
    d.ChangedCount = 0;
    d.NextSeq = 1;
    d.MaxOrder = 0;
    d.View.clear();
    d.PosValidTo = 0;
    d.Cursor = -1;
    d.Eof = d.Bof = true;
    d.Buffer.clear();
    d.EditRecord = nullptr;
    d.InsertBefore = nullptr;
    d.FilterExpr.reset();
    d.IndexFields.clear();
    d.ResetIndexes();
    d.Defs.clear();
    d.ActiveFields.clear();
    d.NameIndex.clear();
}

bool TMemDataSet::Active() const {
    return F->Active;
}

void TMemDataSet::SetActive(bool aActive) {
    if (aActive)
        Open();
    else
        Close();
}

TDataSetState TMemDataSet::State() const {
    return F->State;
}

void TMemDataSet::OpenWith(TFieldDefs aDefs) {
    TImpl& d = *F;
    try {
        // Field objects are kept by name so that references to them survive reloads.
        for (auto& f : d.AllFields) f->FIndex = -1;
        for (std::size_t i = 0; i < aDefs.size(); ++i) {
            TField* obj = nullptr;
            for (auto& f : d.AllFields)
                if (SameFieldName(f->FDef.Name, aDefs[i].Name)) obj = f.get();
            if (!obj) {
                d.AllFields.push_back(std::make_unique<TField>(*this, static_cast<int>(i), aDefs[i]));
                obj = d.AllFields.back().get();
            }
            obj->FDef = aDefs[i];
            obj->FIndex = static_cast<int>(i);
            d.ActiveFields.push_back(obj);
            d.NameIndex.insert(FieldNameKey(aDefs[i].Name), static_cast<int>(i));
        }
        d.Defs = std::move(aDefs);
        // The filter text and the index field names are resolved against the new definitions. An
        // unknown name throws, and the catch below closes the dataset.
        if (d.Filtered && !d.FilterText.trimmed().isEmpty())
            d.FilterExpr = detail::TFilterExpr::Compile(d.FilterText, d.Defs);
        for (const QString& name : SplitFieldList(d.IndexNames)) {
            const int f = IndexOfField(d.Defs, name);
            if (f < 0) Fail(QStringLiteral("index field '%1' not found").arg(name));
            d.IndexFields.push_back(f);
        }
        // The next change number is one past the highest one on any kept or deleted record, so
        // later changes sort after earlier ones in Delta.
        std::uint64_t seq = 1;
        for (auto& r : d.Records) seq = std::max(seq, r->ChangeSeq + 1);
        for (auto& r : d.Deleted) seq = std::max(seq, r->ChangeSeq + 1);
        d.NextSeq = seq;
        d.ComputeMaxOrder();
        // The dataset is marked active and browsing before RebuildView and First, because First
        // calls CheckBrowseMode, which needs an active dataset.
        d.Active = true;
        d.State = TDataSetState::Browse;
        d.RebuildView();
        First();
    } catch (...) {
        // A failure at any step leaves the dataset closed, not half open.
        Close();
        throw;
    }
}

// --- whole data -----------------------------------------------------------------------------------------

void TMemDataSet::SetData(const TDataPacket& aPacket) {
    // Any open data and its change log are discarded before loading.
    Close();
    if (aPacket.IsDelta()) Fail(QStringLiteral("a delta packet cannot be loaded as data"));
    TLoadPlan plan;
    try {
        plan = PlanLoad(F->Declared, aPacket);
        // The packet's rows are loaded into the record list directly. On error, Close clears any
        // rows loaded before the failure.
        LoadRows(aPacket.Rows(), plan, F->Records);
    } catch (const EDataSetError& e) {
        Close();
        Fail(e.Message());
    }
    // OpenWith runs outside the try, so its errors pass through unprefixed after it has closed the
    // dataset itself.
    OpenWith(std::move(plan.Defs));
}

void TMemDataSet::SetData(TDataPacket&& aPacket) {
    Close();
    if (aPacket.IsDelta()) Fail(QStringLiteral("a delta packet cannot be loaded as data"));
    TLoadPlan plan;
    try {
        plan = PlanLoad(F->Declared, aPacket);
        // TakeRows hands LoadRows an rvalue, so identity rows move their value vectors out of the
        // packet.
        LoadRows(aPacket.TakeRows(), plan, F->Records);
    } catch (const EDataSetError& e) {
        Close();
        Fail(e.Message());
    }
    OpenWith(std::move(plan.Defs));
}

TDataPacket TMemDataSet::DataPacket() const {
    CheckActive();
    TDataPacket packet(F->Defs);
    packet.ReserveRows(F->Records.size());
    // Every record is included, whatever the filter, in record-list order.
    for (const auto& r : F->Records) packet.AddRow(r->Values);
    return packet;
}

TDataPacket TMemDataSet::VisiblePacket() const {
    CheckActive();
    TDataPacket packet(F->Defs);
    packet.ReserveRows(F->View.size());
    // Only the records in the current view are included, in view order.
    for (const TRecord* r : F->View) packet.AddRow(r->Values);
    return packet;
}

TDataPacket TMemDataSet::Delta() const {
    CheckActive();
    std::vector<const TRecord*> changes;
    // Live records carry inserts and modifications. Deleted ones are kept apart in Deleted.
    for (const auto& r : F->Records)
        if (r->Status != TRecStatus::Unchanged) changes.push_back(r.get());
    for (const auto& r : F->Deleted) changes.push_back(r.get());
    // Sorting by change number puts changes in the order they were made.
    std::sort(changes.begin(), changes.end(),
              [](const TRecord* a, const TRecord* b) { return a->ChangeSeq < b->ChangeSeq; });
    TDataPacket delta(F->Defs, TPacketKind::Delta);
    delta.ReserveRows(changes.size());
    for (const TRecord* r : changes) {
        switch (r->Status) {
            case TRecStatus::Deleted:
                delta.AddDeleted(r->Values);
                break;
            case TRecStatus::Inserted:
                delta.AddInserted(r->Values);
                break;
            case TRecStatus::Modified:
                // A modified row is written with both its original and its current values.
                delta.AddModified(*r->Original, r->Values);
                break;
            case TRecStatus::Unchanged:
                break;
        }
    }
    return delta;
}

int TMemDataSet::ChangeCount() const {
    return F->Active ? F->ChangedCount : 0;
}

// Accepts the current values as unchanged, forgetting originals, change numbers and deleted rows.
// Nothing in the visible data changes.
void TMemDataSet::MergeChangeLog() {
    CheckBrowseMode();
    for (auto& r : F->Records) {
        r->Status = TRecStatus::Unchanged;
        r->Original.reset();
        r->ChangeSeq = 0;
    }
    F->Deleted.clear();
    F->ChangedCount = 0;
}

void TMemDataSet::CancelUpdates() {
    CheckActive();
    // Any pending edit is cancelled, not posted, before the log is rolled back.
    Cancel();
    TImpl& d = *F;
    std::vector<TRecordPtr> kept;
    kept.reserve(d.Records.size() + d.Deleted.size());
    for (auto& r : d.Records) {
        // Inserted records are dropped, because they exist only in the change log.
        if (r->Status == TRecStatus::Inserted) continue;
        // Modified records get their original values back.
        if (r->Status == TRecStatus::Modified) r->Values = std::move(*r->Original);
        r->Original.reset();
        r->Status = TRecStatus::Unchanged;
        r->ChangeSeq = 0;
        kept.push_back(std::move(r));
    }
    // Deleted records return to the live data as unchanged rows.
    for (auto& r : d.Deleted) {
        r->Status = TRecStatus::Unchanged;
        r->ChangeSeq = 0;
        kept.push_back(std::move(r));
    }
    // Sorting by Order puts restored and kept records back in their load order. stable_sort keeps
    // equal orders in place.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TRecordPtr& a, const TRecordPtr& b) { return a->Order < b->Order; });
    d.Records = std::move(kept);
    d.Deleted.clear();
    d.ChangedCount = 0;
    // Indexes and the view are rebuilt, since the record set has changed wholesale.
    d.ResetIndexes();
    d.RebuildView();
    First();
}

void TMemDataSet::EmptyDataSet(bool aLogDeletions) {
    CheckActive();
    Cancel();
    TImpl& d = *F;
    // With logging, every row becomes a deletion in the change log, so Delta can report it.
    if (aLogDeletions) {
        for (auto& r : d.Records) {
            switch (r->Status) {
                case TRecStatus::Inserted:
                    // An inserted row just leaves the log: its count is taken back and it is
                    // dropped when Records is cleared.
                    --d.ChangedCount;
                    continue;
                case TRecStatus::Modified:
                    // A modified row is deleted with its original values, keeping its change
                    // number and its place in the count.
                    r->Values = std::move(*r->Original);
                    r->Original.reset();
                    break;
                case TRecStatus::Unchanged:
                    // An unchanged row becomes a new change with the next change number.
                    r->ChangeSeq = d.NextSeq++;
                    ++d.ChangedCount;
                    break;
                case TRecStatus::Deleted:
                    break;
            }
            r->Status = TRecStatus::Deleted;
            d.Deleted.push_back(std::move(r));
        }
    } else {
        // Without logging, the change log is emptied along with the data.
        d.Deleted.clear();
        d.ChangedCount = 0;
    }
    d.Records.clear();
    // The hash indexes are cleared but keep their definitions.
    for (auto& h : d.HashIndexes) h.Map.clear();
    d.View.clear();
    d.PosValidTo = 0;
    First();
}

void TMemDataSet::CloneFrom(const TMemDataSet& aSource) {
    // Cloning into itself would close the source first, so it is a no-op.
    if (&aSource == this) return;
    Close();
    if (!aSource.F->Active) {
        // An inactive source gives only its declared structure.
        F->Declared = aSource.F->Declared;
        return;
    }
    const TImpl& s = *aSource.F;
    // The source's active definitions become this dataset's declared ones, so they survive a later
    // close and reopen.
    F->Declared = s.Defs;
    F->Records.reserve(s.Records.size());
    // Records and deleted rows are copied one by one, together with the change count.
    for (const auto& r : s.Records) F->Records.push_back(CopyRecord(*r));
    for (const auto& r : s.Deleted) F->Deleted.push_back(CopyRecord(*r));
    F->ChangedCount = s.ChangedCount;
    try {
        OpenWith(s.Defs);
    } catch (...) {
        Close();
        throw;
    }
}

// --- fields ------------------------------------------------------------------------------------------------

int TMemDataSet::FieldCount() const {
    // While closed, fields are counted from the declared definitions.
    return F->Active ? static_cast<int>(F->ActiveFields.size()) : static_cast<int>(F->Declared.size());
}

TField& TMemDataSet::Fields(int aIndex) const {
    if (aIndex < 0 || aIndex >= FieldCount()) Fail(QStringLiteral("field index %1 out of range").arg(aIndex));
    if (F->Active) return *F->ActiveFields[static_cast<std::size_t>(aIndex)];
    // For a closed dataset, FindField hands out a field object for the declared name, creating one
    // with index -1 if needed.
    TField* f = FindField(F->Declared[static_cast<std::size_t>(aIndex)].Name);
    return *f;
}

TField* TMemDataSet::FindField(QStringView aName) const {
    if (F->Active) {
        // When active, the name is found through the case-folded key in NameIndex.
        const auto it = F->NameIndex.constFind(FieldNameKey(aName));
        return it == F->NameIndex.constEnd() ? nullptr : F->ActiveFields[static_cast<std::size_t>(*it)];
    }
    const int i = IndexOfField(F->Declared, aName);
    if (i < 0) return nullptr;
    const TFieldDef& def = F->Declared[static_cast<std::size_t>(i)];
    for (auto& f : F->AllFields)
        if (SameFieldName(f->FDef.Name, def.Name)) return f.get();
    // Field objects are created on demand even through a const lookup, so AllFields is changed
    // through a non-const self.
    auto* self = const_cast<TMemDataSet*>(this);
    F->AllFields.push_back(std::make_unique<TField>(*self, -1, def));
    return F->AllFields.back().get();
}

TField& TMemDataSet::FieldByName(QStringView aName) const {
    TField* f = FindField(aName);
    if (!f) Fail(QStringLiteral("Field '%1' not found").arg(aName));
    return *f;
}

const TValue& TMemDataSet::CurrentValue(int aIndex) const {
    static const TValue kNull;
    CheckActive();
    const TImpl& d = *F;
    if (aIndex < 0 || aIndex >= static_cast<int>(d.Defs.size()))
        Fail(QStringLiteral("the field is not in the dataset"));
    // While editing or inserting, values come from the edit buffer, not from the stored record.
    if (d.State == TDataSetState::Edit || d.State == TDataSetState::Insert)
        return d.Buffer[static_cast<std::size_t>(aIndex)];
    // With no current row, as in an empty view, every field reads as a shared null value.
    if (d.Cursor < 0) return kNull;
    return d.View[static_cast<std::size_t>(d.Cursor)]->Values[static_cast<std::size_t>(aIndex)];
}

void TMemDataSet::SetCurrentValue(int aIndex, const TValue& aValue) {
    CheckActive();
    TImpl& d = *F;
    if (aIndex < 0 || aIndex >= static_cast<int>(d.Defs.size()))
        Fail(QStringLiteral("the field is not in the dataset"));
    if (d.State != TDataSetState::Edit && d.State != TDataSetState::Insert)
        Fail(QStringLiteral("not in edit or insert mode (Field '%1')")
                 .arg(d.Defs[static_cast<std::size_t>(aIndex)].Name));
    try {
        // The buffer slot is assigned only after FitToField succeeds, so a refused value leaves
        // the old one in place.
        d.Buffer[static_cast<std::size_t>(aIndex)] =
            detail::FitToField(aValue, d.Defs[static_cast<std::size_t>(aIndex)]);
    } catch (const EDataSetError& e) {
        Fail(e.Message());
    }
}

// --- cursor ----------------------------------------------------------------------------------------------

int TMemDataSet::RecordCount() const {
    // Counts the visible rows, after the filter, not all records.
    return F->Active ? static_cast<int>(F->View.size()) : 0;
}

void TMemDataSet::First() {
    CheckBrowseMode();
    TImpl& d = *F;
    // On an empty view the cursor is -1 and both Bof and Eof are set.
    d.Cursor = d.View.empty() ? -1 : 0;
    d.Bof = true;
    d.Eof = d.View.empty();
}

void TMemDataSet::Last() {
    CheckBrowseMode();
    TImpl& d = *F;
    // On an empty view this gives -1, which matches First.
    d.Cursor = static_cast<int>(d.View.size()) - 1;
    d.Eof = true;
    d.Bof = d.View.empty();
}

void TMemDataSet::Next() {
    CheckBrowseMode();
    TImpl& d = *F;
    if (d.Cursor + 1 < static_cast<int>(d.View.size())) {
        ++d.Cursor;
        d.Bof = false;
        d.Eof = false;
    } else {
        // At the last row the cursor stays put and only Eof is set.
        d.Eof = true;
    }
}

void TMemDataSet::Prior() {
    CheckBrowseMode();
    TImpl& d = *F;
    if (d.Cursor > 0) {
        --d.Cursor;
        d.Eof = false;
        d.Bof = false;
    } else {
        // At the first row, or on an empty view, the cursor stays put and only Bof is set.
        d.Bof = true;
    }
}

bool TMemDataSet::Eof() const {
    // A closed dataset reports both ends, so loops stop at once.
    return !F->Active || F->Eof;
}

bool TMemDataSet::Bof() const {
    return !F->Active || F->Bof;
}

int TMemDataSet::RecNo() const {
    // RecNo is 1-based. An empty view gives 0, as does a closed dataset.
    return F->Active ? F->Cursor + 1 : 0;
}

void TMemDataSet::SetRecNo(int aRecNo) {
    CheckBrowseMode();
    if (aRecNo < 1 || aRecNo > RecordCount())
        Fail(QStringLiteral("record number %1 out of range").arg(aRecNo));
    // A valid record number moves the cursor away from both ends, so Bof and Eof are cleared.
    F->Cursor = aRecNo - 1;
    F->Bof = F->Eof = false;
}

}  // namespace nuv::dataset
