// A platform that refuses the operator, cannot be reached, or never completes the device tree:
// the login dialog shows its texts and stays open, the pre-login gives up on its own, and the
// main window's wait dialog gives up and lets the window go on with whatever arrived, while the
// UI thread keeps handling events.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/codes.h"
#include "net/frame.h"
#include "test_robust_client.h"
#include "shell/tfrmlogin.h"

namespace morvane {
namespace {

using robust::WholeClient;

struct LoginCase {
  const char *name;
  const char *pass;
  enum Server { Serving, Stopped, Silent } server;
  PreLoginOutcome outcome;
  const char *text;  // the one box; %1 is the server's port
};

void PrintTo(const LoginCase &c, std::ostream *os) {
  *os << c.name;
}

class LoginFailure : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginFailure, OneBoxSaysWhatFailedAndTheDialogStaysOpen) {
  const LoginCase &c = GetParam();
  WholeClient client;
  ASSERT_NE(client.port, 0);
  if (c.server == LoginCase::Stopped) client.sim->stop();
  if (c.server == LoginCase::Silent) client.sim->setSilent(true);

  std::vector<QString> dialogBoxes;
  PreLoginOutcome outcome = PreLoginOutcome::Ok;
  const LoginLogic::PreLogin real = LoginLogic::appPreLogin(*client.app);
  TfrmLogin dlg(LoginLogic::forApp(*client.app, [&](const std::string &ip, const std::string &port,
                                                    const std::string &pass,
                                                    const std::string &user) {
    PreLoginResult r = real(ip, port, pass, user);
    outcome = r.outcome;
    return r;
  }));
  dlg.setMessageBox([&](const QString &t) { dialogBoxes.push_back(t); });
  dlg.show();
  dlg.Edit1->setText(QStringLiteral("888888"));
  dlg.Edit2->setText(QString::fromLatin1(c.pass));
  dlg.Edit3->setText(QStringLiteral("127.0.0.1"));
  dlg.RzNumericEdit1->setValue(client.port);

  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(dlg.Login());
  const qint64 blocked = t.elapsed();
  std::printf("[ figure ] pre-login %s blocked the UI thread %lld ms\n", c.name,
              static_cast<long long>(blocked));
  // A bound against hangs: five receive attempts of a second each, plus connect and send.
  EXPECT_LT(blocked, 12000);

  EXPECT_EQ(outcome, c.outcome);
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(dlg.isVisible());
  ASSERT_EQ(dialogBoxes.size(), 1u) << "one box, not two";
  EXPECT_EQ(dialogBoxes[0], QString::fromUtf8(c.text).arg(client.port));
  EXPECT_TRUE(client.boxes.empty());
  // the password is selected, ready to be typed again
  EXPECT_EQ(dlg.Edit2->selectedText(), QString::fromLatin1(c.pass));
  EXPECT_FALSE(client.app->flogin);
  EXPECT_FALSE(client.app->factive);
  // One connection for one attempt: a closed reply is not followed by fresh connections.
  if (c.server != LoginCase::Stopped) {
    EXPECT_EQ(client.sim->counters().connections, 1u);
  }

  // The same dialog logs in once the platform answers properly.
  if (c.server == LoginCase::Silent) {
    client.sim->setSilent(false);
    dlg.Edit2->setText(QStringLiteral("888888"));
    dialogBoxes.clear();
    EXPECT_TRUE(dlg.Login());
    EXPECT_TRUE(client.app->flogin);
    EXPECT_TRUE(dialogBoxes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Robust, LoginFailure,
    ::testing::Values(
        LoginCase{"refused", "wrong", LoginCase::Serving, PreLoginOutcome::Refused,
                  "权限校验失败,请检测用户名及密码重新登录.\n登录失败，检查用户名称及密码。"},
        LoginCase{"unreachable", "888888", LoginCase::Stopped, PreLoginOutcome::Unreachable,
                  "无法连接服务器 127.0.0.1:%1（连接被拒绝）"},
        LoginCase{"silent", "888888", LoginCase::Silent, PreLoginOutcome::Failed,
                  "登录失败：服务器 127.0.0.1:%1 没有有效应答。"}),
    [](const auto &info) { return std::string(info.param.name); });

// A peer that answers the pre-login request with the given bytes, then closes.
class OneShotPeer {
 public:
  explicit OneShotPeer(std::vector<uint8_t> answer) : m_answer(std::move(answer)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      uint8_t req[496];
      size_t got = 0;
      while (got < sizeof req) {
        const ssize_t r = ::recv(c, req + got, sizeof req - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      if (::send(c, m_answer.data(), m_answer.size(), MSG_NOSIGNAL) < 0) {
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    });
  }
  ~OneShotPeer() {
    ::shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listen);
  }
  uint16_t port = 0;

 private:
  std::vector<uint8_t> m_answer;
  int m_listen = -1;
  std::thread m_thread;
};

// Bytes that are no pre-login reply never log in, however many arrive; the cli's exit code for
// them is the failed login's.
TEST(RobustLogin, AnswersThatAreNoReplyFrameFail) {
  std::vector<uint8_t> lying(472, 0);
  const uint32_t head[3] = {0xFFFFFFFFu, 0xFFFFFFF0u, 0xFBFBFBFBu};
  std::memcpy(lying.data(), head, sizeof head);
  std::vector<uint8_t> accept(472, 0);
  accept[0] = 48;
  std::vector<uint8_t> cut = buildFrame(accept.data(), accept.size());
  cut.resize(300);
  const std::vector<std::pair<const char *, std::vector<uint8_t>>> answers = {
      {"472 x 'A'", std::vector<uint8_t>(472, 'A')},
      {"a head announcing 0xFFFFFFF0 bytes", lying},
      {"an acceptance cut short", cut},
  };
  for (const auto &[what, bytes] : answers) {
    SCOPED_TRACE(what);
    OneShotPeer peer(bytes);
    ASSERT_NE(peer.port, 0);
    tApp app;
    app.init();
    PreLoginOutcome outcome = PreLoginOutcome::Ok;
    EXPECT_FALSE(platformLogin(app, "127.0.0.1", std::to_string(peer.port), "888888", "888888",
                               [](std::string_view) {}, &outcome));
    EXPECT_EQ(outcome, PreLoginOutcome::Failed);
    EXPECT_FALSE(app.flogin);
    EXPECT_EQ(loginFailureText(PreLoginResult(outcome), "127.0.0.1", peer.port),
              "登录失败：服务器 127.0.0.1:" + std::to_string(peer.port) + " 没有有效应答。");
  }
}

// The platform answers the pre-login and then nothing more: the wait dialog (give-up shortened
// to 2 s) closes by itself and the main window finishes loading with what it has.
TEST(RobustLoading, WaitDialogGivesUpAndTheWindowGoesOn) {
  WholeClient client(sim::defaultSite(), 2);
  ASSERT_TRUE(client.login());
  client.sim->setSilent(true);
  robust::LoopGapMeter gaps;
  gaps.start();
  client.openMain();
  ASSERT_TRUE(client.ui.waiting().isOpen());
  EXPECT_EQ(client.ui.waiting().window()->text(),
            QStringLiteral("正在获取服务端资源，请等待......."));
  ASSERT_TRUE(client.loaded(20000)) << "the wait dialog never gave up";
  EXPECT_FALSE(client.ui.waiting().isOpen());
  EXPECT_TRUE(client.app->fInitOver);
  EXPECT_EQ(test::child<QStackedWidget>(client.main, "pgMain")->currentIndex(), 0);
  EXPECT_TRUE(client.main->livePage()->devTree().empty());  // nothing arrived
  // The window works: the grid, its layouts and the stop of an empty window.
  client.main->livePage()->chooseLayout(16);
  EXPECT_EQ(client.grid()->nVideo(), 16);
  client.live()->DVStopCurPreview(true);
  robust::pumpFor(300);
  gaps.stop();
  std::printf("[ figure ] longest event-loop gap while loading gave up: %lld ms\n",
              static_cast<long long>(gaps.maxGapMs()));
  EXPECT_LT(gaps.maxGapMs(), robust::kFrozenMs);
  EXPECT_TRUE(client.boxes.empty());
  client.sim->setSilent(false);
  const qint64 down = client.shutdown();
  EXPECT_LT(down, 30000);  // bounded
}

// The platform goes away between the pre-login and the main window: the window gives up
// waiting, the server's link is retried in the background, and when the platform is back the
// link logs in and the tree arrives after all.
TEST(RobustLoading, ServerBackAfterTheGiveUpStillDeliversTheTree) {
  WholeClient client(sim::defaultSite(), 2);
  ASSERT_TRUE(client.login());
  client.sim->stop();
  robust::LoopGapMeter gaps;
  gaps.start();
  client.openMain();
  ASSERT_TRUE(client.loaded(20000));
  EXPECT_TRUE(client.main->livePage()->devTree().empty());
  ASSERT_TRUE(client.restartSim());
  ASSERT_TRUE(robust::pumpUntil([&] { return !client.cameras().empty(); }, 20000))
      << "the tree never arrived after the platform came back";
  gaps.stop();
  EXPECT_LT(gaps.maxGapMs(), robust::kFrozenMs);
  const auto c = client.sim->counters();
  EXPECT_GE(c.logins, 1u);
  EXPECT_EQ(c.treeRequests, 1u);
  // A camera of the late tree plays.
  const auto cams = client.cameras();
  ASSERT_EQ(client.live()->DVStartPreview(cams.front(), -1), 0);
  const int w = client.grid()->cur();
  EXPECT_TRUE(robust::pumpUntil([&] { return client.windowShowsPicture(w); }, 20000));
}

// The platform the operator logged in to is replaced by one that refuses the same credentials
// on the server link: the refusal text reaches the run information, the wait dialog gives up,
// and the window goes on.
TEST(RobustLoading, ServerLinkLoginRefused) {
  WholeClient client(sim::defaultSite(), 2);
  ASSERT_TRUE(client.login());
  client.sim->stop();
  client.m_site.users.at(0).password = "changed";
  ASSERT_TRUE(client.restartSim());
  client.openMain();
  ASSERT_TRUE(client.loaded(20000));
  const QString expected = QStringLiteral("登录服务器失败。服务器IP127.0.0.1。");
  EXPECT_TRUE(robust::pumpUntil(
      [&] { return test::child<QPlainTextEdit>(client.main, "moLog")->toPlainText().contains(expected); }, 10000))
      << test::child<QPlainTextEdit>(client.main, "moLog")->toPlainText().toStdString();
  EXPECT_GE(client.sim->counters().loginRefused, 1u);
  EXPECT_EQ(client.sim->counters().treeRequests, 0u);
  EXPECT_TRUE(client.main->livePage()->devTree().empty());
  EXPECT_TRUE(client.boxes.empty());  // no box from a worker thread
}

// A loopback relay in front of the simulated platform that swallows the first request of one
// command code (the device tree, the cells) that a client sends, and can cut every relayed
// connection (a platform restart as the client sees it). Plain sockets, one thread per direction;
// everything ends in the destructor.
class TreeEatingRelay {
 public:
  TreeEatingRelay(uint16_t target, uint8_t eat) : m_target(target), m_eatCode(eat) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(m_listen, 64) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    m_accept = std::thread([this] { acceptLoop(); });
  }
  ~TreeEatingRelay() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    cutAll();
    if (m_accept.joinable()) m_accept.join();
    std::lock_guard lock(m_mutex);
    for (auto &t : m_pipes) t.join();
    for (int fd : m_fds) ::close(fd);
    ::close(m_listen);
  }
  // Closes every relayed connection.
  void cutAll() {
    std::lock_guard lock(m_mutex);
    for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
  }
  int requestsEaten() const { return m_eaten.load(); }
  uint16_t port = 0;

 private:
  void acceptLoop() {
    while (!m_stop) {
      const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(m_target);
      if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(s);
        continue;
      }
      std::lock_guard lock(m_mutex);
      m_fds.insert(m_fds.end(), {c, s});
      m_pipes.emplace_back([this, c, s] { clientToServer(c, s); });
      m_pipes.emplace_back([this, c, s] { copy(s, c); });
    }
  }
  static bool readAll(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
      const ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  static bool writeAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
      const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  // Frame by frame (the client writes whole, well-formed frames).
  void clientToServer(int from, int to) {
    std::vector<uint8_t> frame;
    for (;;) {
      frame.resize(szNatHead);
      if (!readAll(from, frame.data(), szNatHead)) break;
      uint32_t len = 0;
      std::memcpy(&len, frame.data() + 4, 4);
      if (len > (1u << 20)) break;
      frame.resize(szDbNatHead + len);
      if (!readAll(from, frame.data() + szNatHead, len + szNatHead)) break;
      if (len >= szRemoteCtrl && frame[szNatHead] == m_eatCode && m_eaten.load() == 0) {
        ++m_eaten;
        continue;
      }
      if (!writeAll(to, frame.data(), frame.size())) break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
  }
  static void copy(int from, int to) {
    uint8_t buf[65536];
    for (;;) {
      const ssize_t r = ::recv(from, buf, sizeof buf, 0);
      if (r <= 0 || !writeAll(to, buf, static_cast<size_t>(r))) break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
  }

  uint16_t m_target;
  uint8_t m_eatCode;
  int m_listen = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_eaten{0};
  std::thread m_accept;
  std::mutex m_mutex;
  std::vector<int> m_fds;  // shut down by cutAll, closed once their pipes have ended
  std::vector<std::thread> m_pipes;
};

// The tree request (or the cell request) of the server link is lost, then the link breaks.
// When the link logs in again the missing answer is asked for again: a reconnect skips only
// what has arrived.
class LostBeforeAReconnect : public ::testing::TestWithParam<uint8_t> {};

TEST_P(LostBeforeAReconnect, IsAskedForAgain) {
  const uint8_t code = GetParam();
  WholeClient client(sim::defaultSite(), 2);
  TreeEatingRelay relay(client.port, code);
  ASSERT_NE(relay.port, 0);
  client.port = relay.port;  // the client sees the relay as the platform
  ASSERT_TRUE(client.login());
  client.openMain();
  ASSERT_TRUE(client.loaded(20000));  // the wait dialog gives up
  ASSERT_EQ(relay.requestsEaten(), 1);
  EXPECT_TRUE(client.cameras().empty());  // the demo platform shows its cameras in cells
  relay.cutAll();
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().logins >= 2; }, 15000))
      << "the server link did not log in again";
  EXPECT_TRUE(robust::pumpUntil([&] { return !client.cameras().empty(); }, 15000))
      << "the cameras never came after the link logged in again";
  const sim::SimCounters c = client.sim->counters();
  EXPECT_EQ(c.treeRequests, 1u);
  EXPECT_EQ(c.cellRequests, 1u);
  EXPECT_EQ(client.main->livePage()->deviceTree()->topLevelItemCount(), 1);  // the server is not added twice
  const size_t items = client.main->livePage()->devTree().count();
  // A further break reloads nothing.
  relay.cutAll();
  ASSERT_TRUE(robust::pumpUntil([&] { return client.sim->counters().logins >= 3; }, 15000));
  robust::pumpFor(500);
  EXPECT_EQ(client.sim->counters().treeRequests, 1u);
  EXPECT_EQ(client.sim->counters().cellRequests, 1u);
  EXPECT_EQ(client.main->livePage()->devTree().count(), items);
  client.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Robust, LostBeforeAReconnect,
                         ::testing::Values(DVM_DVLoadNvs, DVM_DVLoadNvsCell), [](const auto &info) {
                           return std::string(info.param == DVM_DVLoadNvs ? "Tree" : "Cells");
                         });

}  // namespace
}  // namespace morvane
