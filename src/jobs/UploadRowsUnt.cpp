/*
 * Helpers for the log uploads: they build a quoted ID list, read a key column, fetch headquarters'
 * rows for a batch and merge shop rows into a change set. LoadServerRows turns the IDs into an "in
 * (...)" query through QuotedIds. KeysOf and SetEveryRow walk the whole dataset and leave the
 * cursor on the first row, so a caller can start its own pass at once.
 */
#include "jobs/UploadRowsUnt.h"

#include "platform/dataset/MemDataSet.h"
#include "platform/db/SqlDialect.h"
#include "sync/SynServerRuleUnt.h"

namespace nuv::upload {

QString QuotedIds(const QStringList& aIds) {
    QStringList quoted;
    quoted.reserve(aIds.size());
    for (const QString& id : aIds) quoted << db::SqlQuoted(id);
    return quoted.join(QLatin1Char(','));
}

QStringList KeysOf(dataset::TMemDataSet& aRows, const QString& aKey) {
    QStringList keys;
    for (aRows.First(); !aRows.Eof(); aRows.Next()) keys << aRows.FieldByName(aKey).AsString();
    // Rewinding here means the caller's next loop sees every row without calling First itself.
    aRows.First();
    return keys;
}

void LoadServerRows(TSynServerRule& aRule, const QString& aTable, const QString& aKey,
                    const QStringList& aIds, dataset::TMemDataSet& oRows) {
    const TPacketVariant rows =
        aRule.LoadServerDataBySql(QStringLiteral("select * from ") + aTable + QStringLiteral(" where ") +
                                  aKey + QStringLiteral(" in (") + QuotedIds(aIds) + QStringLiteral(")"));
    // Closing before SetData drops the rows of any earlier load. When the call returns no packet,
    // an empty default packet is set instead.
    oRows.Close();
    oRows.SetData(rows ? *rows : dataset::TDataPacket());
}

void CopyRowByKey(const dataset::TMemDataSet& aSource, dataset::TMemDataSet& aTarget, const QString& aKey,
                  const QString& aFlag, const dataset::TValue& aFlagValue) {
    // Locate moves the cursor onto the matching row, so Edit overwrites that row. A miss appends a
    // new one, which keeps at most one row per key.
    if (aTarget.Locate(aKey, aSource.FieldByName(aKey).Value())) {
        aTarget.Edit();
    } else {
        aTarget.Append();
    }
    for (int i = 0; i < aTarget.FieldCount(); ++i) {
        dataset::TField& target = aTarget.Fields(i);
        // Only columns present in both sets are copied. A target column the source lacks stays as
        // it was on edit and is left unset on append.
        if (const dataset::TField* source = aSource.FindField(target.FieldName())) {
            target.SetValue(source->Value());
        }
    }
    // An empty flag name skips this step, which is the default when only a copy is wanted.
    if (!aFlag.isEmpty()) aTarget.FieldByName(aFlag).SetValue(aFlagValue);
    aTarget.Post();
}

void SetEveryRow(dataset::TMemDataSet& aRows, const QString& aFlag, const dataset::TValue& aValue) {
    for (aRows.First(); !aRows.Eof(); aRows.Next()) {
        aRows.Edit();
        aRows.FieldByName(aFlag).SetValue(aValue);
        aRows.Post();
    }
    aRows.First();
}

}  // namespace nuv::upload
