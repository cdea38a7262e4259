// The shop's backlog in words for its staff: the checkouts waiting for upload and how long the oldest has
// waited, as the status bar and the headless status line show it. Any thread.
#pragma once

#include <QString>

#include <cstdint>

namespace nuv {

// The status bar's panel of the backlog (after the four panels of the window's first version).
inline constexpr int kBacklogPanel = 4;
// Panels of the status bar.
inline constexpr int kStatusPanels = 5;

// "1,234 笔结账单待上传,最早的已等 3 小时"; "结账单已全部上传" when none waits; "待上传结账单:无法统计"
// when aWaiting is negative (the count failed). aOldestSeconds below 0: the age is not known.
QString BacklogText(std::int32_t aWaiting, std::int32_t aOldestSeconds);
// An age in the largest whole unit that fits: "不到 1 分钟", "59 分钟", "47 小时", "3 天".
QString WaitedText(std::int32_t aSeconds);
// A whole number with its thousands grouped by commas, whatever the machine's locale: "1,234,567".
QString GroupedNumber(qint64 aValue);

}  // namespace nuv
