// Functions of the C client libraries that the Qt database drivers load (SQLite, libpq), for what QtSql does
// not offer: interrupting a statement, a progress handler, reading rows straight from a statement. A handle
// a driver made must only meet the library that made it, so nothing here is linked against them: functions
// are looked up in the libraries already loaded. Any thread.
#pragma once

#include <cstring>

namespace nuv::db {

inline constexpr char kSqliteLibrary[] = "libsqlite3.so.0";
inline constexpr char kPqLibrary[] = "libpq.so.5";

// The library of that file name when it is loaded (never loads it); nullptr otherwise.
void* LoadedLibrary(const char* aFileName);
// The loaded shared object that holds aAddress (a driver's code, which finds the client functions in the
// library it was linked against or holds them itself); nullptr when there is none.
void* LoadedLibraryOf(const void* aAddress);
// Symbol aName of aLibrary; nullptr when aLibrary is nullptr or lacks it.
void* LibrarySymbol(void* aLibrary, const char* aName);

// Function aName of aLibrary as a pointer of type F; nullptr when it cannot be found.
template <class F>
F LibraryFunction(void* aLibrary, const char* aName) {
    F found = nullptr;
    if (void* symbol = LibrarySymbol(aLibrary, aName)) std::memcpy(&found, &symbol, sizeof found);
    return found;
}

}  // namespace nuv::db
