#include "util/NuvException.h"

#include <typeinfo>

namespace nuv {

QString ExceptionMessage(const std::exception& aError) {
    if (auto* e = dynamic_cast<const ENuvException*>(&aError)) return e->Message();
    return QString::fromUtf8(aError.what());
}

QString ExceptionClassName(const std::exception& aError) {
    if (auto* e = dynamic_cast<const ENuvException*>(&aError)) return QString::fromLatin1(e->ClassName());
    return QString::fromLatin1(typeid(aError).name());
}

}  // namespace nuv
