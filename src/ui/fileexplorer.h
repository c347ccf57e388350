#pragma once
// Shows a saved file to the operator in the desktop's file manager (selected in its folder);
// falls back to opening the folder. UI thread.

#include <string>

namespace morvane {

bool showInFolder(const std::string &file);

}  // namespace morvane
