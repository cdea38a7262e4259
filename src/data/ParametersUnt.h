// The parameter records of the shop database's parameter tables (T_SYSTEM and T_WorkerQueueParameter),
// their readers and loaders. Loaded on the engine thread; the records are then read by the jobs.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <variant>
#include <vector>

#include "data/EngineContextUnt.h"
#include "data/ServerDefineUnt.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/ExactNumber.h"

namespace nuv::dataset {
class TMemDataSet;
}

namespace nuv {

// Reads parameter values by name ("F_ID") from a loaded parameter dataset (F_ID, F_VALUE). Moves the
// dataset's cursor.
class TGetParameter {
  public:
    explicit TGetParameter(dataset::TMemDataSet& aCds) : FCds(aCds) {}
    // The value as a 32-bit integer; 0 when the row is missing or the text is not one.
    std::int32_t GetIntegerByID(const QString& aID);
    // True exactly when the value reads as the integer 1.
    bool GetBooleanByID(const QString& aID);
    // The value as a decimal number (currency); 0 when the row is missing. Raises ENuvException when
    // the text is not a number.
    dataset::TCurrency GetFloatByID(const QString& aID);
    // The value; empty when the row is missing.
    QString GetStringByID(const QString& aID);

  private:
    bool Find(const QString& aID);
    dataset::TMemDataSet& FCds;
};

class TGetSystemParameter : public TGetParameter {
    using TGetParameter::TGetParameter;
};
class TGetShopParameter : public TGetParameter {
    using TGetParameter::TGetParameter;
};

// One field of a parameter record for the loader: its name and where its value goes. The target's type
// chooses the reader (integer, Boolean, float or currency, text).
struct TParameterField {
    QString Name;
    std::variant<std::int32_t*, bool*, double*, dataset::TCurrency*, QString*> Target;
};

// Fills the fields in order from aReader. A value that cannot be converted leaves its field as it was
// and adds a line to the returned list: the name followed by the value's text when aWithValue, else the
// name alone.
QStringList LoadParameterFields(TGetParameter& aReader, const std::vector<TParameterField>& aFields,
                                bool aWithValue);

// The common frame of the loaders: loads aRows into aCds, fills the fields and, when a value could not be
// converted, replaces "LocalData/" + aErrorFile in the program folder with the list: the current date and
// time + aListTitle, then one line per field.
void LoadParameterRecord(dataset::TMemDataSet& aCds, dataset::TDataPacket aRows,
                         const std::vector<TParameterField>& aFields, bool aWithValue,
                         const QString& aListTitle, const QString& aErrorFile);

// The fields of the records in declaration order.
std::vector<TParameterField> SystemParameterFields(TSystemParameter& aRecord);
std::vector<TParameterField> ShopParameterFields(TShopWorkerQueueParameter& aRecord);

// Fills SystemParameters from T_SYSTEM. Values that cannot be converted are listed in
// "LocalData/SystemParameterError.Log" of the program folder (replaced each time). Raises ENuvException
// when no in-memory module is available or the table cannot be read; the record is then unchanged.
void LoadSystemParameters();
// Fills ShopParameters from the T_WorkerQueueParameter rows of aShopID (F_SHOPID null for an empty ID);
// errors go to "LocalData/ShopParameterError.Log".
void LoadShopParameters(const QString& aShopID);

// Reads T_SYSTEM. Runs locally in the synchronization program.
class TSystemParametersRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // Every row; std::nullopt when the read failed (logged by the helper).
    std::optional<dataset::TDataPacket> GetAll();
};

// Reads T_WorkerQueueParameter. Runs locally in the synchronization program.
class TWorkerQueueParameterRule : public TBaseRule {
  public:
    using TBaseRule::TBaseRule;
    // The rows of that shop (F_SHOPID null for an empty ID); std::nullopt when the read failed.
    std::optional<dataset::TDataPacket> GetByShopID(const QString& aShopID);
};

}  // namespace nuv
