#pragma once
// What the login dialog does, without the window: the remembered values of section
// "ClientLogin", the host-name resolution and the order "log in, then remember".
// UI thread; login() blocks for the duration of the pre-login exchange.

#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "model/platformlogin.h"

namespace morvane {

// First IPv4 address of `host` (a dotted address or a host name) as dotted text; nullopt when it
// does not resolve.
std::optional<std::string> resolveHostIPv4(const std::string &host);

// How a pre-login ended. A plain bool converts: true is a success, false a failure of unknown
// cause (shown with the credentials text).
struct PreLoginResult {
  PreLoginResult(bool ok) : outcome(ok ? PreLoginOutcome::Ok : PreLoginOutcome::Failed) {}
  PreLoginResult(PreLoginOutcome o, ConnectError e = ConnectError::None, bool known = true)
      : outcome(o), error(e), causeKnown(known) {}
  bool ok() const { return outcome == PreLoginOutcome::Ok; }
  PreLoginOutcome outcome;
  ConnectError error = ConnectError::None;
  bool causeKnown = false;
};

// The operator's text for a failed login to host:port (UTF-8): a refusal keeps the platform's
// and the dialog's texts together, one box; an unreachable server names the address and the
// cause; an answer that is no valid reply says so.
std::string loginFailureText(const PreLoginResult &r, const std::string &host, int port);

class LoginLogic {
 public:
  // The pre-login (address as dotted text, port as decimal text, password, user; both 8-bit
  // GBK texts).
  using PreLogin = std::function<PreLoginResult(const std::string &serverip,
                                                const std::string &serverport,
                                                const std::string &pass, const std::string &user)>;
  using Resolver = std::function<std::optional<std::string>(const std::string &host)>;
  using ReadValues = std::function<ClientLoginIni()>;
  using SaveValues = std::function<bool(const ClientLoginIni &)>;

  LoginLogic(PreLogin login, ReadValues read, SaveValues save, Resolver resolve = resolveHostIPv4);
  // Reads and writes the values through the application object's "client.ini".
  static LoginLogic forApp(tApp &app, PreLogin login);
  // The application's pre-login (platformLogin). The platform's refusal text is not shown on
  // its own: the dialog shows it within its single failure box.
  static PreLogin appPreLogin(tApp &app);

  // The values the dialog shows when it opens.
  ClientLoginIni initialValues() const;

  // Resolves `host`, logs in with the UTF-8 `user` and `pass` (converted to GBK) and, only on
  // success, remembers user, host as typed and port. False when the host does not resolve, the
  // port is outside 0..65535 or the pre-login fails.
  bool login(const std::string &user, const std::string &pass, const std::string &host, int port);

  // The address the last login() resolved to (empty when it did not resolve).
  const std::string &resolvedAddress() const { return m_resolved; }
  // The failure text of the last login() (empty after a success).
  const std::string &failureText() const { return m_failure; }

 private:
  PreLogin m_login;
  ReadValues m_read;
  SaveValues m_save;
  Resolver m_resolve;
  std::string m_resolved;
  std::string m_failure;
};

}  // namespace morvane
