// A session's commands: the login check, the dispatch of each command to its handler, the
// reply and refusal records, and the pre-login and login.

#include "core/gbk.h"
#include "sim/serverimpl.h"

namespace morvane::sim {

// A login from the same peer address is enough, so a second connection can open a stream without
// logging in itself. Both handleLogin and handlePreLogin mark the address.
bool Session::authorised(const tRemoteCtrl &rec) {
  if (!m_srv.cfg.requireLogin || loggedIn() || m_srv.peerLoggedIn(m_peer)) return true;
  bump(m_srv.counters.refusedUnauthenticated);
  m_srv.log("sim: command " + std::to_string(rec.ftype) + " from " + m_peer +
            " refused: no login from that address");
  return false;
}

// Queues directly instead of posting, so it belongs on the strand, where the frame handlers run.
// replyTo derives the answer's record from the request.
void Session::reply(const tRemoteCtrl &req, const Bytes &data) {
  queue(frameOf(commandPayload(replyTo(req), data)));
}

// The type becomes DVM_Failed whatever was asked, and fdata carries the reason: 0 from onCommand,
// DVM_FailedLogin from handleLogin.
void Session::refuse(const tRemoteCtrl &req, uint8_t fdata) {
  tRemoteCtrl r = replyTo(req);
  r.ftype = DVM_Failed;
  r.fdata = fdata;
  queue(frameOf(commandPayload(r)));
}

void Session::onCommand(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  if (m_srv.silent.load()) return;  // read and counted, never answered
  if (m_srv.muted[rec.ftype].load()) return;
  // The two logins are dispatched ahead of the authorisation check, which would otherwise refuse
  // the very commands that satisfy it.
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
    // A stream request without a login gets no refusal record; its connection is just closed.
    if (rec.ftype == DVM_VedioOut || rec.ftype == DVM_PlayHis) {
      closeNow();
    } else {
      refuse(rec, 0);
    }
    return;
  }
  // The first ordinary command fixes the kind. The two stream requests are left out so the
  // connection is not labelled as a command one; once a kind is Live or Play, onFrame sends its
  // frames to onControl instead of here.
  if (kind() == Kind::Unknown && rec.ftype != DVM_VedioOut && rec.ftype != DVM_PlayHis)
    m_kind = Kind::Command;
  switch (rec.ftype) {
    case DVM_DVLoadNvs:
      handleTree(rec);
      break;
    case DVM_DVLoadNvsCell:
      handleCells(rec);
      break;
    case DVM_RemoteRequestState:
      handleState(rec);
      break;
    case DVM_PlayQry:
      handleSearch(rec, p, n);
      break;
    case DVM_Playpoint:
      handlePoints(rec, p, n);
      break;
    case DVM_RemoteCtrl:
      handleRemoteCtrl(rec);
      break;
    case DVM_RemoteLog:
      handleRemoteLog(rec, p, n);
      break;
    case DVM_Ptz:
    case DVM_PtzStop:
      handlePtz(rec, p, n);
      break;
    case DVM_GetImageParam:
    case DVM_SetImageParam:
      handleImage(rec, p, n);
      break;
    case DVM_VedioOut:
      handleLive(rec);
      break;
    case DVM_PlayHis:
      handlePlay(p, n);
      break;
    case DVM_NatCode:
      handleWall(rec, p, n);
      break;
    case DVM_TVSences:
      handleTvScenes(rec, p, n);
      break;
    case DVM_RemoteParamDev:
    case DVM_RemoteParamDevSet:
    case DVM_RemoteParamDevSensor:
    case DVM_RemoteParamDevASALL:
    case DVM_RemoteParamSensorASALL:
      handleParams(rec, p, n);
      break;
    case DVM_Getfile:
      handleMaps(rec, p, n);
      break;
    default:
      // An unknown type is only counted; the client gets no answer.
      bump(m_srv.counters.ignored);
      break;
  }
}

// ---- logins ---------------------------------------------------------------------------------

namespace {

// User and password arrive in GBK and are compared as UTF-8. An unknown user fails before any
// password is compared. Both callers hold siteMutex, which keeps the user found from changing
// meanwhile.
bool credentialsOk(const Site &site, const PreLoginRequest &r) {
  const SimUser *u = site.findUser(gbkToUtf8(r.user));
  return u && u->password == gbkToUtf8(r.password);
}

}  // namespace

// Checks the user, then answers with the root server's record followed by the user's rights. The
// address is marked as logged in, but m_loggedIn of this session is not set.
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
      // Unreadable fields count twice, as a refused pre-login and as a malformed frame.
      if (!fields) bump(m_srv.counters.malformed);
      m_srv.log("sim: pre-login refused");
      tRemoteCtrl r = replyTo(rec);
      r.ftype = DVM_Failed;
      queue(frameOf(commandPayload(r)));
      // doWrite closes the connection when the refusal has gone out. A refused handleLogin, by
      // contrast, leaves the connection open.
      m_closeAfterWrite = true;
      return;
    }
    putRecord(data, makeNvsInfo(m_srv.site, m_srv.site.root, m_srv.boundPort.load()));
    // Sent at the full 256 bytes however short the rights are; the zero fill keeps stray stack
    // bytes out of the reply.
    char rights[256] = {};
    setFixedText(rights, user->rights);
    appendBytes(data, rights, sizeof rights);
  }
  m_srv.markLoggedIn(m_peer);
  reply(rec, data);
}

// Refuses bad credentials, otherwise answers with the record of the server addressed. The state
// that other code reads, the client GUID, the login flag and the marked address, is set only after
// the check has passed.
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
    // An unknown GUID falls back to the root server, so valid credentials are answered whichever
    // server was named.
    if (!server) server = &m_srv.site.root;
    putRecord(data, makeNvsInfo(m_srv.site, *server, m_srv.boundPort.load()));
  }
  bump(m_srv.counters.logins);
  {
    // A mutex of its own, so that clientGuid can be read without taking siteMutex.
    std::lock_guard lk(m_guidMutex);
    m_clientGuid = rec.fcmdguid;
  }
  m_loggedIn = true;
  m_srv.markLoggedIn(m_peer);
  reply(rec, data);
}

}  // namespace morvane::sim
