// Internal to the dataset layer: the rows, change log, view and indexes behind TMemDataSet, shared by its
// implementation files. Same thread as the dataset.
#pragma once

#include <QHash>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DataSetFilter.h"
#include "platform/dataset/MemDataSet.h"

namespace nuv::dataset {
namespace detail {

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

inline TRecordPtr CopyRecord(const TRecord& aRec) {
    auto r = std::make_unique<TRecord>();
    r->Values = aRec.Values;
    if (aRec.Original) r->Original = std::make_unique<std::vector<TValue>>(*aRec.Original);
    r->Status = aRec.Status;
    r->Order = aRec.Order;
    r->ChangeSeq = aRec.ChangeSeq;
    return r;
}

inline bool SameValue(const TValue& a, const TValue& b, bool aCaseInsensitive) {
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

// "F_A; F_B" -> {"F_A", "F_B"}
inline std::vector<QString> SplitFieldList(QStringView aText) {
    std::vector<QString> names;
    for (const QStringView part : aText.split(u';')) {
        const QStringView name = part.trimmed();
        if (!name.isEmpty()) names.push_back(name.toString());
    }
    return names;
}

}  // namespace detail

using detail::CopyRecord;
using detail::kOrderGap;
using detail::SameValue;
using detail::SplitFieldList;
using detail::THashIndex;
using detail::TRecord;
using detail::TRecordPtr;
using detail::TRecStatus;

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
    std::int64_t MaxOrder = 0;  // no row, live or deleted, has a higher order key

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
        MaxOrder = order;
    }

    // After a load: the highest order key of live and deleted rows.
    void ComputeMaxOrder() {
        MaxOrder = Records.empty() ? 0 : Records.back()->Order;
        for (auto& r : Deleted) MaxOrder = std::max(MaxOrder, r->Order);
    }

    // The order key for a new row placed before aBefore (nullptr: at the end).
    std::int64_t NewOrder(TRecord* aBefore) {
        if (!aBefore) {
            if (MaxOrder > std::numeric_limits<std::int64_t>::max() - kOrderGap) Renumber();
            return MaxOrder += kOrderGap;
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

}  // namespace nuv::dataset
