// TMemDataSet: locate through hash indexes, the filter and the index order.
#include "platform/dataset/MemDataSetImpl.h"

namespace nuv::dataset {

// --- search and order ------------------------------------------------------------------------------------

bool TMemDataSet::Locate(QStringView aKeyFields, const TValue& aValue, TLocateOptions aOptions) {
    return Locate(aKeyFields, std::vector<TValue>{aValue}, aOptions);
}

bool TMemDataSet::Locate(QStringView aKeyFields, const std::vector<TValue>& aValues,
                         TLocateOptions aOptions) {
    CheckBrowseMode();
    TImpl& d = *F;
    // The parsed key list is cached in LastFields and LastKeyFields, so repeated Locate calls with
    // the same key string skip the name lookup. A new key string, or an empty cache, parses the
    // names again.
    if (d.LastFields.empty() || aKeyFields != d.LastKeyFields) {
        std::vector<int> fields;
        for (const QString& name : SplitFieldList(aKeyFields)) fields.push_back(FieldByName(name).Index());
        // An empty key list fails here, before the cache is written, so the previously cached list
        // stays as it was.
        if (fields.empty()) Fail(QStringLiteral("Locate needs a field name"));
        d.LastKeyFields = aKeyFields.toString();
        d.LastFields = std::move(fields);
    }
    const std::vector<int>& fields = d.LastFields;
    // Exactly one value is needed per key field; for example, "Name;City" with a single value
    // fails here.
    if (fields.size() != aValues.size())
        Fail(QStringLiteral("Locate with %1 fields and %2 values").arg(fields.size()).arg(aValues.size()));
    std::vector<TValue> wanted;
    wanted.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TValue& v = aValues[i];
        const TFieldType type = d.Defs[static_cast<std::size_t>(fields[i])].DataType;
        try {
            // Numbers are looked for by value: converting 2.5 to an integer field would find the 3.
            const bool asIs = v.IsNull() || v.Kind() == KindOfField(type) ||
                              (IsNumberKind(v.Kind()) && IsNumberKind(KindOfField(type)));
            // A value of another kind is converted to the field's type, so the hash key and
            // SameValue compare like with like. If the conversion throws, the error is raised
            // again with the field name in front of the message.
            wanted.push_back(asIs ? v : v.ConvertTo(type));
        } catch (const EDataSetError& e) {
            Fail(
                QStringLiteral("Locate: Field '%1': ").arg(d.Defs[static_cast<std::size_t>(fields[i])].Name) +
                e.Message());
        }
    }
    const bool ci = aOptions.CaseInsensitive;
    // A hash index is reused only when both its field list and its case sensitivity match. A
    // case-insensitive search therefore never shares an index with a case-sensitive one.
    THashIndex* index = nullptr;
    for (auto& h : d.HashIndexes)
        if (h.Fields == fields && h.CaseInsensitive == ci) index = &h;
    // The first search on a field list builds the index over every record, not only the visible
    // ones, and keeps it in HashIndexes for later calls. Visibility is checked for each candidate
    // below.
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
    // Records in the same bucket may still differ, so each candidate is compared field by field
    // with the same case rule as the index.
    auto [it, end] = index->Map.equal_range(index->KeyOfSearch(wanted));
    for (; it != end; ++it) {
        TRecord* r = it->second;
        bool match = true;
        for (std::size_t i = 0; i < fields.size() && match; ++i)
            match = SameValue(r->Values[static_cast<std::size_t>(fields[i])], wanted[i], ci);
        if (!match || !d.Visible(*r)) continue;
        // When several visible records match, the one earliest in view order wins, so the result
        // does not depend on hash bucket order.
        if (!best || d.ViewLess(r, best)) best = r;
    }
    // When nothing matches, the cursor, Bof and Eof are left untouched.
    if (!best) return false;
    d.Cursor = d.ViewPosOf(best);
    d.Bof = d.Eof = false;
    return true;
}

void TMemDataSet::SetFilter(const QString& aExpression) {
    TImpl& d = *F;
    // A new expression takes effect at once only while the dataset is active and filtering. It is
    // compiled before any state changes, so a compile error leaves the old text, expression and
    // view in place. Otherwise the text is only stored, and SetFiltered compiles it later.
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
    // Only a real change of the flag on an active dataset rebuilds the view. The
    // compile-before-commit order is the same as in SetFilter, and turning filtering off drops the
    // compiled expression.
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
    // While inactive, the names are stored without checking them against the field definitions.
    if (!d.Active) {
        d.IndexNames = aFieldNames;
        return;
    }
    CheckBrowseMode();
    std::vector<int> fields;
    // Every name is resolved before any state changes, so an unknown name leaves the old order and
    // view as they were.
    for (const QString& name : SplitFieldList(aFieldNames)) {
        const int f = IndexOfField(d.Defs, name);
        if (f < 0) Fail(QStringLiteral("index field '%1' not found").arg(name));
        fields.push_back(f);
    }
    // The current record is remembered by pointer, so after the reorder the cursor follows it to
    // its new position. With no current record (Cursor < 0), the cursor goes to First.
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
