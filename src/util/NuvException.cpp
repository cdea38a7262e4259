#include "util/NuvException.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace nuv {

QString ExceptionMessage(const std::exception& aError) {
    if (auto* e = dynamic_cast<const ENuvException*>(&aError)) return e->Message();
    return QString::fromUtf8(aError.what());
}

QString ExceptionClassName(const std::exception& aError) {
    if (auto* e = dynamic_cast<const ENuvException*>(&aError)) return QString::fromLatin1(e->ClassName());
    // Readable names ("std::logic_error") instead of the mangled ones for the log file.
    const char* mangled = typeid(aError).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
    return QString::fromLatin1(status == 0 && readable ? readable.get() : mangled);
}

}  // namespace nuv
