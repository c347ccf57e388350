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
//   MORVANE_PLAY_OPEN=...    then the playback page is shown (it picks the cameras itself)
//   MORVANE_PAGE=NAME        once the tree has loaded, that page opens (live, playback, state,
//                            tvwall, map, log: the icon name of the page)
//   MORVANE_OPEN_PARAMS=ID   then the parameter dialog of that camera opens, as "远程设置"
//   MORVANE_MAP=refresh      then the map page opens and "刷新" runs; =NAME: it shows that map
//   MORVANE_MAP_POPUP=first|ID  once a map shows, the first camera symbol (or camera ID's) is
//                            clicked and its panel's "P" pressed
//   MORVANE_UI_PROBE=1       SIGUSR1 runs the timed grid changes of shell/uiprobe.h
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
  bool playOpen = false;
  std::string page;        // the page to open, by its icon name; empty: stay on the live page
  std::string openParams;  // lower-case camera ID
  std::string map;         // MORVANE_MAP
  std::string mapPopup;    // MORVANE_MAP_POPUP (lower case)
  bool probe = false;      // MORVANE_UI_PROBE=1
  // Something to do once the tree has loaded.
  bool afterLoad() const {
    return layout > 0 || stream >= 0 || !openIds.empty() || openFirst > 0 || quitAfterSeconds > 0 ||
           playOpen || !page.empty() || !openParams.empty() || !map.empty();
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
