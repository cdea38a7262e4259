#include "config/TransferRuleUnt.h"

namespace nuv {
bool TTransferRule::UpdateIP(const QString&, const QString&, const QString&, QString&) {
    return false;
}
QString TTransferRule::GetIP(const QString&, const QString&) {
    return {};
}
}  // namespace nuv
