#pragma once
// The pre-login: a short blocking exchange with the platform that checks the operator's
// credentials and returns the server description and the operator's rights. It runs before
// anything else starts (UI thread, blocking for at most about 5 s of receiving plus the
// connect and send times).
//
// Request: one link frame of 496 bytes whose 472-byte payload is a tRemoteCtrl with ftype 48,
// the user name (20 bytes at 68) and the password (20 bytes at 88), zero elsewhere.
// Reply: one whole link frame, head and tail checked as on every link. An acceptance is a
// 472-byte payload whose record says 48 (tNvsInfo at 80, rights string at 228 counted from the
// frame start, the rights' last 12 bytes taken as zero as they always were); a refusal is a
// record with ftype 255 (payload 68..472 bytes). Anything else — a short reply, a stream that
// is no frame, a head announcing more than a pre-login reply can hold — is a failed login.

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
  Ok,           // a verified acceptance frame: description and rights are valid
  Refused,      // a verified frame with ftype 255: the credentials were refused
  Failed,       // no answer in time, or an answer that is not a verified reply frame
  Unreachable,  // the connection or the send failed
};

// Why a connection could not be made (for the operator's message).
enum class ConnectError { None, Refused, TimedOut, NameNotFound, Other };

// The largest pre-login reply frame: a 472-byte payload in head and tail.
inline constexpr size_t szPreLoginReplyFrame = szPreLoginRequest + 24;

struct PreLoginReply {
  PreLoginOutcome outcome = PreLoginOutcome::Failed;
  ConnectError connectError = ConnectError::None;  // with Unreachable
  size_t received = 0;
  tNvsInfo info{};
  char rights[256] = {};
};

// Applies the reply rules to the bytes received (frame head first).
PreLoginReply readPreLoginReply(const uint8_t *bytes, size_t received);
// How many bytes the reply whose first `received` bytes are in `bytes` still needs: the rest
// of the head, then the rest of the frame it announces; 0 when complete or when the head
// already shows it is no pre-login reply (nothing more is worth waiting for).
size_t preLoginBytesMissing(const uint8_t *bytes, size_t received);

// Connects to host:port, sends the request and receives (5 attempts of at most `waitMs` each,
// until the reply frame is whole). Never throws.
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
                   PreLoginOutcome *outcome = nullptr, ConnectError *connectError = nullptr);

}  // namespace morvane
