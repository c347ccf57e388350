#pragma once
// Switches for tests and benchmarks, read from the environment only (never from a file or the
// command line, so nothing of them is kept or shown):
//   MORVANE_AUTOLOGIN=1      log in without the dialog, with the saved "ClientLogin" values and
//                            the password of MORVANE_PASSWORD
//   MORVANE_LAYOUT=N         once the tree has loaded, the live grid gets N windows
//   MORVANE_STREAM=main|sub  then the stream type of the cameras opened next
//   MORVANE_OPEN=ID,ID,...   then these cameras open, in order (camera IDs: the device GUID as
//                            32 hex digits and the channel as six digits, as in devinfo.txt)
//   MORVANE_OPEN=all:N       or the first N cameras of the device tree, in tree order (each
//                            camera once, on-line ones only)
//   MORVANE_UI_STATS=N       a performance line every N seconds (ui/uistats.h)
//   MORVANE_QUIT_AFTER=N     the main window closes N seconds after the tree has loaded
//   MORVANE_PAGE=KEY         then the page with that key opens (live, playback, state, tvwall,
//                            map, log: PageInfo::icon), its right checked as for the strip
// UI thread.

#include <functional>
#include <string>
#include <vector>

namespace morvane {

class DevTree;
struct DevTreeItem;

struct UiHooks {
  bool autologin = false;
  std::string password;
  int layout = 0;                    // 0: leave the grid as it is
  int stream = -1;                   // -1: as the layout chose, 0 main, 1 sub
  std::vector<std::string> openIds;  // lower-case camera IDs
  int openFirst = 0;                 // all:N
  int statsSeconds = 0;
  int quitAfterSeconds = 0;
  std::string page;  // lower-case page key
  // Something to do once the tree has loaded.
  bool afterLoad() const {
    return layout > 0 || stream >= 0 || !openIds.empty() || openFirst > 0 || quitAfterSeconds > 0 ||
           !page.empty();
  }
};

using EnvLookup = std::function<const char *(const char *name)>;
// Reads the switches; values that are not understood are ignored and reported in `problems`.
UiHooks readUiHooks(const EnvLookup &env, std::vector<std::string> *problems = nullptr);

// The camera leaves the hooks name, in the order named (IDs) or in tree order (all:N); IDs
// without a camera in the tree are left out and reported in `missing`.
std::vector<DevTreeItem *> hookCameras(const DevTree &tree, const UiHooks &hooks,
                                       std::vector<std::string> *missing = nullptr);

}  // namespace morvane
