#include "platform/db/DriverLibrary.h"

#include <dlfcn.h>

namespace nuv::db {

void* LoadedLibrary(const char* aFileName) {
    // RTLD_NOLOAD only takes another reference to a library already there; the handle is kept for the life
    // of the process, as the drivers keep theirs.
    return dlopen(aFileName, RTLD_NOW | RTLD_NOLOAD);
}

void* LoadedLibraryOf(const void* aAddress) {
    Dl_info info{};
    if (!dladdr(aAddress, &info) || !info.dli_fname) return nullptr;
    return LoadedLibrary(info.dli_fname);
}

void* LibrarySymbol(void* aLibrary, const char* aName) {
    return aLibrary ? dlsym(aLibrary, aName) : nullptr;
}

}  // namespace nuv::db
