/*
 * Stores the view as numbered INI entries and rebuilds it from them with strict checks. Writer and
 * reader share the section name, the key function and the 64-entry cap, so a change to the entry
 * format has to be made in both.
 */
#include "live/logic/lastview.h"

#include <cstdio>

namespace morvane {

namespace {
constexpr int kMaxWindows = 64;

std::string key(int i) { return "w" + std::to_string(i); }
}  // namespace

bool writeLastView(IniFile &ini, const LastView &view) {
  // `&& ok` stands after each call, so a failed write is remembered but the remaining values are
  // still attempted.
  bool ok = ini.writeInteger(kLastViewSection, "layout", view.layout);
  ok = ini.writeInteger(kLastViewSection, "count", static_cast<int>(view.windows.size())) && ok;
  for (size_t i = 0; i < view.windows.size() && i < kMaxWindows; ++i) {
    const LastViewWindow &w = view.windows[i];
    // window,device GUID (32 digits),channel,stream type
    const std::string v = std::to_string(w.window) + "," + GUIDToString(w.device) + "," +
                          std::to_string(w.channel) + "," + std::to_string(w.channeltype);
    ok = ini.writeString(kLastViewSection, key(static_cast<int>(i)), v) && ok;
  }
  return ok;
}

LastView readLastView(const IniFile &ini) {
  LastView v;
  v.layout = ini.readInteger(kLastViewSection, "layout", 0);
  if (v.layout < 1 || v.layout > kMaxWindows) v.layout = 0;
  const int count = ini.readInteger(kLastViewSection, "count", 0);
  for (int i = 0; i < count && i < kMaxWindows; ++i) {
    const std::string s = ini.readString(kLastViewSection, key(i), "");
    LastViewWindow w;
    char guid[33] = {};
    int n = 0;
    // `%n` records how many characters were consumed. Comparing it with the length rejects
    // trailing text: an entry ending in `,3,1x` yields four fields but is skipped.
    if (std::sscanf(s.c_str(), "%d,%32[0-9a-fA-F],%d,%d%n", &w.window, guid, &w.channel,
                    &w.channeltype, &n) != 4 ||
        static_cast<size_t>(n) != s.size())
      continue;
    // The parsed numbers are range-checked here, so window 64 or stream type 2 drops that entry
    // alone.
    if (!selfStringToGUID(guid, w.device) || w.window < 0 || w.window >= kMaxWindows ||
        w.channel < 0 || (w.channeltype != 0 && w.channeltype != 1))
      continue;
    v.windows.push_back(w);
  }
  return v;
}

bool restoreViewEnabled(const IniFile &ini) {
  return ini.readInteger(kLastViewSection, "restore", 1) != 0;
}

bool setRestoreViewEnabled(IniFile &ini, bool on) {
  return ini.writeInteger(kLastViewSection, "restore", on ? 1 : 0);
}

}  // namespace morvane
