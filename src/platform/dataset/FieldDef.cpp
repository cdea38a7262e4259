/*
 * Maps field types to and from the names used by the dump and the XML packet, and compares field
 * names case-insensitively.
 */
#include "platform/dataset/FieldDef.h"

#include <array>

namespace nuv::dataset {
namespace {
// Entries follow the enumerator order of TFieldType, because both lookups convert between a type
// and its position in this table.
constexpr std::array<const char*, 13> kTypeNames = {"string",   "smallint", "integer", "largeint", "boolean",
                                                    "float",    "currency", "decimal", "date",     "time",
                                                    "datetime", "blob",     "memo"};
}  // namespace

QString FieldTypeName(TFieldType aType) {
    // Indexes the table by the enumerator's value, so the name belongs to the table slot at that
    // position.
    return QString::fromLatin1(kTypeNames[static_cast<std::size_t>(aType)]);
}

// A linear scan over 13 names. The first case-insensitive match gives the type, and an unknown
// name gives std::nullopt.
std::optional<TFieldType> FieldTypeFromName(QStringView aName) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (aName.compare(QLatin1String(kTypeNames[i]), Qt::CaseInsensitive) == 0)
            return static_cast<TFieldType>(i);
    return std::nullopt;
}

bool IsTextType(TFieldType aType) {
    return aType == TFieldType::String || aType == TFieldType::Memo;
}

bool IsIntegerType(TFieldType aType) {
    return aType == TFieldType::SmallInt || aType == TFieldType::Integer || aType == TFieldType::LargeInt;
}

bool SameFieldName(QStringView a, QStringView b) {
    // Folding is per character: names of different lengths never match (the common case, checked first).
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

QString FieldNameKey(QStringView aName) {
    // Case folding, rather than lowering, produces the key that FindField looks up in the
    // dataset's name index.
    return aName.toString().toCaseFolded();
}

// Returns the first definition whose name matches; SetFieldDefs refuses duplicate names.
int IndexOfField(const TFieldDefs& aDefs, QStringView aName) {
    for (std::size_t i = 0; i < aDefs.size(); ++i)
        if (SameFieldName(aDefs[i].Name, aName)) return static_cast<int>(i);
    return -1;
}

}  // namespace nuv::dataset
