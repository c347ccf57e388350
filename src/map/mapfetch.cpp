/*
 * Fetches the map list and then three files per map, one request at a time. request sends over the
 * live link or has openLink make one; the receive thread checks the answer, stores its result and
 * posts a code, and onMessage, on the dispatcher, takes the next step through onList or
 * onPieceDone until finish. Both threads meet in Shared, whose gen number ties callbacks and
 * messages to one link, so those of a dropped link are ignored. m_ftime marks a running fetch and
 * must be zero once it has ended.
 */
#include "map/mapfetch.h"

#include <cstdio>
#include <mutex>

#include "core/codes.h"
#include "core/gbk.h"
#include "core/logsink.h"
#include "model/nodes.h"

namespace morvane {

// What the receive thread and the dispatcher thread share; guarded by `mutex`. Link callbacks
// hold it weakly, so a fetch that is gone is simply not told.
struct MapFetch::Shared {
  std::mutex mutex;
  MessageBus *bus = nullptr;
  MsgHandle handle = kNoHandle;
  uint64_t gen = 0;     // the current link; callbacks of older links are dropped
  bool accept = false;  // a request is outstanding
  std::shared_ptr<MapLink> link;
  tcmdFile frc{};
  uint8_t expect = 0;
  std::string partPath;
  std::FILE *file = nullptr;  // fh
  uint64_t written = 0;
  std::vector<std::string> list;  // raw names of the last list answer
  std::string bad;

  void post(uintptr_t code, uint64_t g) {
    bus->postMessage(handle, WM_CLIENTCMD, code, static_cast<intptr_t>(g));
  }
  void closeFile() {  // mutex held
    if (file) std::fclose(file);
    file = nullptr;
    written = 0;
  }
  // Clearing accept makes onData ignore whatever still arrives; the reason waits in bad because
  // the message carries only numbers.
  void refuse(const std::string &why, uint64_t g) {  // mutex held
    AddLogText("map fetch: " + why + ", fetch failed");
    closeFile();
    accept = false;
    bad = why;
    post(cmdMapBadAnswer, g);
  }

  void onConnected(uint64_t g) {
    std::lock_guard lock(mutex);
    if (g != gen || !accept || !link) return;
    closeFile();  // a re-sent request starts its file again
    link->send(&frc, sizeof frc);
  }
  void onStopped(uint64_t g) {
    std::lock_guard lock(mutex);
    // A drop with no request outstanding is not reported; the next request tests the link itself.
    if (g != gen || !accept) return;
    AddLogText("map fetch: the file link dropped");
    post(cmdMapLinkLost, g);
  }
  void onData(uint64_t g, const uint8_t *p, size_t n) {
    std::lock_guard lock(mutex);
    if (g != gen || !accept) return;
    FileAnswer a = parseFileAnswer(p, n);
    switch (a.kind) {
      case FileAnswer::Kind::Bad:
        refuse("answer dropped: " + a.error, g);
        return;
      case FileAnswer::Kind::NoData:
        accept = false;
        closeFile();
        post(cmdMapNoData, g);
        return;
      case FileAnswer::Kind::List:
        if (expect != DVM_Getfilelist) return refuse("a list that was not asked for", g);
        list = std::move(a.names);
        accept = false;
        post(DVM_Getfilelist, g);
        return;
      case FileAnswer::Kind::Piece:
        break;
    }
    if (a.rec.fsubtype != expect)
      return refuse("a piece of sub-code " + std::to_string(a.rec.fsubtype) + " that was not asked for", g);
    if (!file && !(file = std::fopen(partPath.c_str(), "wb")))
      return refuse("cannot write " + partPath, g);
    // Tested before writing, so the staging file never exceeds the limit; exactly 256 MiB passes.
    if (written + a.size > cnMapFileMaxBytes) return refuse("a file over 256 MiB", g);
    if (a.size && std::fwrite(a.data, 1, a.size, file) != a.size) return refuse("cannot write " + partPath, g);
    written += a.size;
    if (!a.last) return;
    // fclose flushes buffered bytes, so a full disk may show only here. The file must be closed
    // before the post, since the dispatcher may commit it at once.
    const bool ok = std::fclose(file) == 0;
    file = nullptr;
    written = 0;
    if (!ok) return refuse("cannot write " + partPath, g);
    accept = false;
    post(a.rec.fsubtype, g);
  }
};

bool fillPlatform(MapFetchConfig &cfg, const tDeviceMan &man) {
  const tNatNvsNodebase *n = man.getNatNvsbyId(0);
  if (!n) return false;
  cfg.clientGuid = man.fhost.localGuid;
  cfg.platformGuid = n->serverGuid();
  cfg.ip = fixedText(n->fNatLogin.sip);
  cfg.port = static_cast<int>(n->fNatLogin.port);
  return true;
}

MapFetch::MapFetch(MapFetchConfig cfg, MapFetchEvents events)
    : m_cfg(std::move(cfg)), m_ev(std::move(events)), m_folder(m_cfg.folder),
      m_s(std::make_shared<Shared>()) {
  m_target = std::make_unique<FunctionTarget>(
      [this](uint32_t msg, uintptr_t w, intptr_t l) { onMessage(msg, w, l); });
  m_handle = m_cfg.bus->registerTarget(m_target.get(), m_cfg.dispatcher);
  m_s->bus = m_cfg.bus;
  m_s->handle = m_handle;
}

MapFetch::~MapFetch() {
  // The order matters: the handle goes first so that messages stop starting new steps, then the
  // link, then the connector is joined, since destroying a joinable std::thread terminates the
  // program.
  m_cfg.bus->unregisterTarget(m_handle);
  dropLink();
  if (m_connector.joinable()) m_connector.join();
  std::lock_guard lock(m_s->mutex);
  m_s->closeFile();
}

int64_t MapFetch::now() const {
  if (m_cfg.nowMs) return m_cfg.nowMs();
  using namespace std::chrono;
  // The added 1 keeps a clock reading of zero from looking like no fetch in m_ftime.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

bool MapFetch::refresh() {
  // m_ftime is the time of the last request or retry, not of the start, so a fetch that keeps
  // advancing is not restarted. With the last request at 5000 ms, a refresh at 64999 is refused
  // and one at 65000 starts over.
  if (m_ftime != 0 && now() - m_ftime < cnFetchGuardSeconds * 1000) return false;
  if (m_ftime != 0) {
    AddLogText("map fetch: the previous fetch gave no answer for 60 s, started again");
    dropLink();
  }
  m_flidx = 0;
  m_folder.discardParts();
  if (m_ev.waitNote) m_ev.waitNote(true);
  request(DVM_Getfilelist);
  return true;
}

void MapFetch::request(uint8_t subtype) {
  m_ftime = now();
  const std::string name = subtype == DVM_Getfilelist ? std::string() : m_names[m_flidx].gbk;
  bool open = false;
  // before the request goes out: its first piece may arrive at once
  if (subtype != DVM_Getfilelist) m_folder.makePartDir();
  {
    // Request, expected sub-code and path change under one lock together with accept, so onData
    // never judges an answer by a half-changed set.
    std::lock_guard lock(m_s->mutex);
    m_s->frc = buildFileRequest(subtype, name, m_cfg.clientGuid, m_cfg.platformGuid, m_handle);
    m_s->expect = subtype;
    m_s->closeFile();
    m_s->partPath = subtype == DVM_Getfilelist ? std::string() : m_folder.partFile(m_flidx, subtype);
    m_s->accept = true;
    if (m_s->link && m_s->link->isActive())
      m_s->link->send(&m_s->frc, sizeof m_s->frc);
    else
      open = true;
  }
  if (open) openLink();
}

void MapFetch::openLink() {
  dropLink();
  if (m_connector.joinable()) m_connector.join();
  std::weak_ptr<Shared> weak = m_s;
  uint64_t g = 0;
  {
    std::lock_guard lock(m_s->mutex);
    g = ++m_s->gen;
  }
  MapLinkCallbacks cb;
  cb.connected = [weak, g] {
    if (auto s = weak.lock()) s->onConnected(g);
  };
  cb.data = [weak, g](const uint8_t *p, size_t n) {
    if (auto s = weak.lock()) s->onData(g, p, n);
  };
  cb.stopped = [weak, g] {
    if (auto s = weak.lock()) s->onStopped(g);
  };
  std::shared_ptr<MapLink> link =
      m_cfg.linkFactory ? m_cfg.linkFactory(m_cfg.ip, m_cfg.port, std::move(cb)) : nullptr;
  ++m_linksOpened;
  if (!link) {
    AddLogText("map fetch: no file link to " + m_cfg.ip);
    // Posted like any other loss, so that onMessage alone decides what follows.
    m_s->post(cmdMapLinkLost, g);
    return;
  }
  {
    // Stored before start is called, because onConnected sends nothing while link is null.
    std::lock_guard lock(m_s->mutex);
    m_s->link = link;
  }
  // the connect may take its whole time-out: never on the UI thread
  m_connector = std::thread([weak, link, g] {
    if (link->start()) return;
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      // A failed connect of an abandoned attempt must not disturb the link that replaced it.
      if (g == s->gen && s->accept) {
        AddLogText("map fetch: the file link did not connect");
        s->post(cmdMapLinkLost, g);
      }
    }
  });
}

void MapFetch::dropLink() {
  std::shared_ptr<MapLink> old;
  {
    std::lock_guard lock(m_s->mutex);
    old = std::move(m_s->link);
    ++m_s->gen;
    m_s->closeFile();
  }
  // Released outside the mutex: the link's callbacks lock it too, and a release that waited for
  // one would deadlock.
  if (old) old->release();
}

void MapFetch::finish(bool ok, const std::string &why) {
  // Cleared first, so running() is already false when ended is called and the handler may start a
  // new fetch.
  m_ftime = 0;
  m_flidx = 0;
  {
    std::lock_guard lock(m_s->mutex);
    m_s->accept = false;
  }
  dropLink();
  m_folder.discardParts();
  if (!ok) AddLogText("map fetch ended: " + why);
  if (m_ev.waitNote) m_ev.waitNote(false);
  if (m_ev.ended) m_ev.ended(ok, m_names, why);
}

void MapFetch::retry() {
  if (!running()) return;
  m_ftime = now();
  m_folder.discardParts();
  {
    std::lock_guard lock(m_s->mutex);
    m_s->accept = true;
  }
  openLink();  // sends the current request once connected
}

void MapFetch::cancel() {
  if (running()) finish(false, "cancelled");
}

void MapFetch::onMessage(uint32_t msg, uintptr_t code, intptr_t gen) {
  if (msg != WM_CLIENTCMD || !running()) return;
  std::string bad;
  uint8_t expect = 0;
  {
    std::lock_guard lock(m_s->mutex);
    if (static_cast<uint64_t>(gen) != m_s->gen) return;  // a link given up meanwhile
    bad = m_s->bad;
    expect = m_s->expect;
  }
  switch (code) {
    case DVM_Getfilelist:
      return onList();
    case DVM_Getfilemap:
    case DVM_Getfilemapobj:
    case DVM_Getfilemapdev:
      if (code == expect) onPieceDone(static_cast<uint8_t>(code));
      return;
    // dropLink raises gen, so a second loss report of the same link, say from onStopped and the
    // connector, is ignored and the operator is asked once.
    case cmdMapLinkLost:
      dropLink();  // the broken link goes before another is opened
      m_folder.discardParts();
      if (m_ev.askRetry)
        m_ev.askRetry();
      else
        cancel();
      return;
    case cmdMapNoData:
      if (m_ev.info) m_ev.info("服务器没有该数据，取数据失败。");
      return finish(false, "the server has no such data");
    case cmdMapBadAnswer:
      return finish(false, bad);
    default:
      return;
  }
}

void MapFetch::onList() {
  std::vector<std::string> raw;
  {
    std::lock_guard lock(m_s->mutex);
    raw = std::move(m_s->list);
  }
  if (m_listOnly) m_names.clear();
  // An empty answer leaves the names known before in place, except in list-only mode, and the
  // fetch goes on with them; a list whose names are all refused empties m_names and ends as no
  // maps.
  if (!raw.empty()) {
    std::vector<MapName> names;
    for (const std::string &r : raw) {
      std::string why;
      if (auto n = checkMapName(r, &why)) {
        names.push_back(std::move(*n));
      } else {
        AddLogText("map fetch: refused name \"" + printableName(r) + "\": " + why);
        if (m_ev.refused) m_ev.refused(r, why);
      }
    }
    m_names = std::move(names);
  }
  if (m_listOnly) {
    m_ftime = 0;
    dropLink();
    if (m_ev.waitNote) m_ev.waitNote(false);
    if (m_ev.listed) m_ev.listed(m_names);
    return;
  }
  if (m_names.empty()) return finish(false, "no maps");
  m_flidx = 0;
  request(DVM_Getfilemap);
}

void MapFetch::onPieceDone(uint8_t sub) {
  // The sub-codes run 0 picture, 1 chart, 2 bindings, so adding 1 asks for the next file of the
  // same map; only after 2 are the staged files committed, in one call.
  if (sub != DVM_Getfilemapdev) return request(static_cast<uint8_t>(sub + 1));
  MapFileSizes sizes;
  const MapName name = m_names[m_flidx];
  if (!m_folder.commit(m_flidx, name, &sizes)) return finish(false, "cannot write the files of " + name.utf8);
  if (m_ev.mapDone) m_ev.mapDone(name, sizes);
  if (m_flidx + 1 < static_cast<int>(m_names.size())) {
    ++m_flidx;
    return request(DVM_Getfilemap);
  }
  // Written after the last commit, so a fetch that fails earlier does not reach it.
  if (!m_folder.writeList(m_names)) return finish(false, "cannot write ls.txt");
  finish(true, {});
}

}  // namespace morvane
