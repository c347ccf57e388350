// A session's replies about the site: the device tree, the organisation cells, the device
// states, and the recording search and play points.

#include "core/oletime.h"
#include "sim/recordings.h"
#include "sim/serverimpl.h"

namespace morvane::sim {

// ---- tree, cells, states ----------------------------------------------------------------

SimServerNode *Session::addressedServer(const tRemoteCtrl &rec) {
  // A null GUID addresses the root server, but an unknown one gives nullptr. The pointer leads
  // into the site, so callers hold siteMutex for as long as they use it.
  SimServerNode *s = m_srv.site.findServer(rec.fguid);
  if (!s && rec.fguid.isNull()) s = &m_srv.site.root;
  return s;
}

// The shared path of tree and cells: find the server and build the answer under siteMutex, then
// reply once it is released. An unknown server gets no reply, only a count and, if a note is
// given, a log line.
void Session::replyForServer(const tRemoteCtrl &rec, const char *unknownNote,
                             const std::function<Bytes(const SimServerNode &)> &answer) {
  Bytes data;
  {
    std::lock_guard lk(m_srv.siteMutex);
    const SimServerNode *s = addressedServer(rec);
    if (!s) {
      bump(m_srv.counters.ignored);
      if (unknownNote) m_srv.log(unknownNote);
      return;
    }
    data = answer(*s);
  }
  reply(rec, data);
}

void Session::handleTree(const tRemoteCtrl &rec) {
  bump(m_srv.counters.treeRequests);
  replyForServer(rec, "sim: tree request for an unknown server", [this](const SimServerNode &s) {
    // A server of type ndNatNvsnode answers with its children, any other with its own tree.
    return s.nodetype == ndNatNvsnode ? childrenData(m_srv.site, s, m_srv.boundPort.load())
                                      : treeData(s);
  });
}

void Session::handleCells(const tRemoteCtrl &rec) {
  bump(m_srv.counters.cellRequests);
  replyForServer(rec, nullptr, [](const SimServerNode &s) {
    return cellsData(s, s.nodetype == ndNatNvs && s.cellMode == 2);
  });
}

// The GUID may name an encoder, which gives one reply, or a server, which gives one for each
// encoder on it and the servers below. If it names neither, nothing is sent.
void Session::handleState(const tRemoteCtrl &rec) {
  bump(m_srv.counters.stateRequests);
  std::vector<Bytes> replies;
  {
    std::lock_guard lk(m_srv.siteMutex);
    // These pointers hold only under the lock, so the payloads are built inside it and just the
    // finished bytes are queued after.
    std::vector<const SimEncoder *> devs;
    if (SimEncoder *e = m_srv.site.findEncoder(rec.fguid)) {
      devs.push_back(e);
    } else if (const SimServerNode *s = addressedServer(rec)) {
      forEachServer(*s, [&](const SimServerNode &n) {
        for (const auto &e2 : n.encoders) devs.push_back(&e2);
      });
    }
    for (const SimEncoder *e : devs) {
      tRemoteCtrl r = replyTo(rec);
      // the reply is about the server that holds the device
      if (const SimServerNode *owner = m_srv.site.ownerOf(e->guid)) {
        r.fguid = owner->guid;
        r.fDevguid = owner->guid;
      }
      replies.push_back(commandPayload(r, stateReplyData(*e)));
    }
  }
  for (const auto &b : replies) queue(frameOf(b));
}

// ---- recordings -----------------------------------------------------------------------------

void Session::handleSearch(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  bump(m_srv.counters.searches);
  tPLAYNETQRY q{};
  if (!readRecord(p, n, szRemoteCtrl, q)) {
    bump(m_srv.counters.malformed);
    return;
  }
  Bytes data;
  tRemoteCtrl r = replyTo(rec);
  {
    std::lock_guard lk(m_srv.siteMutex);
    const SimEncoder *e = m_srv.site.findEncoder(rec.fguid);
    const int32_t ch = rec.fport;
    std::vector<RecordingFile> files;
    if (e && ch >= 0 && static_cast<size_t>(ch) < e->channels.size() &&
        e->records != RecordKind::None)
      files =
          recordingsFor(e->channels[static_cast<size_t>(ch)].cameraNumber, q.bt, q.et, nowOle(), 200,
                        e->fileMinutes);
    const bool device = e && e->records == RecordKind::Device;
    // fdevtype tells the client which entry layout follows, so it must agree with the choice made
    // in the loop below.
    r.fdevtype = device ? 1 : 0;
    appendU32(data, static_cast<uint32_t>(files.size()));
    for (const auto &f : files) {
      if (device)
        putRecord(data, deviceEntry(*e, ch, f));
      else
        putRecord(data, platformEntry(*e, ch, f, false));
    }
  }
  // the client keeps the payload minus its last byte: a terminating byte follows the entries
  data.push_back(0);
  queue(frameOf(commandPayload(r, data)));
}

// Looks up the recording the client names by device, port and begin time, and returns its entry
// with the last argument of platformEntry true, where the search passes false. If nothing matches,
// the request is counted as ignored and not answered.
void Session::handlePoints(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  bump(m_srv.counters.pointRequests);
  tJQPlayFileinfo entry{};
  if (!readRecord(p, n, szRemoteCtrl, entry)) {
    bump(m_srv.counters.malformed);
    return;
  }
  Bytes data;
  {
    std::lock_guard lk(m_srv.siteMutex);
    TGUID dev = entry.fJQFileFlag.fguid;
    const SimEncoder *e = m_srv.site.findEncoder(dev);
    // The device in the file entry comes first; the GUID of the command's record is used only if
    // that one is unknown.
    if (!e) e = m_srv.site.findEncoder(rec.fguid);
    const int32_t ch = entry.fJQFileFlag.fport;
    // A negative port needs no test of its own: cast to size_t, -1 becomes the largest value and
    // fails the comparison.
    if (!e || static_cast<size_t>(ch) >= e->channels.size()) {
      bump(m_srv.counters.ignored);
      return;
    }
    auto f = findRecording(e->channels[static_cast<size_t>(ch)].cameraNumber,
                           entry.fJQFileFlag.fbegintime, nowOle(), e->fileMinutes);
    if (!f) {
      bump(m_srv.counters.ignored);
      return;
    }
    putRecord(data, platformEntry(*e, ch, *f, true));
  }
  reply(rec, data);
}

}  // namespace morvane::sim
