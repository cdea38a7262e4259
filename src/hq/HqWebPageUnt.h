// The fleet page and a shop's page as the headquarters server serves them: HTML documents, one style
// sheet and their scripts, built into the program (no build step, nothing fetched from elsewhere; the
// charts are SVG drawn by the page's own script). Any thread.
#pragma once

#include <QByteArray>

namespace nuv::hq {

QByteArray FleetPageHtml();
QByteArray FleetPageCss();
QByteArray FleetPageJs();
// A shop's own page (shop?shop=ID) and its script; the charts both pages draw (plain SVG).
QByteArray ShopPageHtml();
QByteArray ShopPageJs();
QByteArray ChartsJs();

}  // namespace nuv::hq
