#pragma once
// The operator's last view: the layout and each window's camera and stream type, written to
// "Client.ini" (section "LastView") at exit and opened again after the next login once the
// device tree is loaded, unless "启动时恢复上次画面" is off (key "restore", on by default).
//
// Threads: UI thread (the INI file is a plain value).

#include <string>
#include <vector>

#include "core/guid.h"
#include "core/ini.h"

namespace morvane {

inline constexpr const char *kLastViewSection = "LastView";
inline constexpr const char *kRestoreViewCaption = "启动时恢复上次画面";

struct LastViewWindow {
  int window = 0;
  TGUID device{};
  int channel = 0;
  int channeltype = 0;
  bool operator==(const LastViewWindow &) const = default;
};

struct LastView {
  int layout = 0;  // 0: none stored
  std::vector<LastViewWindow> windows;
};

// Writes `view` (replacing what was stored); false when the file cannot be written.
bool writeLastView(IniFile &ini, const LastView &view);
// What was stored; entries that do not parse are skipped.
LastView readLastView(const IniFile &ini);
bool restoreViewEnabled(const IniFile &ini);
// The client settings dialog's switch; false when the file cannot be written.
bool setRestoreViewEnabled(IniFile &ini, bool on);

}  // namespace morvane
