/*
 * Runs a login without any window and turns its outcome into the operator's text.
 * LoginLogic::login resolves the host, hands the IPv4 text to the injected pre-login function and
 * saves the typed values only after a success; each early exit fills m_failure through
 * loginFailureText. Network, reading and saving all come in as functions, so the sequence can be
 * run with substitutes for them.
 */
#include "shell/logic/loginlogic.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/gbk.h"
#include "core/logsink.h"

namespace morvane {

std::optional<std::string> resolveHostIPv4(const std::string &host) {
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  std::optional<std::string> out;
  for (addrinfo *a = res; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    sockaddr_in sin{};
    // Copied instead of cast, so sin has the right type and alignment.
    std::memcpy(&sin, a->ai_addr, sizeof sin);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) {
      out = text;
      break;
    }
  }
  // The loop leaves by break, not return, so the list is freed whether or not an address was
  // found.
  freeaddrinfo(res);
  return out;
}

std::string loginFailureText(const PreLoginResult &r, const std::string &host, int port) {
  const std::string where = host + ":" + std::to_string(port);
  // Tested before the outcome: a result made from plain false also says Failed, but must show the
  // credentials text and not the one about a missing answer.
  if (!r.causeKnown) return "登录失败，检查用户名称及密码。";
  switch (r.outcome) {
    case PreLoginOutcome::Refused:
      return std::string(kPreLoginRefusedText) + "\n登录失败，检查用户名称及密码。";
    case PreLoginOutcome::Unreachable: {
      const char *cause = "网络错误";
      switch (r.error) {
        case ConnectError::Refused: cause = "连接被拒绝"; break;
        case ConnectError::TimedOut: cause = "连接超时"; break;
        case ConnectError::NameNotFound: cause = "找不到主机名"; break;
        default: break;
      }
      return "无法连接服务器 " + where + "（" + cause + "）";
    }
    case PreLoginOutcome::Failed:
      return "登录失败：服务器 " + where + " 没有有效应答。";
    case PreLoginOutcome::Ok:
      break;
  }
  return {};
}

LoginLogic::PreLogin LoginLogic::appPreLogin(tApp &app) {
  // The returned function holds a reference to app, which must outlive it. Both out-values start
  // as a failure without a connect error, so a call that leaves them untouched does not count as a
  // login.
  return [&app](const std::string &ip, const std::string &port, const std::string &pass,
                const std::string &user) {
    PreLoginOutcome outcome = PreLoginOutcome::Failed;
    ConnectError error = ConnectError::None;
    platformLogin(app, ip, port, pass, user, [](std::string_view) {}, &outcome, &error);
    return PreLoginResult(outcome, error);
  };
}

LoginLogic::LoginLogic(PreLogin login, ReadValues read, SaveValues save, Resolver resolve)
    : m_login(std::move(login)),
      m_read(std::move(read)),
      m_save(std::move(save)),
      m_resolve(std::move(resolve)) {}

LoginLogic LoginLogic::forApp(tApp &app, PreLogin login) {
  return LoginLogic(
      std::move(login), [&app] { return app.readClientLogin(); },
      [&app](const ClientLoginIni &v) { return app.saveClientLogin(v); });
}

ClientLoginIni LoginLogic::initialValues() const {
  return m_read ? m_read() : ClientLoginIni{};
}

bool LoginLogic::login(const std::string &user, const std::string &pass, const std::string &host,
                        int port) {
  // Cleared first, so the accessors cannot report an earlier attempt.
  m_resolved.clear();
  m_failure.clear();
  if (port < 0 || port > 65535) {
    // Port 70000 ends here, before any lookup.
    m_failure = loginFailureText(PreLoginResult(false), host, port);
    return false;
  }
  const std::optional<std::string> ip = m_resolve ? m_resolve(host) : std::nullopt;
  if (!ip) {
    AddLogText1("login: cannot resolve server address " + host, false);
    m_failure = loginFailureText(
        PreLoginResult(PreLoginOutcome::Unreachable, ConnectError::NameNotFound), host, port);
    return false;
  }
  m_resolved = *ip;
  // The password goes before the user, the reverse of this method's own parameters; both are
  // strings, so a swap would still compile.
  const PreLoginResult r = m_login ? m_login(*ip, std::to_string(port), utf8ToGbk(pass),
                                             utf8ToGbk(user))
                                   : PreLoginResult(false);
  if (!r.ok()) {
    m_failure = loginFailureText(r, host, port);
    AddLogText1("login failed: " + m_failure, false);
    return false;
  }
  ClientLoginIni v;
  v.name = user;
  v.serverip = host;  // as typed: a host name stays a host name
  v.serverport = port;
  // A failed save is only logged; the login itself stands.
  if (m_save && !m_save(v)) AddLogText1("login: cannot save the login values", false);
  return true;
}

}  // namespace morvane
