/*
 * Logs an operator in with one framed request and one framed reply over a short-lived connection.
 * platformLogin stores the credentials in the application and calls preLoginExchange, which sends
 * the request and gathers the reply bytes in one buffer. preLoginBytesMissing steers that reading
 * from the partial head, and readPreLoginReply then judges what was gathered, so both apply the
 * same head and length rules. The outcome decides whether the application takes over the server
 * description and the rights.
 */
#include "model/platformlogin.h"

#include <cstring>

#include <cerrno>

#include "core/app.h"
#include "core/logsink.h"
#include "core/remotectrl.h"
#include "core/rights.h"
#include "core/textutil.h"
#include "net/frame.h"
#include "net/sockettool.h"

namespace morvane {

namespace {
// These offsets count from the frame start, so they include the 12-byte head: the description at
// 80 is payload byte 68.
constexpr size_t kCmdAt = 12;
constexpr size_t kInfoAt = 80;
constexpr size_t kRightsAt = 228;
// Up to where the rights were ever read: the acceptance was taken after 472 bytes of the frame.
constexpr size_t kRightsEnd = szPreLoginRequest;

uint32_t load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool headOk(const uint8_t *b) { return load32(b) == cnNetHeadfB && load32(b + 8) == cnNetHeadfE; }

// A payload length a pre-login reply may have: at least the record, at most the acceptance.
bool lengthOk(uint32_t n) { return n >= sizeof(tRemoteCtrl) && n <= szPreLoginRequest; }

ConnectError connectErrorOf(int err) {
  switch (err) {
    case 0: return ConnectError::None;
    case ECONNREFUSED: return ConnectError::Refused;
    case ETIMEDOUT: return ConnectError::TimedOut;
    case ENOENT: return ConnectError::NameNotFound;
    default: return ConnectError::Other;
  }
}
}  // namespace

// Lets the receiver ask for exact amounts: with nothing received it returns the head size, and
// with just the 12-byte head of a 472-byte reply it returns 496 - 12 = 484.
size_t preLoginBytesMissing(const uint8_t *bytes, size_t received) {
  if (received < szNatHead) return szNatHead - received;
  // The length check also keeps the announced frame within the 496-byte buffer of
  // preLoginExchange.
  if (!headOk(bytes) || !lengthOk(load32(bytes + 4))) return 0;
  const size_t whole = load32(bytes + 4) + szDbNatHead;
  return received < whole ? whole - received : 0;
}

std::vector<uint8_t> buildPreLoginRequest(std::string_view user, std::string_view pass) {
  std::vector<uint8_t> p(szPreLoginRequest, 0);
  p[0] = DVM_Weblogin;
  // A text of 20 bytes or more fills its field and leaves no terminating zero.
  std::memcpy(p.data() + 68, user.data(), std::min<size_t>(user.size(), 20));
  std::memcpy(p.data() + 88, pass.data(), std::min<size_t>(pass.size(), 20));
  return p;
}

PreLoginReply readPreLoginReply(const uint8_t *bytes, size_t received) {
  PreLoginReply r;
  r.received = received;
  r.outcome = PreLoginOutcome::Failed;
  auto reject = [&](const char *why) {
    AddLogText(std::string("pre-login reply rejected: ") + why + " (" + std::to_string(received) +
               " bytes)", false);
    return r;
  };
  // The order matters: each check makes the reads of the next one valid, from head to length to
  // whole frame to tail.
  if (received < szNatHead) return reject("no frame head");
  if (!headOk(bytes)) return reject("not a link frame");
  const uint32_t n = load32(bytes + 4);
  if (!lengthOk(n)) return reject("wrong payload length");
  const size_t whole = n + szDbNatHead;
  if (received < whole) return reject("cut short");
  const uint8_t *tail = bytes + szNatHead + n;
  // The tail repeats the length inverted: 472 is 0x1D8, so its second word must be 0xFFFFFE27.
  if (load32(tail) != cnNetDestfB || load32(tail + 4) != (n ^ 0xFFFFFFFFu) ||
      load32(tail + 8) != cnNetDestfE)
    return reject("bad frame tail");
  const uint8_t type = bytes[kCmdAt];
  // A refusal is recognised before the size test below because it may be shorter than an
  // acceptance.
  if (type == DVM_Failed) {
    r.outcome = PreLoginOutcome::Refused;
    return r;
  }
  if (type != DVM_Weblogin || n != szPreLoginRequest) return reject("not a pre-login answer");
  std::memcpy(&r.info, bytes + kInfoAt, sizeof r.info);
  // Copies 472 - 228 = 244 bytes into the 256-byte field; the other 12 keep the zeros of its
  // initialiser and end the string.
  std::memcpy(r.rights, bytes + kRightsAt, kRightsEnd - kRightsAt);
  r.outcome = PreLoginOutcome::Ok;
  return r;
}

PreLoginReply preLoginExchange(const std::string &host, int port, std::string_view user,
                               std::string_view pass, int waitMs) {
  // Returned for a failed connection, a failed send and a thrown exception; an exception leaves
  // connectError at None.
  PreLoginReply fail;
  fail.outcome = PreLoginOutcome::Unreachable;
  try {
    tSocketTool tool(host, port);
    const std::vector<uint8_t> payload = buildPreLoginRequest(user, pass);
    const std::vector<uint8_t> frame = buildFrame(payload.data(), payload.size());
    if (!tool.connect()) {
      fail.connectError = connectErrorOf(tool.lastError());
      return fail;
    }
    if (!tool.SendMsg(frame.data(), frame.size())) {
      fail.connectError = ConnectError::Other;
      return fail;
    }
    std::vector<uint8_t> buf(szPreLoginReplyFrame);
    size_t pos = 0;
    // A peer that closed (a refusal ends so) has said all it will: receiving again would open
    // a new connection to the server and wait there for nothing.
    for (int attempt = 0; attempt < 5 && tool.connected(); ++attempt) {
      const size_t missing = preLoginBytesMissing(buf.data(), pos);
      if (missing == 0) break;
      tool.RevMsg(buf, pos, waitMs, missing);
      // the head and the rest often arrive together: go on reading without using an attempt
      while (tool.connected() && preLoginBytesMissing(buf.data(), pos) > 0 && pos > 0 &&
             tool.RevMsg(buf, pos, 0, preLoginBytesMissing(buf.data(), pos))) {
      }
    }
    tool.close();
    // An empty or partial buffer is judged too, so silence after a successful send ends as Failed,
    // not Unreachable.
    return readPreLoginReply(buf.data(), pos);
  } catch (...) {
    return fail;
  }
}

bool platformLogin(tApp &app, const std::string &serverip, const std::string &serverport,
                   const std::string &pass, const std::string &user,
                   std::function<void(std::string_view)> messageBox, PreLoginOutcome *outcome,
                   ConnectError *connectError) {
  if (outcome) *outcome = PreLoginOutcome::Failed;
  if (connectError) *connectError = ConnectError::None;
  if (app.flogin.load()) return false;
  // Stored before the exchange, so they stay set after a failed login as well.
  app.fserverip = serverip;
  app.fserverport = serverport;
  app.fuser = user;
  app.fpass = pass;
  const PreLoginReply r = preLoginExchange(serverip, selfstrtoint(serverport), user, pass);
  if (outcome) *outcome = r.outcome;
  if (connectError) *connectError = r.connectError;
  switch (r.outcome) {
    case PreLoginOutcome::Ok:
      app.fnvsinfo = r.info;
      // The qualified name reads the base class's member; plain app.fuser is the user name
      // assigned above.
      if (!app.tAppBase::fuser) app.init();
      app.userTable().setright(r.rights, sizeof r.rights);
      // rights are checked on the UI thread, where the application's message box may run
      if (!app.userTable().hasMessageBox())
        app.userTable().setMessageBox(
            [&app](std::string_view text) { app.showmsgbox(std::string(text)); });
      // Set last, once the description and rights are in place; from here on the early return
      // above refuses another login.
      app.flogin.store(true);
      return true;
    case PreLoginOutcome::Refused:
      if (messageBox)
        messageBox(kPreLoginRefusedText);
      else
        app.showmsgbox(kPreLoginRefusedText);
      return false;
    // Failed and Unreachable show no box here; the caller tells them apart through outcome and
    // connectError.
    default:
      return false;
  }
}

}  // namespace morvane
