#pragma once
// Item data roles of the device tree widgets (main window tree and its copies).

#include <Qt>

namespace morvane {

// The device-model node an item shows (tJqNodebase*, stored as quintptr).
inline constexpr int kNodeRole = Qt::UserRole + 1;
// The item's image index of the tree image list (1 folder, 2/3 camera on line, 4/5 off line).
inline constexpr int kImageRole = Qt::UserRole + 2;

}  // namespace morvane
