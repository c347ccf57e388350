#pragma once
// The pre-login: a short blocking exchange with the platform that checks the operator's
// credentials and returns the server description and the operator's rights. It runs before
// anything else starts (UI thread, blocking for at most about 5 s of receiving plus the
// connect and send times).
//
// Request: one link frame of 496 bytes whose 472-byte payload is a tRemoteCtrl with ftype 48,
// the user name (20 bytes at 68) and the password (20 bytes at 88), zero elsewhere.
// Reply, read by position from the frame start: tRemoteCtrl at 12 (ftype 255 = refused),
// tNvsInfo at 80, rights string (256 bytes) at 228. The tail is not checked.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace morvane {

class tApp;
class tuser;

inline constexpr size_t szPreLoginRequest = 472;
inline constexpr const char *kPreLoginRefusedText = "权限校验失败,请检测用户名及密码重新登录.";

// The 472-byte request payload for 8-bit user and password texts (each cut to 20 bytes).
std::vector<uint8_t> buildPreLoginRequest(std::string_view user, std::string_view pass);

enum class PreLoginOutcome {
  Ok,           // at least 472 bytes: description and rights are valid
  Refused,      // 92..471 bytes with ftype 255
  Failed,       // 92..471 bytes otherwise, or fewer than 92 bytes
  Unreachable,  // the connection or the send failed
};

struct PreLoginReply {
  PreLoginOutcome outcome = PreLoginOutcome::Failed;
  size_t received = 0;
  tNvsInfo info{};
  char rights[256] = {};
};

// Applies the reply rules to the bytes received (frame head first).
PreLoginReply readPreLoginReply(const uint8_t *bytes, size_t received);

// Connects to host:port, sends the request and receives (5 attempts of at most `waitMs` each,
// until 472 bytes). Never throws.
PreLoginReply preLoginExchange(const std::string &host, int port, std::string_view user,
                               std::string_view pass, int waitMs = 1000);

// tApp.login: refused after an earlier success in this run (no traffic). On success fills
// app.fnvsinfo, gives the rights to the user table (whose refusal box becomes the application's
// message box unless one is installed) and sets flogin; remembers the address,
// port, user and password. A refusal shows kPreLoginRefusedText through `messageBox` (the
// application's message box when empty). `outcome`, when given, receives how it ended.
bool platformLogin(tApp &app, const std::string &serverip, const std::string &serverport,
                   const std::string &pass, const std::string &user,
                   std::function<void(std::string_view)> messageBox = nullptr,
                   PreLoginOutcome *outcome = nullptr);

}  // namespace morvane
