/*
 * Turns any std::exception into text for the log and the screen. The system's own exceptions give
 * their stored message and their declared class name; any other gives what() and its demangled
 * type name. Disk-full detection is a case-insensitive substring search over a fixed list of
 * phrases, and the screen text is built on it.
 */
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
    // __cxa_demangle returns a malloc'ed buffer, so std::free is the deleter; on a status other
    // than 0 or a null result, the mangled name is used as it is.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
    return QString::fromLatin1(status == 0 && readable ? readable.get() : mangled);
}

bool IsDiskFullMessage(const QString& aMessage) {
    static const char* const kWords[] = {
        "No space left on device",              // ENOSPC, files and PostgreSQL
        "database or disk is full",             // SQLite
        "could not extend file",                // PostgreSQL
        "Could not allocate space for object",  // SQL Server 1105
        "The transaction log for database",     // SQL Server 9002
        "Disk quota exceeded",                  // EDQUOT
    };
    // A phrase anywhere in the message counts, ignoring case; an empty message matches none and
    // gives false.
    for (const char* word : kWords)
        if (aMessage.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
    return false;
}

QString ErrorTextForScreen(const std::exception& aError) {
    const QString message = ExceptionMessage(aError);
    return IsDiskFullMessage(message) ? QStringLiteral("磁盘已满,无法写入:") + message : message;
}

}  // namespace nuv
