#pragma once
// The main window's table of pages after the live page, in the order of the tool strip. A
// page whose window is not built yet is a placeholder showing its title. UI thread.

#include <memory>
#include <vector>

#include "widgets/mainpage.h"

namespace morvane {

std::vector<std::unique_ptr<MainPage>> makeWorkPages();

}  // namespace morvane
