#pragma once
// The map fetch behind "刷新" (and `morvane-cli maps --out`): the list, then per map its picture,
// chart and bindings, strictly one request after another on the file link, the files written
// into the map folder, "ls.txt" and the end of the fetch.
//
// Steps: the receive thread only parses answers and writes piece bytes into the staging file;
// every step that decides anything (next request, name checks, commit, list, end, the retry
// question) runs on the dispatcher given at creation (the UI thread), through WM_CLIENTCMD
// messages the fetch posts to its own handle -- whatever handle an answer names.
//
// A drop is noticed at once (the link's stop report): the broken link is released before any
// other is opened, the staged file is discarded, and the operator's Retry opens a new link that
// sends the current request again from the start of its file.
//
// Threads: create, use and destroy on the dispatcher thread; events are called there too.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/guid.h"
#include "core/messages.h"
#include "map/mapfile.h"
#include "map/mapfolder.h"
#include "map/maplink.h"

namespace morvane {

inline constexpr uint64_t cnMapFileMaxBytes = 256ull << 20;
inline constexpr int cnFetchGuardSeconds = 60;
// WM_CLIENTCMD codes of the fetch beyond the answer codes 0-3 and the drop (4).
inline constexpr uintptr_t cmdMapLinkLost = 4;
inline constexpr uintptr_t cmdMapNoData = 255;
inline constexpr uintptr_t cmdMapBadAnswer = 256;

struct MapFetchConfig {
  std::string folder;  // the map folder (mapFolderOf the run directory)
  TGUID clientGuid{};
  TGUID platformGuid{};
  std::string ip;  // the first platform node
  int port = 0;
  MapLinkFactory linkFactory;
  std::shared_ptr<Dispatcher> dispatcher;
  MessageBus *bus = &MessageBus::instance();
  // Monotonic milliseconds; tests move time on.
  std::function<int64_t()> nowMs;
};

class tDeviceMan;
// Fills the client GUID and the first platform node (address, port, GUID) of `man`; false when
// the model has no platform node yet.
bool fillPlatform(MapFetchConfig &cfg, const tDeviceMan &man);

struct MapFetchEvents {
  // The wait note: shown with "正在获取数据，请等待....." when a fetch starts, closed when it ends.
  std::function<void(bool show)> waitNote;
  // A message box with OK ("服务器没有该数据，取数据失败。").
  std::function<void(const std::string &text)> info;
  // The link dropped during the fetch: ask "获取数据失败，请重新操作。" with Retry and Cancel,
  // then call retry() or cancel() (at once or later).
  std::function<void()> askRetry;
  // A name of the list failed the name rule and is skipped (raw GBK bytes, reason).
  std::function<void(const std::string &raw, const std::string &why)> refused;
  // With setListOnly: the list arrived (the names that pass the rule); the fetch has ended.
  std::function<void(const std::vector<MapName> &names)> listed;
  // Map `name`'s three files are in place.
  std::function<void(const MapName &name, const MapFileSizes &sizes)> mapDone;
  // The fetch ended: ok with every map fetched ("ls.txt" written; `names` is the new list), or
  // not (`why`: no data, a bad answer, cancelled).
  std::function<void(bool ok, const std::vector<MapName> &names, const std::string &why)> ended;
};

class MapFetch {
 public:
  MapFetch(MapFetchConfig cfg, MapFetchEvents events);
  ~MapFetch();  // releases the link; no event after it returns
  MapFetch(const MapFetch &) = delete;
  MapFetch &operator=(const MapFetch &) = delete;

  MsgHandle handle() const { return m_handle; }
  // The names known before a fetch (read from "ls.txt" at first show).
  void setNames(std::vector<MapName> names) { m_names = std::move(names); }
  const std::vector<MapName> &names() const { return m_names; }
  const MapFolder &folder() const { return m_folder; }

  // "刷新": false (nothing sent) while a fetch started less than 60 s ago is running.
  bool refresh();
  // Answers to askRetry.
  void retry();
  void cancel();
  bool running() const { return m_ftime != 0; }
  // The fetch ends after the list (morvane-cli maps --list); nothing is written.
  void setListOnly(bool on) { m_listOnly = on; }
  // How many links the fetch has opened (the first and one per Retry).
  int linksOpened() const { return m_linksOpened; }

  struct Shared;

 private:
  void onMessage(uint32_t msg, uintptr_t code, intptr_t gen);
  void request(uint8_t subtype);
  void openLink();
  void dropLink();
  void finish(bool ok, const std::string &why);
  void onList();
  void onPieceDone(uint8_t sub);
  int64_t now() const;

  MapFetchConfig m_cfg;
  MapFetchEvents m_ev;
  MapFolder m_folder;
  std::shared_ptr<Shared> m_s;
  std::unique_ptr<FunctionTarget> m_target;
  MsgHandle m_handle = kNoHandle;
  std::shared_ptr<MapLink> m_link;  // fio
  std::thread m_connector;
  std::vector<MapName> m_names;     // fls
  int m_flidx = 0;
  int64_t m_ftime = 0;  // ms of the running fetch's last request; 0: none
  int m_linksOpened = 0;
  bool m_listOnly = false;
};

}  // namespace morvane
