// The fleet page as the headquarters server serves it: one HTML document, its style sheet and its
// script, built into the program (no build step, nothing fetched from elsewhere). Any thread.
#pragma once

#include <QByteArray>

namespace nuv::hq {

QByteArray FleetPageHtml();
QByteArray FleetPageCss();
QByteArray FleetPageJs();

}  // namespace nuv::hq
