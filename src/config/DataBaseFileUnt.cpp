#include "config/DataBaseFileUnt.h"

namespace nuv {
QString TDataBaseFile::Resolve(const QString&, bool) {
    return {};
}
}  // namespace nuv
