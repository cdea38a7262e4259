// TField: one field of an open TMemDataSet, read and written through the dataset's current row.
// Same thread as its dataset.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstdint>

#include "platform/dataset/DataValue.h"
#include "platform/dataset/FieldDef.h"

namespace nuv::dataset {

class TMemDataSet;

class TField {
  public:
    TField(TMemDataSet& aDataSet, int aIndex, TFieldDef aDef);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const TFieldDef& Def() const { return FDef; }
    const QString& FieldName() const { return FDef.Name; }
    TFieldType DataType() const { return FDef.DataType; }
    int Size() const { return FDef.Size; }
    bool Required() const { return FDef.Required; }
    int Index() const { return FIndex; }
    TMemDataSet& DataSet() const { return FDataSet; }

    // Readers of the current row (the edit buffer while editing or inserting). A null field, and any
    // field of an empty dataset, reads as 0, false, an empty text or an invalid date; EDataSetError when
    // the dataset is closed.
    bool IsNull() const;
    const TValue& Value() const;
    QString AsString() const;
    std::int32_t AsInteger() const;  // EDataSetError when the value does not fit 32 bits
    std::int64_t AsLargeInt() const;
    double AsFloat() const;
    TCurrency AsCurrency() const;
    TDecimal AsDecimal() const;
    bool AsBoolean() const;
    QDate AsDate() const;
    QTime AsTime() const;
    TDateTime AsDateTime() const;
    QDateTime AsQDateTime() const;  // local time; invalid for null
    QByteArray AsBytes() const;

    // Writers: only in the Edit or Insert state. The value is converted to the field's type
    // (TValue::ConvertTo); an empty text sets a non-text field to null; a text longer than Size is
    // refused. EDataSetError on any failure, leaving the field as it was.
    void SetValue(const TValue& aValue);
    void SetAsString(const QString& aValue) { SetValue(TValue(aValue)); }
    void SetAsInteger(std::int64_t aValue) { SetValue(TValue(aValue)); }
    void SetAsFloat(double aValue) { SetValue(TValue(aValue)); }
    void SetAsCurrency(TCurrency aValue) { SetValue(TValue(aValue)); }
    void SetAsDecimal(const TDecimal& aValue) { SetValue(TValue(aValue)); }
    void SetAsBoolean(bool aValue) { SetValue(TValue(aValue)); }
    void SetAsDate(const QDate& aValue) { SetValue(TValue(aValue)); }
    void SetAsTime(const QTime& aValue) { SetValue(TValue(aValue)); }
    void SetAsDateTime(TDateTime aValue) { SetValue(TValue(aValue)); }
    void SetAsQDateTime(const QDateTime& aValue) { SetValue(TValue::FromQDateTime(aValue)); }
    void SetAsBytes(const QByteArray& aValue) { SetValue(TValue(aValue)); }
    void Clear() { SetValue(TValue()); }

  private:
    friend class TMemDataSet;
    TMemDataSet& FDataSet;
    int FIndex;
    TFieldDef FDef;
};

}  // namespace nuv::dataset
