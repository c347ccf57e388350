#pragma once
// What the login dialog does, without the window: the remembered values of section
// "ClientLogin", the host-name resolution and the order "log in, then remember".
// UI thread; login() blocks for the duration of the pre-login exchange.

#include <functional>
#include <optional>
#include <string>

#include "core/app.h"

namespace morvane {

// First IPv4 address of `host` (a dotted address or a host name) as dotted text; nullopt when it
// does not resolve.
std::optional<std::string> resolveHostIPv4(const std::string &host);

class LoginLogic {
 public:
  // The pre-login (address as dotted text, port as decimal text, password, user; both 8-bit
  // GBK texts); true on success.
  using PreLogin = std::function<bool(const std::string &serverip, const std::string &serverport,
                                      const std::string &pass, const std::string &user)>;
  using Resolver = std::function<std::optional<std::string>(const std::string &host)>;
  using ReadValues = std::function<ClientLoginIni()>;
  using SaveValues = std::function<bool(const ClientLoginIni &)>;

  LoginLogic(PreLogin login, ReadValues read, SaveValues save, Resolver resolve = resolveHostIPv4);
  // Reads and writes the values through the application object's "client.ini".
  static LoginLogic forApp(tApp &app, PreLogin login);

  // The values the dialog shows when it opens.
  ClientLoginIni initialValues() const;

  // Resolves `host`, logs in with the UTF-8 `user` and `pass` (converted to GBK) and, only on
  // success, remembers user, host as typed and port. False when the host does not resolve, the
  // port is outside 0..65535 or the pre-login fails.
  bool login(const std::string &user, const std::string &pass, const std::string &host, int port);

  // The address the last login() resolved to (empty when it did not resolve).
  const std::string &resolvedAddress() const { return m_resolved; }

 private:
  PreLogin m_login;
  ReadValues m_read;
  SaveValues m_save;
  Resolver m_resolve;
  std::string m_resolved;
};

}  // namespace morvane
