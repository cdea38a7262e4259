/*
 * Fills the parameter records from the shop database's parameter tables. Each loader reads the
 * rows through its rule and loads them into the module's in-memory dataset. It then lets a
 * TGetParameter reader look each field up by name and convert it into the record field. The field
 * list pairs each name with a typed pointer, and that type picks the getter. Values that fail to
 * convert are collected into a timestamped list, which replaces a log file under LocalData. The
 * reader works by moving the dataset's cursor, so it reads one value at a time.
 */
#include "data/ParametersUnt.h"

#include "config/AppPaths.h"
#include "data/CdsDSSMUnt.h"
#include "data/DBHelperUnt.h"
#include "platform/dataset/MemDataSet.h"
#include "util/DateFormatUnt.h"
#include "util/NuvClock.h"
#include "util/NuvException.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace nuv {
namespace {

// Column names of the parameter dataset: each row is a name (F_ID) and its text value (F_VALUE).
const QString IdField = QStringLiteral("F_ID");
const QString ValueField = QStringLiteral("F_VALUE");

// Merges the lambdas below into one visitor for std::visit, one call operator per pointer type
// that TParameterField::Target can hold.
template <class... Ts>
struct TOverloaded : Ts... {
    using Ts::operator()...;
};

// Replaces the file with the list, one line each; a write that fails leaves the older file.
void WriteErrorFile(const QString& aFileName, const QStringList& aLines) {
    // A folder that cannot be created is not reported; the open below then fails and the function
    // returns silently.
    const QString folder = ProgramFolder() + QStringLiteral("LocalData/");
    QDir().mkpath(folder);
    QSaveFile file(folder + aFileName);
    if (!file.open(QIODevice::WriteOnly)) return;
    // Lines are joined and ended with CRLF, so {"a","b"} becomes "a\r\nb\r\n".
    file.write((aLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    file.commit();
}

}  // namespace

// An inactive dataset counts as not found, so every getter then returns its empty value. Locate
// moves the cursor onto the row, which is what FieldByName reads next.
bool TGetParameter::Find(const QString& aID) {
    return FCds.Active() && FCds.Locate(IdField, dataset::TValue(aID));
}

std::int32_t TGetParameter::GetIntegerByID(const QString& aID) {
    if (!Find(aID)) return 0;
    bool ok = false;
    // The text is trimmed first, so " 5 " reads as 5. "5.0" or "abc" fails the conversion and
    // gives 0, so this getter never raises.
    const int value = FCds.FieldByName(ValueField).AsString().trimmed().toInt(&ok);
    return ok ? value : 0;
}

bool TGetParameter::GetBooleanByID(const QString& aID) {
    // GetIntegerByID locates the row again. "1" gives true, while "2", "yes" or a missing row give
    // false.
    return Find(aID) && GetIntegerByID(aID) == 1;
}

dataset::TCurrency TGetParameter::GetFloatByID(const QString& aID) {
    if (!Find(aID)) return {};
    const QString text = FCds.FieldByName(ValueField).AsString();
    // This is the only getter that raises. The exception is caught per field in
    // LoadParameterFields.
    const auto value = dataset::TCurrency::Parse(text);
    if (!value) throw ENuvException(QStringLiteral("\"%1\" 不是有效的数值").arg(text));
    return *value;
}

QString TGetParameter::GetStringByID(const QString& aID) {
    if (!Find(aID)) return {};
    return FCds.FieldByName(ValueField).AsString();
}

QStringList LoadParameterFields(TGetParameter& aReader, const std::vector<TParameterField>& aFields,
                                bool aWithValue) {
    QStringList errors;
    for (const TParameterField& field : aFields) {
        try {
            // A double target is read as currency and then converted. A target is assigned only
            // after its getter returns, so a throwing getter leaves it unchanged.
            std::visit(TOverloaded{
                           [&](std::int32_t* aTarget) { *aTarget = aReader.GetIntegerByID(field.Name); },
                           [&](bool* aTarget) { *aTarget = aReader.GetBooleanByID(field.Name); },
                           [&](double* aTarget) { *aTarget = aReader.GetFloatByID(field.Name).ToDouble(); },
                           [&](dataset::TCurrency* aTarget) { *aTarget = aReader.GetFloatByID(field.Name); },
                           [&](QString* aTarget) { *aTarget = aReader.GetStringByID(field.Name); },
                       },
                       field.Target);
        } catch (const std::exception&) {
            // With aWithValue the raw text follows the name with no separator: ReConnectTime with
            // value "x" gives "ReConnectTimex".
            errors << (aWithValue ? field.Name + aReader.GetStringByID(field.Name) : field.Name);
        }
    }
    return errors;
}

std::vector<TParameterField> SystemParameterFields(TSystemParameter& aRecord) {
    return {
        {QStringLiteral("ReConnectTime"), &aRecord.ReConnectTime},
        {QStringLiteral("BusinessStartTime"), &aRecord.BusinessStartTime},
        {QStringLiteral("BusinessEndTime"), &aRecord.BusinessEndTime},
    };
}

std::vector<TParameterField> ShopParameterFields(TShopWorkerQueueParameter& aRecord) {
    return {
        {QStringLiteral("InputSaveBusinessDataMinute"), &aRecord.InputSaveBusinessDataMinute},
        {QStringLiteral("InputSaveNotBusinessDataMinute"), &aRecord.InputSaveNotBusinessDataMinute},
        {QStringLiteral("IsUseSatisfyCard"), &aRecord.IsUseSatisfyCard},
        {QStringLiteral("IsUpLoadSatisfyCard"), &aRecord.IsUpLoadSatisfyCard},
        {QStringLiteral("InputDeleteCheckOutDays"), &aRecord.InputDeleteCheckOutDays},
        {QStringLiteral("IsCompelVerificationClinetCanMoney"), &aRecord.IsCompelVerificationClinetCanMoney},
        {QStringLiteral("AworkClientBirthdayDay"), &aRecord.AworkClientBirthdayDay},
        {QStringLiteral("AworkWorkerBirthdayDay"), &aRecord.AworkWorkerBirthdayDay},
        {QStringLiteral("AworkClientCommemorateDay"), &aRecord.AworkClientCommemorateDay},
        {QStringLiteral("AworkWorkerCommemorateDay"), &aRecord.AworkWorkerCommemorateDay},
        {QStringLiteral("AworkClientMature"), &aRecord.AworkClientMature},
        {QStringLiteral("AworkWorkerDimission"), &aRecord.AworkWorkerDimission},
        {QStringLiteral("AworkClientNotComeDays"), &aRecord.AworkClientNotComeDays},
        {QStringLiteral("AworkExpenses"), &aRecord.AworkExpenses},
        {QStringLiteral("AworkWorkerTalk"), &aRecord.AworkWorkerTalk},
        {QStringLiteral("AworkWorkerLeave"), &aRecord.AworkWorkerLeave},
        {QStringLiteral("AworkCardChangeLogNotComeDays"), &aRecord.AworkCardChangeLogNotComeDays},
        {QStringLiteral("AworkClientVisitorsAnalysisDayCount"), &aRecord.AworkClientVisitorsAnalysisDayCount},
        {QStringLiteral("AworkClientVisitorsAnalysisConsumeCount"),
         &aRecord.AworkClientVisitorsAnalysisConsumeCount},
    };
}

void LoadParameterRecord(dataset::TMemDataSet& aCds, dataset::TDataPacket aRows,
                         const std::vector<TParameterField>& aFields, bool aWithValue,
                         const QString& aListTitle, const QString& aErrorFile) {
    // The list starts with the timestamp and title line. More than one entry at the check below
    // therefore means at least one field failed. When none fail, no file is written and the
    // previous log stays.
    QStringList errors{DateTimeText(Clock().Now()) + aListTitle};
    aCds.SetData(std::move(aRows));
    TGetParameter reader(aCds);
    errors << LoadParameterFields(reader, aFields, aWithValue);
    if (errors.size() > 1) WriteErrorFile(aErrorFile, errors);
}

void LoadSystemParameters() {
    TSystemParametersRule rule;
    TMemoryCacheScope cache(rule);
    dataset::TMemDataSet& cds = rule.CdsDSSM()->cdsSystem;
    cds.Close();
    // Clears any earlier filter so that Locate searches every row.
    cds.SetFiltered(false);
    auto rows = rule.GetAll();
    // Raising here happens before any field is written, so the record keeps its earlier values.
    if (!rows) throw ENuvException(QStringLiteral("无法读取系统参数表 T_SYSTEM"));
    LoadParameterRecord(cds, std::move(*rows), SystemParameterFields(rule.Context().SystemParameters), true,
                        QStringLiteral(" 系统参数错误列表:"), QStringLiteral("SystemParameterError.Log"));
}

void LoadShopParameters(const QString& aShopID) {
    TWorkerQueueParameterRule rule;
    TMemoryCacheScope cache(rule);
    dataset::TMemDataSet& cds = rule.CdsDSSM()->cdsWorkerQueueParameter;
    cds.Close();
    auto rows = rule.GetByShopID(aShopID);
    if (!rows) throw ENuvException(QStringLiteral("无法读取店内参数表 T_WorkerQueueParameter"));
    // Shop errors list only the names (aWithValue is false); system errors also carry the value
    // text.
    LoadParameterRecord(cds, std::move(*rows), ShopParameterFields(rule.Context().ShopParameters), false,
                        QStringLiteral(" 店内参数错误列表:"), QStringLiteral("ShopParameterError.Log"));
}

std::optional<dataset::TDataPacket> TSystemParametersRule::GetAll() {
    return TDBHelperRule::Select(this, QStringLiteral("Select * From T_SYSTEM"));
}

std::optional<dataset::TDataPacket> TWorkerQueueParameterRule::GetByShopID(const QString& aShopID) {
    // An SQL comparison with = never matches null, so the shared rows with a null F_SHOPID need
    // their own query.
    if (aShopID.isEmpty()) {
        return TDBHelperRule::Select(
            this, QStringLiteral("Select * From T_WorkerQueueParameter where F_SHOPID is null"));
    }
    // The shop ID is bound rather than spliced into the text.
    return TDBHelperRule::Select(
        this, QStringLiteral("Select * From T_WorkerQueueParameter where F_ShopID = :F_SHOPID"),
        {QStringLiteral("F_SHOPID")}, {aShopID});
}

}  // namespace nuv
