// A session's TV-wall commands (44) and scene commands (176), and the wall's control
// commands. The wall state is changed under the site lock; the answers go out after it.

#include <sstream>

#include "core/gbk.h"
#include "sim/serverimpl.h"
#include "sim/wall.h"

namespace morvane::sim {
namespace {

// The wall a request addresses: by its routing server, else the site's first wall.
SimWall *wallFor(Site &site, const tRemoteCtrl &rec) {
  // The result points into site.walls, so the caller has to hold the site lock for as long as it
  // uses it. Both GUID fields are compared because a camera request uses fguid for the encoder,
  // leaving fDevguid to name the server.
  for (SimWall &w : site.walls)
    if (w.server == rec.fDevguid || w.server == rec.fguid) return &w;
  return site.walls.empty() ? nullptr : &site.walls.front();
}

// One message prepared under the site lock and sent after it is released, so it owns its data
// instead of pointing into the wall.
struct Outgoing {
  tRemoteCtrl rec{};
  Bytes data;
};

// Every logged-in command link gets `out`; the requester's copy carries its fcmdguid and
// fcmdid, the others zero.
void sendToAll(SimServer::Impl &srv, const std::vector<Outgoing> &out, uint64_t requester,
               const tRemoteCtrl *req) {
  if (srv.silent.load()) return;
  srv.forEachSession([&](const std::shared_ptr<Session> &s) {
    if (s->kind() != Session::Kind::Command || !s->loggedIn()) return;
    for (const Outgoing &o : out) {
      // Each session gets a fresh copy, so the ids stamped for the requester don't leak into the
      // copies of the others.
      tRemoteCtrl r = o.rec;
      if (req && s->id() == requester) {
        r.fcmdguid = req->fcmdguid;
        r.fcmdid = req->fcmdid;
      }
      s->sendPayload(commandPayload(r, o.data));
      bump(srv.counters.noticesSent);
    }
  });
}

// Call this after the recall has finished: every notice carries the same full wall state, which
// already includes all the changes.
std::vector<Outgoing> outputNotices(const SimWall &w, const std::vector<int> &changed) {
  std::vector<Outgoing> out;
  const Bytes state = wallStateData(w);
  for (int o : changed) out.push_back({wallOutputNotice(w, o), state});
  return out;
}

}  // namespace

// `n` counts the record as well as its data and must be at least sizeof(tRemoteCtrl), since dlen
// is an unsigned difference. A refused command is counted and logged but gets no answer.
void Session::handleWall(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  const uint8_t *data = p + sizeof(tRemoteCtrl);
  const size_t dlen = n - sizeof(tRemoteCtrl);
  std::vector<Outgoing> out;
  {
    std::lock_guard lk(m_srv.siteMutex);
    SimWall *w = wallFor(m_srv.site, rec);
    if (!w) {
      bump(m_srv.counters.ignored);
      m_srv.log("sim: wall command without a wall on the site");
      return;
    }
    // A plain query changes nothing, so only the requester is answered. wallAnswerRecord leaves
    // the command ids zero, and as sendToAll is not involved they are stamped here.
    if (rec.fsubtype == DVM_NatCodeInfo) {
      tRemoteCtrl r = wallAnswerRecord(*w, rec);
      r.fcmdguid = rec.fcmdguid;
      r.fcmdid = rec.fcmdid;
      queue(frameOf(commandPayload(r, wallStateData(*w))));
      return;
    }
    std::string why;
    if (!applyWallCommand(*w, m_srv.site, rec, data, dlen, &why)) {
      bump(m_srv.counters.malformed);
      m_srv.log("sim: wall " + std::to_string(rec.fsubtype) + " refused: " + why);
      return;
    }
    // Building the answer before the lock is released ensures that it shows this command's result
    // and not a later one's.
    out.push_back({wallAnswerRecord(*w, rec), wallStateData(*w)});
  }
  sendToAll(m_srv, out, id(), &rec);
}

// The two load commands answer the requester directly and return. The others fill `out` for all
// clients, and leaving it empty is how a case signals failure, except for recalls, which also set
// `found`.
void Session::handleTvScenes(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  const uint8_t *data = p + sizeof(tRemoteCtrl);
  const size_t dlen = n - sizeof(tRemoteCtrl);
  std::vector<Outgoing> out;
  {
    std::lock_guard lk(m_srv.siteMutex);
    SimWall *w = wallFor(m_srv.site, rec);
    if (!w) {
      bump(m_srv.counters.ignored);
      return;
    }
    tRemoteCtrl r = replyTo(rec);
    auto toRequester = [&](const Bytes &d) { queue(frameOf(commandPayload(r, d))); };
    bool found = false;
    switch (rec.fsubtype) {
      case DVM_TVSencesLoad:
        return toRequester(tvSceneListData(*w));
      case DVM_TVWALLSencesLoad:
        return toRequester(wallSceneListData(*w));
      case DVM_TVSencesSave: {
        auto s = saveTvScene(*w, data, dlen);
        if (!s) break;
        Bytes d;
        putRecord(d, tvSceneRecord(*s));
        tRemoteCtrl u = r;
        // A save is announced under the update sub-code, with the stored scene's record as data,
        // so that every client learns its id or slot.
        u.fsubtype = DVM_TVSencesUpdate;
        out.push_back({u, d});
        break;
      }
      case DVM_TVSencesDel:
        if (!deleteTvScene(*w, rec.fport)) break;
        out.push_back({r, {}});
        break;
      case DVM_TVWALLSencesSave: {
        auto s = saveWallScene(*w, data, dlen);
        if (!s) break;
        Bytes d;
        putRecord(d, *s);
        tRemoteCtrl u = r;
        u.fsubtype = DVM_TVWALLSencesUpdate;
        out.push_back({u, d});
        break;
      }
      case DVM_TVSencesDo:
        // The recall is an argument, so it completes before outputNotices reads the wall.
        out = outputNotices(*w, recallTvScene(*w, rec.fport, &found));
        break;
      case DVM_TVWALLSencesDo:
        out = outputNotices(*w, recallWallScene(*w, rec.fport, &found));
        break;
      default:
        bump(m_srv.counters.ignored);
        return;
    }
    // A recall that finds its scene but changes no camera also leaves `out` empty; `found` keeps
    // it from being counted as malformed.
    if (out.empty() && !found) {
      bump(m_srv.counters.malformed);
      m_srv.log("sim: scene command " + std::to_string(rec.fsubtype) + " not applied");
      return;
    }
  }
  // sendToAll sets the ids only on the requester's copy, so anything left in these fields would
  // reach all other clients.
  for (Outgoing &o : out) o.rec.fcmdguid = TGUID{}, o.rec.fcmdid = 0;
  sendToAll(m_srv, out, id(), &rec);
}

// Translates the words of a control command into the same request a client would send, so both go
// through the checks in applyWallCommand. It works on the site's first wall.
std::string wallControl(SimServer::Impl &srv, const std::vector<std::string> &w) {
  auto num = [](const std::string &s, long long &v) {
    char *end = nullptr;
    v = std::strtoll(s.c_str(), &end, 10);
    // The whole word must be a number: "12x" stops at the x and is rejected.
    return !s.empty() && end && *end == 0;
  };
  std::vector<Outgoing> out;
  std::string text;
  {
    std::lock_guard lk(srv.siteMutex);
    if (srv.site.walls.empty()) return "error: no wall on this site\n";
    SimWall &wall = srv.site.walls.front();
    if (w.size() == 1) return describeWall(wall);
    tRemoteCtrl req{};
    req.ftype = DVM_NatCode;
    long long a = 0, b = 0, c = 0;
    const std::string &sub = w[1];
    if (sub == "link" && w.size() == 5 && num(w[2], a) && num(w[4], c)) {
      // wall link OUTPUT ENC CH
      const SimEncoder *enc = nullptr;
      for (SimEncoder *e : srv.site.allEncoders())
        if (e->key == w[3]) enc = e;
      // The index travels in one byte, so it is limited before the cast; 300 would otherwise turn
      // into output 44.
      if (!enc || a < 0 || a > 255) return "error: no such encoder or output\n";
      req.fsubtype = DVM_NatCodeScreenLinkSur;
      req.fdevtype = static_cast<uint8_t>(a);
      req.fguid = enc->guid;
      req.fport = static_cast<int32_t>(c);
    } else if (sub == "clear" && w.size() == 3 && num(w[2], a) && a >= 0 && a <= 255) {
      req.fsubtype = DVM_NatCodeScreenLinkSurClear;
      req.fdevtype = static_cast<uint8_t>(a);
    } else if (sub == "clear" && w.size() == 3 && w[2] == "all") {
      req.fsubtype = DVM_NatCodeScreenLinkSurClearAll;
    } else if (sub == "layout" && w.size() == 4 && num(w[2], a) && num(w[3], b) && a >= 0 &&
               a <= 255 && b >= 0 && b <= 255) {
      req.fsubtype = DVM_NatCodeScreen;
      req.fdevtype = static_cast<uint8_t>(a);
      req.fdata = static_cast<uint8_t>(b);
    } else {
      return "error: usage: wall | wall link OUTPUT ENC CH | wall clear OUTPUT|all | "
             "wall layout ROWS COLS\n";
    }
    std::string why;
    // No payload is needed because none of the sub-codes built above reads one.
    if (!applyWallCommand(wall, srv.site, req, nullptr, 0, &why)) return "error: " + why + "\n";
    out.push_back({wallAnswerRecord(wall, req), wallStateData(wall)});
    text = "ok\n";
  }
  // With no requesting session, every client's copy keeps zero command ids.
  sendToAll(srv, out, 0, nullptr);
  return text;
}

}  // namespace morvane::sim
