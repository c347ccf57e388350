// `rawwatch --count N [--seconds S]`: the receive-only reference of the monitor benchmark. A
// plain socket logs in on its own command link and counts the link frames that carry a state
// notice (first payload byte 83), unparsed beyond that byte, until N have arrived; prints
// "rawwatch: N frames, last <epoch ms>" (the arrival of the last one). Exit 5 when fewer came
// within S seconds (default 60). "rawwatch: ready" on standard error once the link is logged in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/remotectrl.h"
#include "core/textutil.h"
#include "net/frame.h"
#include "session.h"
#include "stateobjects.h"

namespace morvane::cli {
namespace {

int64_t epochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int runRawWatch(Session &s) {
  long long count = 0;
  int seconds = 60;
  const auto &a = s.options().args;
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == "--count") count = selfstrtoint(a[i + 1]);
    if (a[i] == "--seconds") seconds = selfstrtoint(a[i + 1]);
  }
  if (count <= 0 || seconds <= 0) {
    std::fprintf(stderr, "usage: rawwatch --count N [--seconds S]\n");
    return kExitUsage;
  }
  const std::string ip = s.app().fserverip;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(s.options().port));
  if (fd < 0 || ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "rawwatch: cannot connect to %s\n", ip.c_str());
    if (fd >= 0) ::close(fd);
    return kExitUnreachable;
  }
  // the login of a command link: the record, then the 20-byte user and password (8-bit)
  uint8_t login[108] = {};
  tRemoteCtrl r{};
  r.ftype = DVM_login;
  r.fdevtype = ndNatNvs;
  r.fneedback = 1;
  r.fcmdguid = s.app().getLocalGuid();
  std::memcpy(login, &r, sizeof r);
  std::memcpy(login + 68, s.app().fuser.data(), std::min<size_t>(20, s.app().fuser.size()));
  std::memcpy(login + 88, s.app().fpass.data(), std::min<size_t>(20, s.app().fpass.size()));
  const std::vector<uint8_t> frame = buildFrame(login, sizeof login);
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
    ::close(fd);
    return kExitUnreachable;
  }
  FrameExtractor ex;
  long long got = 0;
  int64_t last = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (got < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, ex.recvPtr(), ex.nextRecvSize(), 0);
    if (n <= 0) break;
    ex.commit(static_cast<size_t>(n), [&](const uint8_t *d, size_t len) {
      if (len > 0 && d[0] == DVM_login) {
        std::fprintf(stderr, "rawwatch: ready\n");  // logged in: notices reach this link now
        std::fflush(stderr);
      }
      if (len > 0 && d[0] == DVM_RemoteInfo && got < count) {
        ++got;
        last = epochMs();
      }
    });
  }
  ::close(fd);
  std::printf("rawwatch: %lld frames, last %lld\n", got, static_cast<long long>(last));
  std::fflush(stdout);
  return got >= count ? kExitOk : kExitNoAnswer;
}

}  // namespace

MORVANE_CLI_COMMAND(kRawWatch, "rawwatch", "rawwatch --count N [--seconds S]", &runRawWatch,
                    false);

}  // namespace morvane::cli
