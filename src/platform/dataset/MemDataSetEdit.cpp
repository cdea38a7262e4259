// TMemDataSet: starting, posting, cancelling and deleting rows, and the change log they leave.
#include "platform/dataset/FieldValueRules.h"
#include "platform/dataset/MemDataSetImpl.h"

namespace nuv::dataset {

// --- editing ---------------------------------------------------------------------------------------------

void TMemDataSet::StartNewRow(bool aAppend) {
    // CheckBrowseMode posts any pending edit before the buffer is replaced. Defaults are computed
    // into a local buffer, so a failing default expression is rethrown with the field's name and
    // leaves the previous state untouched.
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
    // Insert remembers the current visible row so the new row goes before it; Append, or an empty
    // view (Cursor -1), means the row goes at the end. The order key is chosen only at Post.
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
    // Calling Edit again while editing or inserting keeps the pending buffer as it is.
    if (d.State == TDataSetState::Edit || d.State == TDataSetState::Insert) return;
    // There is no row to edit, so Edit starts an insert instead.
    if (d.Cursor < 0) {
        Insert();
        return;
    }
    d.EditRecord = d.View[static_cast<std::size_t>(d.Cursor)];
    // Changes go to a copy of the values. The record itself changes only at Post, so Cancel just
    // drops the buffer.
    d.Buffer = d.EditRecord->Values;
    d.State = TDataSetState::Edit;
}

void TMemDataSet::Post() {
    CheckActive();
    TImpl& d = *F;
    if (d.State != TDataSetState::Edit && d.State != TDataSetState::Insert) return;
    // The required check runs before any state change, so on failure the dataset stays in Edit or
    // Insert with its buffer intact.
    for (std::size_t i = 0; i < d.Defs.size(); ++i)
        if (d.Defs[i].Required && d.Buffer[i].IsNull())
            Fail(QStringLiteral("Field '%1' must have a value").arg(d.Defs[i].Name));

    if (d.State == TDataSetState::Insert) {
        auto rec = std::make_unique<TRecord>();
        rec->Values = std::move(d.Buffer);
        rec->Status = TRecStatus::Inserted;
        rec->ChangeSeq = d.NextSeq++;
        // NewOrder halves the gap to the previous row in Records. For example, a predecessor at
        // 2^32 and InsertBefore at 2^33 give 3·2^31. An append gets MaxOrder + 2^32. Records stays
        // sorted by Order, so the insert position comes from RecordPosOf.
        rec->Order = d.NewOrder(d.InsertBefore);
        TRecord* raw = rec.get();
        const std::size_t at = d.InsertBefore ? d.RecordPosOf(d.InsertBefore) : d.Records.size();
        d.Records.insert(d.Records.begin() + static_cast<std::ptrdiff_t>(at), std::move(rec));
        ++d.ChangedCount;
        d.IndexAdd(raw);
        d.State = TDataSetState::Browse;
        d.Buffer.clear();
        d.InsertBefore = nullptr;
        // A row hidden by the filter enters the change log but not the view. The cursor then stays
        // put, clamped to the last visible row.
        if (d.Visible(*raw)) d.Cursor = d.InsertIntoView(raw);
        if (d.Cursor >= static_cast<int>(d.View.size())) d.Cursor = static_cast<int>(d.View.size()) - 1;
        d.Eof = d.Bof = d.View.empty();
        return;
    }

    TRecord* rec = d.EditRecord;
    bool same = true;
    // If no value changed, the row leaves Edit without touching the log, the indexes or the view.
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
    // The row keeps its place only if it was visible, its index-field values are unchanged and the
    // filter still matches the new values. Otherwise it is taken out of the view and reinserted by
    // ViewLess below, or left out.
    const bool stays = oldPos >= 0 && !keyChanged && (!d.FilterExpr || d.FilterExpr->Matches(d.Buffer));
    if (!stays && oldPos >= 0) d.EraseFromView(static_cast<std::size_t>(oldPos));
    // This runs while rec->Values still holds the old values, because Remove hashes them to find
    // the entry.
    d.IndexUpdate(rec, rec->Values, d.Buffer);
    // Only the first change to an unchanged row saves the original and takes a sequence number. A
    // modified row keeps its first ChangeSeq, and an inserted row stays Inserted.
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
        // For example, a value changed from 5 to 7 and later back to 5 leaves ChangeCount one
        // lower than after the first edit.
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
    // A row not yet posted is simply discarded.
    if (d.State == TDataSetState::Insert) {
        Cancel();
        return;
    }
    // This drops a pending edit, so the stored row is deleted, not the buffer.
    Cancel();
    if (d.Cursor < 0) Fail(QStringLiteral("cannot delete from an empty dataset"));
    TRecord* rec = d.View[static_cast<std::size_t>(d.Cursor)];
    d.EraseFromView(static_cast<std::size_t>(d.Cursor));
    // The hash indexes are keyed on the current values, so those are used to find the entry.
    d.IndexRemove(rec, rec->Values);
    const std::size_t at = d.RecordPosOf(rec);
    TRecordPtr owned = std::move(d.Records[at]);
    d.Records.erase(d.Records.begin() + static_cast<std::ptrdiff_t>(at));
    // An inserted row leaves the log entirely. A modified row is logged as deleted with its
    // original values and keeps its ChangeSeq. An unchanged row enters the log now. Each deleted
    // row keeps its Order, so Renumber and CancelUpdates can return it to its place.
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
    // The cursor keeps its index and so lands on the following row; deleting the last row moves it
    // to the new last row.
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
    // Too many values are refused before Append, so no insert is started.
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

}  // namespace nuv::dataset
