#include "model/platformlogin.h"

#include <cstring>

#include "core/app.h"
#include "core/remotectrl.h"
#include "core/rights.h"
#include "core/textutil.h"
#include "net/frame.h"
#include "net/sockettool.h"

namespace morvane {

namespace {
constexpr size_t kMinReply = 92;
constexpr size_t kCmdAt = 12;
constexpr size_t kInfoAt = 80;
constexpr size_t kRightsAt = 228;
}  // namespace

std::vector<uint8_t> buildPreLoginRequest(std::string_view user, std::string_view pass) {
  std::vector<uint8_t> p(szPreLoginRequest, 0);
  p[0] = DVM_Weblogin;
  std::memcpy(p.data() + 68, user.data(), std::min<size_t>(user.size(), 20));
  std::memcpy(p.data() + 88, pass.data(), std::min<size_t>(pass.size(), 20));
  return p;
}

PreLoginReply readPreLoginReply(const uint8_t *bytes, size_t received) {
  PreLoginReply r;
  r.received = received;
  if (received < kMinReply) {
    r.outcome = PreLoginOutcome::Failed;
  } else if (received >= szPreLoginRequest) {
    std::memcpy(&r.info, bytes + kInfoAt, sizeof r.info);
    const size_t n = std::min<size_t>(received - kRightsAt, sizeof r.rights);
    std::memcpy(r.rights, bytes + kRightsAt, n);
    r.outcome = PreLoginOutcome::Ok;
  } else {
    r.outcome = bytes[kCmdAt] == DVM_Failed ? PreLoginOutcome::Refused : PreLoginOutcome::Failed;
  }
  return r;
}

PreLoginReply preLoginExchange(const std::string &host, int port, std::string_view user,
                               std::string_view pass, int waitMs) {
  PreLoginReply fail;
  fail.outcome = PreLoginOutcome::Unreachable;
  try {
    tSocketTool tool(host, port);
    const std::vector<uint8_t> payload = buildPreLoginRequest(user, pass);
    const std::vector<uint8_t> frame = buildFrame(payload.data(), payload.size());
    if (!tool.connect() || !tool.SendMsg(frame.data(), frame.size())) return fail;
    std::vector<uint8_t> buf(szPreLoginRequest);
    size_t pos = 0;
    // A peer that closed (a refusal ends so) has said all it will: receiving again would open
    // a new connection to the server and wait there for nothing.
    for (int attempt = 0; attempt < 5 && pos < szPreLoginRequest && tool.connected(); ++attempt)
      tool.RevMsg(buf, pos, waitMs, szPreLoginRequest - pos);
    tool.close();
    return readPreLoginReply(buf.data(), pos);
  } catch (...) {
    return fail;
  }
}

bool platformLogin(tApp &app, const std::string &serverip, const std::string &serverport,
                   const std::string &pass, const std::string &user,
                   std::function<void(std::string_view)> messageBox, PreLoginOutcome *outcome) {
  if (outcome) *outcome = PreLoginOutcome::Failed;
  if (app.flogin.load()) return false;
  app.fserverip = serverip;
  app.fserverport = serverport;
  app.fuser = user;
  app.fpass = pass;
  const PreLoginReply r = preLoginExchange(serverip, selfstrtoint(serverport), user, pass);
  if (outcome) *outcome = r.outcome;
  switch (r.outcome) {
    case PreLoginOutcome::Ok:
      app.fnvsinfo = r.info;
      if (!app.tAppBase::fuser) app.init();
      app.userTable().setright(r.rights, sizeof r.rights);
      // rights are checked on the UI thread, where the application's message box may run
      if (!app.userTable().hasMessageBox())
        app.userTable().setMessageBox(
            [&app](std::string_view text) { app.showmsgbox(std::string(text)); });
      app.flogin.store(true);
      return true;
    case PreLoginOutcome::Refused:
      if (messageBox)
        messageBox(kPreLoginRefusedText);
      else
        app.showmsgbox(kPreLoginRefusedText);
      return false;
    default:
      return false;
  }
}

}  // namespace morvane
