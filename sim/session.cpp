#include <algorithm>
#include <cmath>

#include "core/gbk.h"
#include "core/logsink.h"
#include "core/oletime.h"
#include "sim/recordings.h"
#include "sim/serverimpl.h"

namespace morvane::sim {

namespace {

// A client sends at most a few KiB per frame; larger heads are discarded by the extractor.
constexpr size_t kRecvBuf = 64 * 1024;
// Media backlog beyond which a stream stops producing (the client is not reading).
constexpr size_t kMediaBacklog = 768 * 1024;
constexpr double kFrameOle = 1.0 / (cnRecordFps * 86400.0);
constexpr size_t kAudioSamples = 320;  // 40 ms at 8 kHz
constexpr uint64_t kMaxFramesPerTick = 8;

const char *kindName(Session::Kind k) {
  switch (k) {
    case Session::Kind::PreLogin: return "prelogin";
    case Session::Kind::Command: return "cmd";
    case Session::Kind::Live: return "live";
    case Session::Kind::Play: return "play";
    default: return "new";
  }
}

}  // namespace

SharedBytes frameOf(const Bytes &payload) {
  auto out = std::make_shared<Bytes>(payload.size() + szDbNatHead);
  builddataP(payload.data(), payload.size(), out->data());
  return out;
}

Session::Session(SimServer::Impl &srv, tcp::socket sock, uint64_t id)
    : m_srv(srv),
      m_sock(std::move(sock)),
      m_strand(asio::make_strand(m_sock.get_executor())),
      m_timer(m_strand),
      m_id(id),
      m_ex(kRecvBuf) {
  asio::error_code ec;
  auto ep = m_sock.remote_endpoint(ec);
  if (!ec) m_peer = ep.address().to_string();
  m_sock.set_option(tcp::no_delay(true), ec);
}

Session::~Session() {
  if (m_stream.active) m_srv.counters.activeStreams.fetch_sub(1, std::memory_order_relaxed);
}

void Session::start() {
  asio::post(m_strand, [self = shared_from_this()] { self->doRead(); });
}

TGUID Session::clientGuid() const {
  std::lock_guard lk(m_guidMutex);
  return m_clientGuid;
}

void Session::close() {
  asio::post(m_strand, [self = shared_from_this()] { self->closeNow(); });
}

void Session::closeNow() {
  if (m_closed) return;
  m_closed = true;
  asio::error_code ec;
  m_timer.cancel();
  m_sock.shutdown(tcp::socket::shutdown_both, ec);
  m_sock.close(ec);
  m_out.clear();
  m_outBytes = 0;
  if (m_stream.active) {
    m_stream.active = false;
    m_srv.counters.activeStreams.fetch_sub(1, std::memory_order_relaxed);
  }
  m_srv.removeSession(m_id);
}

void Session::sendPayload(Bytes payload) {
  auto framed = frameOf(payload);
  asio::post(m_strand, [self = shared_from_this(), framed] { self->queue(framed); });
}

void Session::sendRaw(SharedBytes bytes) {
  asio::post(m_strand, [self = shared_from_this(), bytes] { self->queue(bytes); });
}

// ---- reading ------------------------------------------------------------------------------

void Session::doRead() {
  if (m_closed) return;
  m_sock.async_read_some(
      asio::buffer(m_ex.recvPtr(), m_ex.nextRecvSize()),
      asio::bind_executor(m_strand, [self = shared_from_this()](asio::error_code ec, size_t n) {
        if (ec || n == 0) {
          self->closeNow();
          return;
        }
        bump(self->m_srv.counters.bytesReceived, n);
        self->m_ex.commit(n, [&](const uint8_t *p, size_t len) {
          if (self->m_closed) return false;
          try {
            self->onFrame(p, len);
          } catch (const std::exception &e) {
            self->m_srv.log(std::string("sim: frame handling failed: ") + e.what());
          }
          return !self->m_closed;
        });
        self->doRead();
      }));
}

void Session::onFrame(const uint8_t *p, size_t n) {
  bump(m_srv.counters.framesReceived);
  const Kind k = kind();
  if (k == Kind::Live || k == Kind::Play) {
    onControl(p, n);
    return;
  }
  tRemoteCtrl rec{};
  if (!readRecord(p, n, 0, rec)) {
    ReceivedFrame f;
    f.connection = m_id;
    f.command = false;
    f.ftype = n ? p[0] : 0;
    f.length = n;
    m_srv.record(f, "short");
    bump(m_srv.counters.malformed);
    return;
  }
  ReceivedFrame f;
  f.connection = m_id;
  f.ftype = rec.ftype;
  f.fsubtype = rec.fsubtype;
  f.fdevtype = rec.fdevtype;
  f.fdata = rec.fdata;
  f.fport = rec.fport;
  f.length = n;
  m_srv.record(f, kindName(k));
  onCommand(rec, p, n);
}

bool Session::authorised(const tRemoteCtrl &rec) {
  if (!m_srv.cfg.requireLogin || loggedIn() || m_srv.peerLoggedIn(m_peer)) return true;
  bump(m_srv.counters.refusedUnauthenticated);
  m_srv.log("sim: command " + std::to_string(rec.ftype) + " from " + m_peer +
            " refused: no login from that address");
  return false;
}

void Session::reply(const tRemoteCtrl &req, const Bytes &data) {
  queue(frameOf(commandPayload(replyTo(req), data)));
}

void Session::refuse(const tRemoteCtrl &req, uint8_t fdata) {
  tRemoteCtrl r = replyTo(req);
  r.ftype = DVM_Failed;
  r.fdata = fdata;
  queue(frameOf(commandPayload(r)));
}

void Session::onCommand(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  if (m_srv.silent.load()) return;  // read and counted, never answered
  switch (rec.ftype) {
    case DVM_Weblogin:
      handlePreLogin(rec, p, n);
      return;
    case DVM_login:
      handleLogin(rec, p, n);
      return;
    default:
      break;
  }
  if (!authorised(rec)) {
    if (rec.ftype == DVM_VedioOut || rec.ftype == DVM_PlayHis) {
      closeNow();
    } else {
      refuse(rec, 0);
    }
    return;
  }
  if (kind() == Kind::Unknown && rec.ftype != DVM_VedioOut && rec.ftype != DVM_PlayHis)
    m_kind = Kind::Command;
  switch (rec.ftype) {
    case DVM_DVLoadNvs: handleTree(rec); break;
    case DVM_DVLoadNvsCell: handleCells(rec); break;
    case DVM_RemoteRequestState: handleState(rec); break;
    case DVM_PlayQry: handleSearch(rec, p, n); break;
    case DVM_Playpoint: handlePoints(rec, p, n); break;
    case DVM_RemoteCtrl: handleRemoteCtrl(rec); break;
    case DVM_Ptz:
    case DVM_PtzStop: handlePtz(rec, p, n); break;
    case DVM_GetImageParam:
    case DVM_SetImageParam: handleImage(rec, p, n); break;
    case DVM_VedioOut: handleLive(rec); break;
    case DVM_PlayHis: handlePlay(p, n); break;
    default:
      bump(m_srv.counters.ignored);
      break;
  }
}

// ---- logins ---------------------------------------------------------------------------------

namespace {

bool credentialsOk(const Site &site, const PreLoginRequest &r) {
  const SimUser *u = site.findUser(gbkToUtf8(r.user));
  return u && u->password == gbkToUtf8(r.password);
}

}  // namespace

void Session::handlePreLogin(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  m_kind = Kind::PreLogin;
  bump(m_srv.counters.preLogins);
  auto fields = readLoginFields(p, n);
  Bytes data;
  {
    std::lock_guard lk(m_srv.siteMutex);
    const SimUser *user = nullptr;
    if (fields && credentialsOk(m_srv.site, *fields))
      user = m_srv.site.findUser(gbkToUtf8(fields->user));
    if (!user) {
      bump(m_srv.counters.preLoginRefused);
      if (!fields) bump(m_srv.counters.malformed);
      m_srv.log("sim: pre-login refused");
      tRemoteCtrl r = replyTo(rec);
      r.ftype = DVM_Failed;
      queue(frameOf(commandPayload(r)));
      m_closeAfterWrite = true;
      return;
    }
    putRecord(data, makeNvsInfo(m_srv.site, m_srv.site.root, m_srv.boundPort.load()));
    char rights[256] = {};
    setFixedText(rights, user->rights);
    appendBytes(data, rights, sizeof rights);
  }
  m_srv.markLoggedIn(m_peer);
  reply(rec, data);
}

void Session::handleLogin(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  m_kind = Kind::Command;
  auto fields = readLoginFields(p, n);
  Bytes data;
  {
    std::lock_guard lk(m_srv.siteMutex);
    if (!fields || !credentialsOk(m_srv.site, *fields)) {
      bump(m_srv.counters.loginRefused);
      if (!fields) bump(m_srv.counters.malformed);
      m_srv.log("sim: login refused");
      refuse(rec, DVM_FailedLogin);
      return;
    }
    const SimServerNode *server = m_srv.site.findServer(rec.fguid);
    if (!server) server = &m_srv.site.root;
    putRecord(data, makeNvsInfo(m_srv.site, *server, m_srv.boundPort.load()));
  }
  bump(m_srv.counters.logins);
  {
    std::lock_guard lk(m_guidMutex);
    m_clientGuid = rec.fcmdguid;
  }
  m_loggedIn = true;
  m_srv.markLoggedIn(m_peer);
  reply(rec, data);
}

// ---- tree, cells, states ----------------------------------------------------------------

SimServerNode *Session::addressedServer(const tRemoteCtrl &rec) {
  SimServerNode *s = m_srv.site.findServer(rec.fguid);
  if (!s && rec.fguid.isNull()) s = &m_srv.site.root;
  return s;
}

void Session::handleTree(const tRemoteCtrl &rec) {
  bump(m_srv.counters.treeRequests);
  Bytes data;
  {
    std::lock_guard lk(m_srv.siteMutex);
    SimServerNode *s = addressedServer(rec);
    if (!s) {
      bump(m_srv.counters.ignored);
      m_srv.log("sim: tree request for an unknown server");
      return;
    }
    data = s->nodetype == ndNatNvsnode ? childrenData(m_srv.site, *s, m_srv.boundPort.load())
                                       : treeData(*s);
  }
  reply(rec, data);
}

void Session::handleCells(const tRemoteCtrl &rec) {
  bump(m_srv.counters.cellRequests);
  Bytes data;
  {
    std::lock_guard lk(m_srv.siteMutex);
    SimServerNode *s = addressedServer(rec);
    if (!s) {
      bump(m_srv.counters.ignored);
      return;
    }
    data = cellsData(*s, s->nodetype == ndNatNvs && s->cellMode == 2);
  }
  reply(rec, data);
}

void Session::handleState(const tRemoteCtrl &rec) {
  bump(m_srv.counters.stateRequests);
  std::vector<Bytes> replies;
  {
    std::lock_guard lk(m_srv.siteMutex);
    std::vector<const SimEncoder *> devs;
    if (SimEncoder *e = m_srv.site.findEncoder(rec.fguid)) {
      devs.push_back(e);
    } else {
      SimServerNode *s = m_srv.site.findServer(rec.fguid);
      if (!s && rec.fguid.isNull()) s = &m_srv.site.root;
      if (s) {
        std::function<void(const SimServerNode &)> walk = [&](const SimServerNode &n) {
          for (const auto &e2 : n.encoders) devs.push_back(&e2);
          for (const auto &c : n.children) walk(c);
        };
        walk(*s);
      }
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
      files = recordingsFor(e->channels[static_cast<size_t>(ch)].cameraNumber, q.bt, q.et, nowOle());
    const bool device = e && e->records == RecordKind::Device;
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
    if (!e) e = m_srv.site.findEncoder(rec.fguid);
    const int32_t ch = entry.fJQFileFlag.fport;
    if (!e || static_cast<size_t>(ch) >= e->channels.size()) {
      bump(m_srv.counters.ignored);
      return;
    }
    auto f = findRecording(e->channels[static_cast<size_t>(ch)].cameraNumber,
                           entry.fJQFileFlag.fbegintime, nowOle());
    if (!f) {
      bump(m_srv.counters.ignored);
      return;
    }
    putRecord(data, platformEntry(*e, ch, *f, true));
  }
  reply(rec, data);
}

// ---- controls --------------------------------------------------------------------------------

void Session::handleRemoteCtrl(const tRemoteCtrl &rec) {
  bump(m_srv.counters.remoteCtrl);
  std::optional<Bytes> notice;
  {
    std::lock_guard lk(m_srv.siteMutex);
    const uint8_t sub = rec.fsubtype;
    if (SimEncoder *e = m_srv.site.findEncoder(rec.fguid)) {
      if (rec.fport < 0 || static_cast<size_t>(rec.fport) >= e->channels.size()) return;
      SimChannel &c = e->channels[static_cast<size_t>(rec.fport)];
      uint8_t value = 0;
      switch (sub) {
        case DVM_RemoteCap: c.capture = value = DevRDNormal; break;
        case DVM_RemoteCapstop: c.capture = value = DevRDNone; break;
        case DVM_RemoteMotion: c.motion = value = 1; break;
        case DVM_RemoteMotionstop: c.motion = value = 0; break;
        case DVM_RemoteBlind: c.blind = value = 1; break;
        case DVM_RemoteBlindstop: c.blind = value = 0; break;
        case DVM_RemoteLost: value = 1; break;
        case DVM_RemoteLoststop: value = 0; break;
        default: bump(m_srv.counters.ignored); return;
      }
      const SimServerNode *owner = m_srv.site.ownerOf(e->guid);
      tRemoteCtrl r = noticeRecord(DVM_RemoteInfo, sub, owner ? owner->guid : TGUID{}, e->guid,
                                   rec.fport);
      r.fdata = value;
      notice = commandPayload(r);
    } else if (SimAlarmHost *h = m_srv.site.findHost(rec.fguid)) {
      const SimServerNode *owner = m_srv.site.ownerOf(h->guid);
      const TGUID sg = owner ? owner->guid : TGUID{};
      if (sub == DVM_RemotesensorAlarmEnable || sub == DVM_RemotesensorAlarmDisEnable) {
        if (rec.fport < 0 || static_cast<size_t>(rec.fport) >= h->inputs.size()) return;
        h->inputs[static_cast<size_t>(rec.fport)].state = sub;
        tRemoteCtrl r = noticeRecord(DVM_RemoteInfo, sub, sg, h->guid, rec.fport);
        r.fdevtype = 3;
        r.fdata = sub == DVM_RemotesensorAlarmEnable ? 1 : 0;
        notice = commandPayload(r);
      } else if (sub == DVM_RemotesensorOutEnable || sub == DVM_RemotesensorOutDisEnable) {
        if (rec.fport < 0 || static_cast<size_t>(rec.fport) >= h->outputs.size()) return;
        h->outputs[static_cast<size_t>(rec.fport)].state = sub;
        tRemoteCtrl r = noticeRecord(DVM_RemoteInfo, sub, sg, h->guid, rec.fport);
        r.fdevtype = 4;
        notice = commandPayload(r);
      } else {
        bump(m_srv.counters.ignored);
        return;
      }
    } else {
      bump(m_srv.counters.ignored);
      return;
    }
  }
  if (notice) m_srv.broadcastNotice(*notice);
}

void Session::handlePtz(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  bump(m_srv.counters.ptzCommands);
  std::optional<Bytes> presets;
  {
    std::lock_guard lk(m_srv.siteMutex);
    SimEncoder *e = m_srv.site.findEncoder(rec.fguid);
    if (!e || rec.fport < 0 || static_cast<size_t>(rec.fport) >= e->channels.size()) {
      bump(m_srv.counters.ignored);
      return;
    }
    SimChannel &c = e->channels[static_cast<size_t>(rec.fport)];
    if (rec.ftype == DVM_PtzStop) {
      c.ptzLastCommand = -1;
      return;
    }
    c.ptzLastCommand = rec.fsubtype;
    switch (rec.fsubtype) {
      case 15: {  // set preset: the text "index,name" or a bare name
        const size_t len = std::min<size_t>({rec.fdata, n - szRemoteCtrl, 255});
        std::string text = gbkToUtf8(
            fixedText(reinterpret_cast<const char *>(p + szRemoteCtrl), len));
        int32_t index = 0;
        std::string name = text;
        const size_t comma = text.find(',');
        if (comma != std::string::npos) {
          bool digits = comma > 0 && comma < 10;
          for (size_t i = 0; i < comma && digits; ++i) digits = std::isdigit(static_cast<unsigned char>(text[i]));
          if (digits) {
            index = std::stoi(text.substr(0, comma));
            name = text.substr(comma + 1);
          }
        }
        if (index <= 0) {
          index = 1;
          for (const auto &pr : c.presets) index = std::max(index, pr.index + 1);
        }
        auto it = std::find_if(c.presets.begin(), c.presets.end(),
                               [&](const SimPreset &pr) { return pr.index == index; });
        if (it != c.presets.end()) it->name = name;
        else c.presets.push_back({index, name});
        break;
      }
      case 16: c.ptzPosition = rec.fdata; break;
      case 17:
        std::erase_if(c.presets, [&](const SimPreset &pr) { return pr.index == rec.fdata; });
        break;
      case DVM_PtzPresets: presets = presetsData(c.presets); break;
      default: break;
    }
  }
  if (presets) reply(rec, *presets);
}

void Session::handleImage(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  bump(m_srv.counters.imageRequests);
  Bytes data;
  {
    std::lock_guard lk(m_srv.siteMutex);
    SimEncoder *e = m_srv.site.findEncoder(rec.fguid);
    if (!e) {
      bump(m_srv.counters.ignored);
      return;
    }
    size_t ch = rec.fport >= 0 ? static_cast<size_t>(rec.fport) : 0;
    if (ch >= e->channels.size()) ch = 0;
    SimChannel &c = e->channels[ch];
    if (rec.ftype == DVM_SetImageParam) {
      const size_t have = n - szRemoteCtrl;
      if (have >= 12) {
        std::copy(p + szRemoteCtrl, p + szRemoteCtrl + 12, c.image.begin());
      } else if (have >= 4) {  // the four current values only
        std::copy(p + szRemoteCtrl, p + szRemoteCtrl + 4, c.image.begin() + 8);
      } else {
        bump(m_srv.counters.malformed);
        return;
      }
    }
    appendBytes(data, c.image.data(), c.image.size());
  }
  reply(rec, data);
}

// ---- streams --------------------------------------------------------------------------------

void Session::handleLive(const tRemoteCtrl &rec) {
  bump(m_srv.counters.liveRequests);
  m_kind = Kind::Live;
  {
    std::lock_guard lk(m_srv.siteMutex);
    const SimEncoder *e = m_srv.site.findEncoder(rec.fguid);
    if (!e || rec.fport < 0 || static_cast<size_t>(rec.fport) >= e->channels.size()) {
      m_srv.log("sim: live request for an unknown camera");
      bump(m_srv.counters.ignored);
      closeNow();
      return;
    }
    const SimChannel &c = e->channels[static_cast<size_t>(rec.fport)];
    if (!e->state || c.lost) {
      // an offline device or a lost channel has no picture: the link stays silent
      m_srv.log("sim: live request for a camera without video");
      return;
    }
    resetStream();
    m_stream.camera = c.cameraNumber;
    m_stream.dhav = e->devtype == dtDH;
  }
  m_stream.live = true;
  m_stream.sub = rec.fdata == 1;
  startStream();
}

void Session::handlePlay(const uint8_t *p, size_t n) {
  m_kind = Kind::Play;
  auto req = readPlayRequest(p, n);
  if (!req) {
    bump(m_srv.counters.malformed);
    m_srv.log("sim: recorded-stream request shorter than 1356 bytes");
    closeNow();
    return;
  }
  bump(req->hasEnd ? m_srv.counters.playRequests : m_srv.counters.downloadRequests);
  bool hasRecords = false;
  bool dhav = false;
  int camera = 1;
  {
    std::lock_guard lk(m_srv.siteMutex);
    const SimEncoder *e = m_srv.site.findEncoder(req->rec.fguid);
    if (!e) e = m_srv.site.findEncoder(req->file.fJQFileFlag.fguid);
    int32_t ch = req->rec.fport;
    if (e && (ch < 0 || static_cast<size_t>(ch) >= e->channels.size()))
      ch = req->file.fJQFileFlag.fport;
    if (e && ch >= 0 && static_cast<size_t>(ch) < e->channels.size()) {
      hasRecords = e->records != RecordKind::None;
      camera = e->channels[static_cast<size_t>(ch)].cameraNumber;
      dhav = e->devtype == dtDH;
    }
  }
  resetStream();
  m_stream.live = false;
  m_stream.sub = req->rec.fdata == 1;
  m_stream.camera = camera;
  m_stream.dhav = dhav;
  m_stream.download = !req->hasEnd;
  double begin = req->file.fJQFileFlag.fbegintime, end = req->file.fJQFileFlag.fendtime;
  if (!std::isfinite(begin) || !std::isfinite(end) || end <= begin || end - begin > 1.0) {
    // an entry that names no sensible file: one hour from its begin
    if (!std::isfinite(begin)) begin = nowOle();
    end = begin + cnOleHour;
  }
  double start = std::isfinite(req->start) ? std::clamp(req->start, begin, end) : begin;
  double stopAt = end;
  if (req->hasEnd && std::isfinite(req->end) && req->end > 0 && req->end < end) stopAt = req->end;
  m_stream.begin = begin;
  m_stream.position = start;
  m_stream.endPos = stopAt;
  if (!hasRecords || start >= stopAt) {
    sendEof();
    return;
  }
  startStream();
}

void Session::resetStream() {
  if (m_stream.active) m_srv.counters.activeStreams.fetch_sub(1, std::memory_order_relaxed);
  m_timer.cancel();
  m_stream = Stream{};
}

void Session::startStream() {
  if (!m_stream.active) {
    m_stream.active = true;
    bump(m_srv.counters.activeStreams);
  }
  m_stream.toneHz = 400.0 + 50.0 * (m_stream.camera % 8);
  m_stream.frameIdx = 0;
  rebaseClock();
  tick();
}

void Session::rebaseClock() {
  m_stream.clockStart = std::chrono::steady_clock::now();
  m_stream.framesSinceClock = 0;
}

void Session::armTick() {
  if (m_closed || !m_stream.active || m_stream.ended) return;
  const double speed = std::max(m_stream.speed, 0.0625);
  auto period = std::chrono::microseconds(static_cast<int64_t>(40000.0 / speed));
  period = std::clamp(period, std::chrono::microseconds(5000), std::chrono::microseconds(160000));
  if (!m_stream.clip) period = std::chrono::microseconds(20000);
  m_timer.expires_after(period);
  m_timer.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (!ec) self->tick();
  });
}

void Session::tick() {
  if (m_closed || !m_stream.active || m_stream.ended) return;
  if (!m_stream.clip) {
    m_stream.clip = m_srv.clips->tryGet(m_stream.camera, m_stream.sub);
    if (m_stream.clip) rebaseClock();
  }
  if (!m_stream.clip || m_stream.paused || m_srv.silent.load()) {
    rebaseClock();
    armTick();
    return;
  }
  if (m_outBytes > kMediaBacklog) {
    // the client does not read: produce nothing now; a live stream resumes at a key frame
    rebaseClock();
    if (m_stream.live) m_stream.waitKey = true;
    armTick();
    return;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                       m_stream.clockStart).count();
  const uint64_t due = static_cast<uint64_t>(elapsed * cnRecordFps * m_stream.speed) + 1;
  uint64_t k = 0;
  while (m_stream.framesSinceClock < due && k < kMaxFramesPerTick && !m_stream.ended) {
    if (!sendVideoFrame()) break;
    ++m_stream.framesSinceClock;
    ++k;
  }
  if (m_stream.framesSinceClock < due && k == kMaxFramesPerTick) rebaseClock();  // fell behind
  armTick();
}

bool Session::sendVideoFrame() {
  const Clip &clip = *m_stream.clip;
  if (clip.frames.empty()) return false;
  if (m_stream.frameIdx >= clip.frames.size()) m_stream.frameIdx = 0;
  if (m_stream.waitKey) {
    while (m_stream.frameIdx < clip.frames.size() &&
           clip.frames[m_stream.frameIdx].ftype != ftIFrame)
      ++m_stream.frameIdx;
    if (m_stream.frameIdx >= clip.frames.size()) m_stream.frameIdx = 0;
    m_stream.waitKey = false;
  }
  if (!m_stream.live && m_stream.position >= m_stream.endPos) {
    sendEof();
    return false;
  }
  const VideoFrame &vf = clip.frames[m_stream.frameIdx++];
  const double now = m_stream.live ? nowOle() : m_stream.position;
  const double t = m_stream.live ? now : (m_srv.cfg.recordedFrameTimes ? m_stream.position : 0.0);
  bump(m_srv.counters.videoFramesSent);  // counted before the peer can see it
  queueMedia(vf.data.data(), vf.data.size(), vf.ftype, t, now);
  if (m_srv.cfg.audio) {
    const Bytes tone = alawTone(m_stream.toneHz, kAudioSamples, m_stream.audioPhase);
    m_stream.audioPhase += kAudioSamples;
    bump(m_srv.counters.audioFramesSent);
    queueMedia(tone.data(), tone.size(), ftAudio, t, now);
  }
  if (!m_stream.live) m_stream.position += kFrameOle;
  return true;
}

void Session::queueMedia(const uint8_t *data, size_t n, uint8_t ftype, double t, double mediaTime) {
  if (m_stream.dhav) {
    // the frame type still says what the chunk holds; the container carries the stamps
    m_dhavChunk.clear();
    if (ftype == ftAudio) {
      appendDhavAlaw(m_dhavChunk, data, n, m_stream.dhavStamps.audio(mediaTime));
    } else {
      const Clip &clip = *m_stream.clip;
      appendDhavVideo(m_dhavChunk, data, n, ftype == ftIFrame, static_cast<uint16_t>(clip.width),
                      static_cast<uint16_t>(clip.height), static_cast<uint8_t>(clip.fps),
                      m_stream.dhavStamps.video(mediaTime));
    }
    data = m_dhavChunk.data();
    n = m_dhavChunk.size();
  }
  auto framed = std::make_shared<Bytes>(n + szDbNatHead + szMediaPrefix);
  builddataEX(data, n, ftype, t, framed->data());
  queue(framed);
}

void Session::sendEof() {
  static const char kEof[3] = {'E', 'O', 'F'};
  auto framed = std::make_shared<Bytes>(3 + szDbNatHead + szMediaPrefix);
  builddataEX(kEof, 3, ftPFrame, 0.0, framed->data());
  bump(m_srv.counters.eofSent);  // counted before the peer can see it
  queue(framed);
  m_stream.ended = true;
  if (m_stream.active) {
    m_stream.active = false;
    m_srv.counters.activeStreams.fetch_sub(1, std::memory_order_relaxed);
  }
  // the client releases the connection on "EOF"; close ours if it does not
  m_timer.expires_after(std::chrono::seconds(30));
  m_timer.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (!ec) self->closeNow();
  });
}

void Session::onControl(const uint8_t *p, size_t n) {
  bump(m_srv.counters.controlMessages);
  auto m = readControl(p, n);
  ReceivedFrame f;
  f.connection = m_id;
  f.command = false;
  f.length = n;
  if (m) {
    f.ftype = m->code;
    f.fdata = m->scale;
    f.position = m->position;
  }
  m_srv.record(f, kindName(kind()));
  if (!m || !m->complete) {
    bump(m_srv.counters.malformed);
    return;
  }
  switch (m->code) {
    case DVM_PlayAddStop:
      bump(m_srv.counters.stopMessages);
      closeNow();
      return;
    case DVM_PlayStop:
      if (m_stream.active) {
        m_stream.active = false;
        m_srv.counters.activeStreams.fetch_sub(1, std::memory_order_relaxed);
      }
      m_timer.cancel();
      return;
    default:
      break;
  }
  if (m_stream.live) {
    bump(m_srv.counters.ignored);
    return;
  }
  switch (m->code) {
    case DVM_PlayPause:
      m_stream.paused = true;
      break;
    case DVM_Play:
      m_stream.paused = false;
      m_stream.speed = 1;
      rebaseClock();
      break;
    case DVM_PlayFast:
      m_stream.speed = m->scale ? m->scale : 1;
      rebaseClock();
      break;
    case DVM_PlaySlow:
      m_stream.speed = m->scale ? 1.0 / m->scale : 1;
      rebaseClock();
      break;
    case DVM_PlayChangePos:
      if (!std::isfinite(m->position)) {
        bump(m_srv.counters.malformed);
        break;
      }
      if (m_stream.ended) break;
      m_stream.position = std::clamp(m->position, m_stream.begin, m_stream.endPos);
      m_stream.frameIdx = 0;  // restart at a key frame
      rebaseClock();
      break;
    default:
      bump(m_srv.counters.ignored);  // cut controls: nothing to do on this side
      break;
  }
}

// ---- writing --------------------------------------------------------------------------------

void Session::queue(SharedBytes b) {
  if (m_closed || !b || b->empty()) return;
  if (m_srv.silent.load()) return;
  m_outBytes += b->size();
  m_out.push_back(std::move(b));
  if (!m_writing) doWrite();
}

void Session::doWrite() {
  if (m_closed || m_out.empty()) {
    m_writing = false;
    if (m_closeAfterWrite && !m_closed) closeNow();
    return;
  }
  m_writing = true;
  std::vector<asio::const_buffer> bufs;
  auto batch = std::make_shared<std::vector<SharedBytes>>();
  size_t total = 0;
  while (!m_out.empty() && bufs.size() < 32 && total < 512 * 1024) {
    batch->push_back(m_out.front());
    bufs.emplace_back(asio::buffer(*m_out.front()));
    total += m_out.front()->size();
    m_out.pop_front();
  }
  asio::async_write(
      m_sock, bufs,
      asio::bind_executor(m_strand, [self = shared_from_this(), batch, total](asio::error_code ec,
                                                                              size_t) {
        self->m_outBytes -= std::min(self->m_outBytes, total);
        if (ec) {
          self->closeNow();
          return;
        }
        bump(self->m_srv.counters.bytesSent, total);
        self->doWrite();
      }));
}

}  // namespace morvane::sim
