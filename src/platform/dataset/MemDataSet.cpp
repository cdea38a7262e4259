#include "platform/dataset/MemDataSet.h"

#include <QHash>

#include <algorithm>
#include <unordered_map>

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DataSetFilter.h"
#include "platform/dataset/FieldValueRules.h"

namespace nuv::dataset {
namespace {

// Natural-order keys leave room for 2^32 bisections between neighbours before a renumbering.
constexpr std::int64_t kOrderGap = std::int64_t(1) << 32;

enum class TRecStatus { Unchanged, Inserted, Modified, Deleted };

struct TRecord {
    std::vector<TValue> Values;                     // current values (for a deleted row: the original)
    std::unique_ptr<std::vector<TValue>> Original;  // Modified: the values before the first change
    TRecStatus Status = TRecStatus::Unchanged;
    int ViewPos = -1;             // place in the view; trusted only below TImpl::PosValidTo
    std::int64_t Order = 0;       // place in insertion order
    std::uint64_t ChangeSeq = 0;  // when the row first entered the change log
};

using TRecordPtr = std::unique_ptr<TRecord>;

TRecordPtr CopyRecord(const TRecord& aRec) {
    auto r = std::make_unique<TRecord>();
    r->Values = aRec.Values;
    if (aRec.Original) r->Original = std::make_unique<std::vector<TValue>>(*aRec.Original);
    r->Status = aRec.Status;
    r->Order = aRec.Order;
    r->ChangeSeq = aRec.ChangeSeq;
    return r;
}

bool SameValue(const TValue& a, const TValue& b, bool aCaseInsensitive) {
    if (aCaseInsensitive && a.Kind() == TValueKind::String && b.Kind() == TValueKind::String)
        return a.StringRef().compare(b.StringRef(), Qt::CaseInsensitive) == 0;
    return a == b;
}

// A hash index over one or more fields, kept up to date by every change once it is built.
struct THashIndex {
    std::vector<int> Fields;
    bool CaseInsensitive = false;
    std::unordered_multimap<std::size_t, TRecord*> Map;

    std::size_t KeyOf(const std::vector<TValue>& aValues) const {
        std::size_t h = 0x12345;
        for (int f : Fields) h = h * 1000003u ^ aValues[static_cast<std::size_t>(f)].Hash(CaseInsensitive);
        return h;
    }
    // The same key from the searched values, given in the order of Fields.
    std::size_t KeyOfSearch(const std::vector<TValue>& aKey) const {
        std::size_t h = 0x12345;
        for (const TValue& v : aKey) h = h * 1000003u ^ v.Hash(CaseInsensitive);
        return h;
    }
    void Add(TRecord* aRec) { Map.emplace(KeyOf(aRec->Values), aRec); }
    void Remove(TRecord* aRec, const std::vector<TValue>& aKeyValues) {
        auto [it, end] = Map.equal_range(KeyOf(aKeyValues));
        for (; it != end; ++it)
            if (it->second == aRec) {
                Map.erase(it);
                return;
            }
    }
};

}  // namespace

struct TMemDataSet::TImpl {
    TFieldDefs Declared;
    TFieldDefs Defs;  // the open structure
    std::vector<std::unique_ptr<TField>> AllFields;
    std::vector<TField*> ActiveFields;
    QHash<QString, int> NameIndex;

    bool Active = false;
    TDataSetState State = TDataSetState::Inactive;

    std::vector<TRecordPtr> Records;  // insertion order (Order ascending)
    std::vector<TRecordPtr> Deleted;  // original rows removed since the last merge
    int ChangedCount = 0;             // inserted + modified + deleted rows
    std::uint64_t NextSeq = 1;

    std::vector<TRecord*> View;  // visible rows in cursor order
    std::size_t PosValidTo = 0;  // TRecord::ViewPos is right for View[0 .. PosValidTo)
    int Cursor = -1;
    bool Eof = true;
    bool Bof = true;

    std::vector<TValue> Buffer;       // the row being edited or inserted
    TRecord* EditRecord = nullptr;    // Edit state: the row being edited
    TRecord* InsertBefore = nullptr;  // Insert state: the row a new row goes before; nullptr = append

    QString FilterText;
    bool Filtered = false;
    std::unique_ptr<detail::TFilterExpr> FilterExpr;  // compiled while active and filtered

    QString IndexNames;
    std::vector<int> IndexFields;

    std::vector<THashIndex> HashIndexes;
    QString LastKeyFields;  // the field list of the last Locate, and its field numbers
    std::vector<int> LastFields;

    bool Visible(const TRecord& aRec) const { return !FilterExpr || FilterExpr->Matches(aRec.Values); }

    bool ViewLess(const TRecord* a, const TRecord* b) const {
        for (int f : IndexFields) {
            const int c = TValue::Compare(a->Values[static_cast<std::size_t>(f)],
                                          b->Values[static_cast<std::size_t>(f)]);
            if (c != 0) return c < 0;
        }
        return a->Order < b->Order;
    }

    void RebuildView() {
        View.clear();
        View.reserve(Records.size());
        for (auto& r : Records)
            if (Visible(*r)) View.push_back(r.get());
        if (!IndexFields.empty())
            std::sort(View.begin(), View.end(), [this](TRecord* a, TRecord* b) { return ViewLess(a, b); });
        PosValidTo = 0;
    }

    // Rows from aPos on have moved in the view.
    void ViewChangedFrom(std::size_t aPos) { PosValidTo = std::min(PosValidTo, aPos); }

    int InsertIntoView(TRecord* aRec) {
        if (View.empty() || ViewLess(View.back(), aRec)) {  // the common case: a row added at the end
            View.push_back(aRec);
            const std::size_t pos = View.size() - 1;
            if (PosValidTo == pos) {
                aRec->ViewPos = static_cast<int>(pos);
                PosValidTo = pos + 1;
            }
            return static_cast<int>(pos);
        }
        auto it = std::lower_bound(View.begin(), View.end(), aRec,
                                   [this](TRecord* a, TRecord* b) { return ViewLess(a, b); });
        it = View.insert(it, aRec);
        const auto pos = static_cast<std::size_t>(it - View.begin());
        ViewChangedFrom(pos);
        return static_cast<int>(pos);
    }

    void EraseFromView(std::size_t aPos) {
        View.erase(View.begin() + static_cast<std::ptrdiff_t>(aPos));
        ViewChangedFrom(aPos);
    }

    // Place of a row in the view, or -1 when it is not visible. Amortized constant: positions are
    // renumbered only from the first row that moved.
    int ViewPosOf(TRecord* aRec) {
        auto known = [&] {
            return aRec->ViewPos >= 0 && static_cast<std::size_t>(aRec->ViewPos) < PosValidTo &&
                   View[static_cast<std::size_t>(aRec->ViewPos)] == aRec;
        };
        if (known()) return aRec->ViewPos;
        for (std::size_t i = PosValidTo; i < View.size(); ++i) View[i]->ViewPos = static_cast<int>(i);
        PosValidTo = View.size();
        return known() ? aRec->ViewPos : -1;
    }

    // Updates the hash indexes whose fields differ between the old and the new values of a row.
    void IndexUpdate(TRecord* aRec, const std::vector<TValue>& aOld, const std::vector<TValue>& aNew) {
        for (auto& h : HashIndexes) {
            bool changed = false;
            for (int f : h.Fields)
                changed =
                    changed || !(aOld[static_cast<std::size_t>(f)] == aNew[static_cast<std::size_t>(f)]);
            if (!changed) continue;
            h.Remove(aRec, aOld);
            h.Map.emplace(h.KeyOf(aNew), aRec);
        }
    }

    std::size_t RecordPosOf(const TRecord* aRec) const {
        auto it = std::lower_bound(Records.begin(), Records.end(), aRec->Order,
                                   [](const TRecordPtr& r, std::int64_t order) { return r->Order < order; });
        return static_cast<std::size_t>(it - Records.begin());
    }

    void Renumber() {
        // Deleted rows keep their place too, so that CancelUpdates puts them back where they were.
        std::vector<TRecord*> all;
        all.reserve(Records.size() + Deleted.size());
        for (auto& r : Records) all.push_back(r.get());
        for (auto& r : Deleted) all.push_back(r.get());
        std::stable_sort(all.begin(), all.end(), [](TRecord* a, TRecord* b) { return a->Order < b->Order; });
        std::int64_t order = 0;
        for (TRecord* r : all) r->Order = (order += kOrderGap);
    }

    std::int64_t LastOrder() const {
        std::int64_t last = Records.empty() ? 0 : Records.back()->Order;
        for (auto& r : Deleted) last = std::max(last, r->Order);
        return last;
    }

    // The order key for a new row placed before aBefore (nullptr: at the end).
    std::int64_t NewOrder(TRecord* aBefore) {
        if (!aBefore) {
            const std::int64_t last = LastOrder();
            if (last > std::numeric_limits<std::int64_t>::max() - kOrderGap) Renumber();
            return LastOrder() + kOrderGap;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::size_t pos = RecordPosOf(aBefore);
            const std::int64_t prev = pos == 0 ? 0 : Records[pos - 1]->Order;
            // Deleted rows between the neighbours do not matter for the order of live rows.
            if (aBefore->Order - prev >= 2) return prev + (aBefore->Order - prev) / 2;
            Renumber();
        }
        throw EDataSetError(QStringLiteral("row order exhausted"));
    }

    void ResetIndexes() {
        for (auto& h : HashIndexes) h.Map.clear();
        HashIndexes.clear();
        LastKeyFields.clear();
        LastFields.clear();
    }

    void IndexAdd(TRecord* aRec) {
        for (auto& h : HashIndexes) h.Add(aRec);
    }
    void IndexRemove(TRecord* aRec, const std::vector<TValue>& aKeyValues) {
        for (auto& h : HashIndexes) h.Remove(aRec, aKeyValues);
    }
};

// ---------------------------------------------------------------------------------------------------

namespace {

// Structure of a load: the dataset's fields and, for each, the packet column it takes its values from.
struct TLoadPlan {
    TFieldDefs Defs;
    std::vector<int> Source;
    bool Identity = true;  // the packet's own fields in its order: values are taken as they are
};

TLoadPlan PlanLoad(const TFieldDefs& aDeclared, const TDataPacket& aPacket) {
    TLoadPlan plan;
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
        def.Key = declared.Key || packetDef.Key;
        if (def.DataType != packetDef.DataType || src != static_cast<int>(plan.Source.size()))
            plan.Identity = false;
        plan.Defs.push_back(def);
        plan.Source.push_back(src);
        used[static_cast<std::size_t>(src)] = true;
    }
    for (int i = 0; i < aPacket.FieldCount(); ++i)
        if (!used[static_cast<std::size_t>(i)]) {
            if (i != static_cast<int>(plan.Source.size())) plan.Identity = false;
            plan.Defs.push_back(aPacket.Fields()[static_cast<std::size_t>(i)]);
            plan.Source.push_back(i);
        }
    return plan;
}

// Fills aOut from the packet rows; moves the values when given an rvalue packet's rows.
template <class TRows>
void LoadRows(TRows&& aRows, const TLoadPlan& aPlan, std::vector<TRecordPtr>& aOut) {
    constexpr bool kMove = !std::is_lvalue_reference_v<TRows>;
    aOut.reserve(aRows.size());
    std::int64_t order = 0;
    int rowNo = 0;
    for (auto& row : aRows) {
        ++rowNo;
        auto rec = std::make_unique<TRecord>();
        rec->Order = (order += kOrderGap);
        if (aPlan.Identity) {
            if constexpr (kMove)
                rec->Values = std::move(row.Values);
            else
                rec->Values = row.Values;
        } else {
            rec->Values.reserve(aPlan.Defs.size());
            for (std::size_t i = 0; i < aPlan.Defs.size(); ++i) {
                const TValue& v = row.Values[static_cast<std::size_t>(aPlan.Source[i])];
                try {
                    rec->Values.push_back(detail::FitToField(v, aPlan.Defs[i]));
                } catch (const EDataSetError& e) {
                    throw EDataSetError(QStringLiteral("row %1: ").arg(rowNo) + e.Message());
                }
            }
        }
        aOut.push_back(std::move(rec));
    }
}

std::vector<QString> SplitFieldList(QStringView aText) {
    std::vector<QString> names;
    for (const QStringView part : aText.split(u';')) {
        const QStringView name = part.trimmed();
        if (!name.isEmpty()) names.push_back(name.toString());
    }
    return names;
}

}  // namespace

TMemDataSet::TMemDataSet(QString aName) : FName(std::move(aName)), F(std::make_unique<TImpl>()) {}

TMemDataSet::~TMemDataSet() = default;

void TMemDataSet::Fail(const QString& aText) const {
    throw EDataSetError((FName.isEmpty() ? QStringLiteral("dataset") : FName) + QStringLiteral(": ") + aText);
}

void TMemDataSet::CheckActive() const {
    if (!F->Active) Fail(QStringLiteral("the dataset is closed"));
}

void TMemDataSet::CheckBrowseMode() {
    CheckActive();
    if (F->State == TDataSetState::Edit || F->State == TDataSetState::Insert) Post();
}

// --- structure ---------------------------------------------------------------------------------------

const TFieldDefs& TMemDataSet::FieldDefs() const {
    return F->Declared;
}

void TMemDataSet::SetFieldDefs(TFieldDefs aDefs) {
    if (F->Active) Fail(QStringLiteral("field definitions cannot change while the dataset is open"));
    TFieldDefs checked;
    for (const TFieldDef& d : aDefs) {
        if (d.Name.isEmpty()) Fail(QStringLiteral("a field needs a name"));
        if (IndexOfField(checked, d.Name) >= 0)
            Fail(QStringLiteral("Field '%1' is defined twice").arg(d.Name));
        checked.push_back(d);
    }
    F->Declared = std::move(checked);
}

void TMemDataSet::AddFieldDef(const TFieldDef& aDef) {
    TFieldDefs defs = F->Declared;
    defs.push_back(aDef);
    SetFieldDefs(std::move(defs));
}

void TMemDataSet::ClearFieldDefs() {
    SetFieldDefs({});
}

void TMemDataSet::CreateDataSet() {
    if (F->Declared.empty()) Fail(QStringLiteral("no fields are defined"));
    SetData(TDataPacket(F->Declared));
}

// --- open / close --------------------------------------------------------------------------------------

void TMemDataSet::Open() {
    if (!F->Active) CreateDataSet();
}

void TMemDataSet::Close() {
    TImpl& d = *F;
    d.Active = false;
    d.State = TDataSetState::Inactive;
    d.Records.clear();
    d.Deleted.clear();
    d.ChangedCount = 0;
    d.NextSeq = 1;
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
        if (d.Filtered && !d.FilterText.trimmed().isEmpty())
            d.FilterExpr = detail::TFilterExpr::Compile(d.FilterText, d.Defs);
        for (const QString& name : SplitFieldList(d.IndexNames)) {
            const int f = IndexOfField(d.Defs, name);
            if (f < 0) Fail(QStringLiteral("index field '%1' not found").arg(name));
            d.IndexFields.push_back(f);
        }
        std::uint64_t seq = 1;
        for (auto& r : d.Records) seq = std::max(seq, r->ChangeSeq + 1);
        for (auto& r : d.Deleted) seq = std::max(seq, r->ChangeSeq + 1);
        d.NextSeq = seq;
        d.Active = true;
        d.State = TDataSetState::Browse;
        d.RebuildView();
        First();
    } catch (...) {
        Close();
        throw;
    }
}

// --- whole data -----------------------------------------------------------------------------------------

void TMemDataSet::SetData(const TDataPacket& aPacket) {
    Close();
    if (aPacket.IsDelta()) Fail(QStringLiteral("a delta packet cannot be loaded as data"));
    TLoadPlan plan;
    try {
        plan = PlanLoad(F->Declared, aPacket);
        LoadRows(aPacket.Rows(), plan, F->Records);
    } catch (const EDataSetError& e) {
        Close();
        Fail(e.Message());
    }
    OpenWith(std::move(plan.Defs));
}

void TMemDataSet::SetData(TDataPacket&& aPacket) {
    Close();
    if (aPacket.IsDelta()) Fail(QStringLiteral("a delta packet cannot be loaded as data"));
    TLoadPlan plan;
    try {
        plan = PlanLoad(F->Declared, aPacket);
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
    for (const auto& r : F->Records) packet.AddRow(r->Values);
    return packet;
}

TDataPacket TMemDataSet::VisiblePacket() const {
    CheckActive();
    TDataPacket packet(F->Defs);
    packet.ReserveRows(F->View.size());
    for (const TRecord* r : F->View) packet.AddRow(r->Values);
    return packet;
}

TDataPacket TMemDataSet::Delta() const {
    CheckActive();
    std::vector<const TRecord*> changes;
    for (const auto& r : F->Records)
        if (r->Status != TRecStatus::Unchanged) changes.push_back(r.get());
    for (const auto& r : F->Deleted) changes.push_back(r.get());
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
    Cancel();
    TImpl& d = *F;
    std::vector<TRecordPtr> kept;
    kept.reserve(d.Records.size() + d.Deleted.size());
    for (auto& r : d.Records) {
        if (r->Status == TRecStatus::Inserted) continue;
        if (r->Status == TRecStatus::Modified) r->Values = std::move(*r->Original);
        r->Original.reset();
        r->Status = TRecStatus::Unchanged;
        r->ChangeSeq = 0;
        kept.push_back(std::move(r));
    }
    for (auto& r : d.Deleted) {
        r->Status = TRecStatus::Unchanged;
        r->ChangeSeq = 0;
        kept.push_back(std::move(r));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TRecordPtr& a, const TRecordPtr& b) { return a->Order < b->Order; });
    d.Records = std::move(kept);
    d.Deleted.clear();
    d.ChangedCount = 0;
    d.ResetIndexes();
    d.RebuildView();
    First();
}

void TMemDataSet::EmptyDataSet(bool aLogDeletions) {
    CheckActive();
    Cancel();
    TImpl& d = *F;
    if (aLogDeletions) {
        for (auto& r : d.Records) {
            switch (r->Status) {
                case TRecStatus::Inserted:
                    --d.ChangedCount;
                    continue;
                case TRecStatus::Modified:
                    r->Values = std::move(*r->Original);
                    r->Original.reset();
                    break;
                case TRecStatus::Unchanged:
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
        d.Deleted.clear();
        d.ChangedCount = 0;
    }
    d.Records.clear();
    for (auto& h : d.HashIndexes) h.Map.clear();
    d.View.clear();
    d.PosValidTo = 0;
    First();
}

void TMemDataSet::CloneFrom(const TMemDataSet& aSource) {
    if (&aSource == this) return;
    Close();
    if (!aSource.F->Active) {
        F->Declared = aSource.F->Declared;
        return;
    }
    const TImpl& s = *aSource.F;
    F->Declared = s.Defs;
    F->Records.reserve(s.Records.size());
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
    return F->Active ? static_cast<int>(F->ActiveFields.size()) : static_cast<int>(F->Declared.size());
}

TField& TMemDataSet::Fields(int aIndex) const {
    if (aIndex < 0 || aIndex >= FieldCount()) Fail(QStringLiteral("field index %1 out of range").arg(aIndex));
    if (F->Active) return *F->ActiveFields[static_cast<std::size_t>(aIndex)];
    TField* f = FindField(F->Declared[static_cast<std::size_t>(aIndex)].Name);
    return *f;
}

TField* TMemDataSet::FindField(QStringView aName) const {
    if (F->Active) {
        const auto it = F->NameIndex.constFind(FieldNameKey(aName));
        return it == F->NameIndex.constEnd() ? nullptr : F->ActiveFields[static_cast<std::size_t>(*it)];
    }
    const int i = IndexOfField(F->Declared, aName);
    if (i < 0) return nullptr;
    const TFieldDef& def = F->Declared[static_cast<std::size_t>(i)];
    for (auto& f : F->AllFields)
        if (SameFieldName(f->FDef.Name, def.Name)) return f.get();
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
    if (d.State == TDataSetState::Edit || d.State == TDataSetState::Insert)
        return d.Buffer[static_cast<std::size_t>(aIndex)];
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
        d.Buffer[static_cast<std::size_t>(aIndex)] =
            detail::FitToField(aValue, d.Defs[static_cast<std::size_t>(aIndex)]);
    } catch (const EDataSetError& e) {
        Fail(e.Message());
    }
}

// --- cursor
// ---------------------------------------------------------------------------------------------------

int TMemDataSet::RecordCount() const {
    return F->Active ? static_cast<int>(F->View.size()) : 0;
}

void TMemDataSet::First() {
    CheckBrowseMode();
    TImpl& d = *F;
    d.Cursor = d.View.empty() ? -1 : 0;
    d.Bof = true;
    d.Eof = d.View.empty();
}

void TMemDataSet::Last() {
    CheckBrowseMode();
    TImpl& d = *F;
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
        d.Bof = true;
    }
}

bool TMemDataSet::Eof() const {
    return !F->Active || F->Eof;
}

bool TMemDataSet::Bof() const {
    return !F->Active || F->Bof;
}

int TMemDataSet::RecNo() const {
    return F->Active ? F->Cursor + 1 : 0;
}

void TMemDataSet::SetRecNo(int aRecNo) {
    CheckBrowseMode();
    if (aRecNo < 1 || aRecNo > RecordCount())
        Fail(QStringLiteral("record number %1 out of range").arg(aRecNo));
    F->Cursor = aRecNo - 1;
    F->Bof = F->Eof = false;
}

// --- editing
// -----------------------------------------------------------------------------------------------------

void TMemDataSet::StartNewRow(bool aAppend) {
    CheckBrowseMode();
    TImpl& d = *F;
    std::vector<TValue> buffer(d.Defs.size());
    for (std::size_t i = 0; i < d.Defs.size(); ++i) {
        if (d.Defs[i].DefaultExpression.isEmpty()) continue;
        try {
            buffer[i] = detail::DefaultValue(d.Defs[i]);
        } catch (const EDataSetError& e) {
            Fail(QStringLiteral("Field '%1': ").arg(d.Defs[i].Name) + e.Message());
        }
    }
    d.Buffer = std::move(buffer);
    d.InsertBefore = (!aAppend && d.Cursor >= 0) ? d.View[static_cast<std::size_t>(d.Cursor)] : nullptr;
    d.EditRecord = nullptr;
    d.State = TDataSetState::Insert;
}

void TMemDataSet::Append() {
    StartNewRow(true);
}

void TMemDataSet::Insert() {
    StartNewRow(false);
}

void TMemDataSet::Edit() {
    CheckActive();
    TImpl& d = *F;
    if (d.State == TDataSetState::Edit || d.State == TDataSetState::Insert) return;
    if (d.Cursor < 0) {
        Insert();
        return;
    }
    d.EditRecord = d.View[static_cast<std::size_t>(d.Cursor)];
    d.Buffer = d.EditRecord->Values;
    d.State = TDataSetState::Edit;
}

void TMemDataSet::Post() {
    CheckActive();
    TImpl& d = *F;
    if (d.State != TDataSetState::Edit && d.State != TDataSetState::Insert) return;
    for (std::size_t i = 0; i < d.Defs.size(); ++i)
        if (d.Defs[i].Required && d.Buffer[i].IsNull())
            Fail(QStringLiteral("Field '%1' must have a value").arg(d.Defs[i].Name));

    if (d.State == TDataSetState::Insert) {
        auto rec = std::make_unique<TRecord>();
        rec->Values = std::move(d.Buffer);
        rec->Status = TRecStatus::Inserted;
        rec->ChangeSeq = d.NextSeq++;
        rec->Order = d.NewOrder(d.InsertBefore);
        TRecord* raw = rec.get();
        const std::size_t at = d.InsertBefore ? d.RecordPosOf(d.InsertBefore) : d.Records.size();
        d.Records.insert(d.Records.begin() + static_cast<std::ptrdiff_t>(at), std::move(rec));
        ++d.ChangedCount;
        d.IndexAdd(raw);
        d.State = TDataSetState::Browse;
        d.Buffer.clear();
        d.InsertBefore = nullptr;
        if (d.Visible(*raw)) d.Cursor = d.InsertIntoView(raw);
        if (d.Cursor >= static_cast<int>(d.View.size())) d.Cursor = static_cast<int>(d.View.size()) - 1;
        d.Eof = d.Bof = d.View.empty();
        return;
    }

    TRecord* rec = d.EditRecord;
    bool same = true;
    for (std::size_t i = 0; i < d.Defs.size() && same; ++i) same = d.Buffer[i] == rec->Values[i];
    d.State = TDataSetState::Browse;
    d.EditRecord = nullptr;
    if (same) {
        d.Buffer.clear();
        return;
    }
    // A row keeps its place unless its index fields changed or the filter now hides it.
    bool keyChanged = false;
    for (int f : d.IndexFields)
        keyChanged = keyChanged ||
                     !(d.Buffer[static_cast<std::size_t>(f)] == rec->Values[static_cast<std::size_t>(f)]);
    const int oldPos =
        d.Cursor >= 0 && d.View[static_cast<std::size_t>(d.Cursor)] == rec ? d.Cursor : d.ViewPosOf(rec);
    const bool stays = oldPos >= 0 && !keyChanged && (!d.FilterExpr || d.FilterExpr->Matches(d.Buffer));
    if (!stays && oldPos >= 0) d.EraseFromView(static_cast<std::size_t>(oldPos));
    d.IndexUpdate(rec, rec->Values, d.Buffer);
    if (rec->Status == TRecStatus::Unchanged) {
        rec->Original = std::make_unique<std::vector<TValue>>(std::move(rec->Values));
        rec->Status = TRecStatus::Modified;
        rec->ChangeSeq = d.NextSeq++;
        ++d.ChangedCount;
    }
    rec->Values = std::move(d.Buffer);
    d.Buffer.clear();
    if (rec->Status == TRecStatus::Modified && *rec->Original == rec->Values) {
        // Edited back to what it was: no longer a change.
        rec->Original.reset();
        rec->Status = TRecStatus::Unchanged;
        rec->ChangeSeq = 0;
        --d.ChangedCount;
    }
    if (stays) {
        d.Cursor = oldPos;
    } else if (d.Visible(*rec)) {
        d.Cursor = d.InsertIntoView(rec);
    } else if (d.Cursor >= static_cast<int>(d.View.size())) {
        d.Cursor = static_cast<int>(d.View.size()) - 1;
    }
    d.Eof = d.Bof = d.View.empty();
}

void TMemDataSet::Cancel() {
    if (!F->Active) return;
    TImpl& d = *F;
    if (d.State != TDataSetState::Edit && d.State != TDataSetState::Insert) return;
    d.State = TDataSetState::Browse;
    d.Buffer.clear();
    d.EditRecord = nullptr;
    d.InsertBefore = nullptr;
}

void TMemDataSet::Delete() {
    CheckActive();
    TImpl& d = *F;
    if (d.State == TDataSetState::Insert) {
        Cancel();
        return;
    }
    Cancel();
    if (d.Cursor < 0) Fail(QStringLiteral("cannot delete from an empty dataset"));
    TRecord* rec = d.View[static_cast<std::size_t>(d.Cursor)];
    d.EraseFromView(static_cast<std::size_t>(d.Cursor));
    d.IndexRemove(rec, rec->Values);
    const std::size_t at = d.RecordPosOf(rec);
    TRecordPtr owned = std::move(d.Records[at]);
    d.Records.erase(d.Records.begin() + static_cast<std::ptrdiff_t>(at));
    switch (owned->Status) {
        case TRecStatus::Inserted:
            --d.ChangedCount;
            break;
        case TRecStatus::Modified:
            owned->Values = std::move(*owned->Original);
            owned->Original.reset();
            owned->Status = TRecStatus::Deleted;
            d.Deleted.push_back(std::move(owned));
            break;
        case TRecStatus::Unchanged:
            owned->ChangeSeq = d.NextSeq++;
            owned->Status = TRecStatus::Deleted;
            ++d.ChangedCount;
            d.Deleted.push_back(std::move(owned));
            break;
        case TRecStatus::Deleted:
            break;
    }
    if (d.View.empty()) {
        d.Cursor = -1;
        d.Eof = d.Bof = true;
    } else if (d.Cursor >= static_cast<int>(d.View.size())) {
        d.Cursor = static_cast<int>(d.View.size()) - 1;
        d.Eof = true;
    }
}

void TMemDataSet::AppendRecord(const std::vector<TValue>& aValues) {
    CheckActive();
    if (aValues.size() > F->Defs.size())
        Fail(QStringLiteral("%1 values for %2 fields").arg(aValues.size()).arg(F->Defs.size()));
    Append();
    try {
        for (std::size_t i = 0; i < aValues.size(); ++i) SetCurrentValue(static_cast<int>(i), aValues[i]);
        Post();
    } catch (...) {
        Cancel();
        throw;
    }
}

// --- search and order
// ---------------------------------------------------------------------------------------------

bool TMemDataSet::Locate(QStringView aKeyFields, const TValue& aValue, TLocateOptions aOptions) {
    return Locate(aKeyFields, std::vector<TValue>{aValue}, aOptions);
}

bool TMemDataSet::Locate(QStringView aKeyFields, const std::vector<TValue>& aValues,
                         TLocateOptions aOptions) {
    CheckBrowseMode();
    TImpl& d = *F;
    if (d.LastFields.empty() || aKeyFields != d.LastKeyFields) {
        std::vector<int> fields;
        for (const QString& name : SplitFieldList(aKeyFields)) fields.push_back(FieldByName(name).Index());
        if (fields.empty()) Fail(QStringLiteral("Locate needs a field name"));
        d.LastKeyFields = aKeyFields.toString();
        d.LastFields = std::move(fields);
    }
    const std::vector<int>& fields = d.LastFields;
    if (fields.size() != aValues.size())
        Fail(QStringLiteral("Locate with %1 fields and %2 values").arg(fields.size()).arg(aValues.size()));
    std::vector<TValue> wanted;
    wanted.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TValue& v = aValues[i];
        const TFieldType type = d.Defs[static_cast<std::size_t>(fields[i])].DataType;
        try {
            wanted.push_back(v.IsNull() || v.Kind() == KindOfField(type) ? v : v.ConvertTo(type));
        } catch (const EDataSetError& e) {
            Fail(
                QStringLiteral("Locate: Field '%1': ").arg(d.Defs[static_cast<std::size_t>(fields[i])].Name) +
                e.Message());
        }
    }
    const bool ci = aOptions.CaseInsensitive;
    THashIndex* index = nullptr;
    for (auto& h : d.HashIndexes)
        if (h.Fields == fields && h.CaseInsensitive == ci) index = &h;
    if (!index) {
        THashIndex h;
        h.Fields = fields;
        h.CaseInsensitive = ci;
        h.Map.reserve(d.Records.size());
        for (auto& r : d.Records) h.Add(r.get());
        d.HashIndexes.push_back(std::move(h));
        index = &d.HashIndexes.back();
    }
    TRecord* best = nullptr;
    auto [it, end] = index->Map.equal_range(index->KeyOfSearch(wanted));
    for (; it != end; ++it) {
        TRecord* r = it->second;
        bool match = true;
        for (std::size_t i = 0; i < fields.size() && match; ++i)
            match = SameValue(r->Values[static_cast<std::size_t>(fields[i])], wanted[i], ci);
        if (!match || !d.Visible(*r)) continue;
        if (!best || d.ViewLess(r, best)) best = r;
    }
    if (!best) return false;
    d.Cursor = d.ViewPosOf(best);
    d.Bof = d.Eof = false;
    return true;
}

void TMemDataSet::SetFilter(const QString& aExpression) {
    TImpl& d = *F;
    if (d.Active && d.Filtered) {
        CheckBrowseMode();
        auto expr =
            aExpression.trimmed().isEmpty() ? nullptr : detail::TFilterExpr::Compile(aExpression, d.Defs);
        d.FilterText = aExpression;
        d.FilterExpr = std::move(expr);
        d.RebuildView();
        First();
        return;
    }
    d.FilterText = aExpression;
}

const QString& TMemDataSet::Filter() const {
    return F->FilterText;
}

void TMemDataSet::SetFiltered(bool aFiltered) {
    TImpl& d = *F;
    if (d.Active && aFiltered != d.Filtered) {
        CheckBrowseMode();
        std::unique_ptr<detail::TFilterExpr> expr;
        if (aFiltered && !d.FilterText.trimmed().isEmpty())
            expr = detail::TFilterExpr::Compile(d.FilterText, d.Defs);
        d.Filtered = aFiltered;
        d.FilterExpr = std::move(expr);
        d.RebuildView();
        First();
        return;
    }
    d.Filtered = aFiltered;
}

bool TMemDataSet::Filtered() const {
    return F->Filtered;
}

void TMemDataSet::SetIndexFieldNames(const QString& aFieldNames) {
    TImpl& d = *F;
    if (!d.Active) {
        d.IndexNames = aFieldNames;
        return;
    }
    CheckBrowseMode();
    std::vector<int> fields;
    for (const QString& name : SplitFieldList(aFieldNames)) {
        const int f = IndexOfField(d.Defs, name);
        if (f < 0) Fail(QStringLiteral("index field '%1' not found").arg(name));
        fields.push_back(f);
    }
    TRecord* current = d.Cursor >= 0 ? d.View[static_cast<std::size_t>(d.Cursor)] : nullptr;
    d.IndexNames = aFieldNames;
    d.IndexFields = std::move(fields);
    d.RebuildView();
    if (current) {
        d.Cursor = d.ViewPosOf(current);
        d.Bof = d.Eof = false;
    } else {
        First();
    }
}

const QString& TMemDataSet::IndexFieldNames() const {
    return F->IndexNames;
}

}  // namespace nuv::dataset
