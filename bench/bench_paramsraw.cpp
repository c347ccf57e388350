// deps: net core
// The baseline of the parameter benchmark: a plain blocking-socket client that logs in and
// sends the same parameter reads (96 with the group mask) as `morvane-cli params --all`, one
// in flight, each answer received whole (frame extraction only, no parsing). Prints
// "timing: raw <ms> ms (<n> answers, <f> failed)" for the reads.
//
//   bench_paramsraw HOST PORT USER IDS-FILE      (password from MORVANE_PASSWORD; one camera
//                                                 ID a line: 32 GUID digits + 6-digit channel)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/guid.h"
#include "core/records.h"
#include "core/remotectrl.h"
#include "net/frame.h"
#include "net/sockettool.h"

using namespace morvane;

namespace {

struct Raw {
  tSocketTool tool;
  FrameExtractor ex;
  TGUID self = newGUID();
  std::vector<uint8_t> buf;

  Raw(const std::string &host, int port) : tool(host, port) {}

  bool send(const tRemoteCtrl &c, const std::vector<uint8_t> &data = {}) {
    std::vector<uint8_t> p(sizeof c);
    std::memcpy(p.data(), &c, sizeof c);
    p.insert(p.end(), data.begin(), data.end());
    const std::vector<uint8_t> f = buildFrame(p.data(), p.size());
    return tool.SendMsg(f.data(), f.size());
  }
  // Waits for the next frame whose command code is `ftype`.
  bool receive(uint8_t ftype, std::vector<uint8_t> &payload) {
    bool got = false;
    for (int idle = 0; !got && idle < 100;) {
      size_t pos = 0;
      buf.clear();
      if (!tool.RevMsg(buf, pos, 100, ex.nextRecvSize())) {
        ++idle;
        continue;
      }
      ex.feed(buf.data(), pos, [&](const uint8_t *q, size_t n) {
        if (got || n < sizeof(tRemoteCtrl) || q[0] != ftype) return;
        payload.assign(q, q + n);
        got = true;
      });
    }
    return got;
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_paramsraw HOST PORT USER IDS-FILE\n");
    return 1;
  }
  const char *pass = std::getenv("MORVANE_PASSWORD");
  Raw raw(argv[1], std::atoi(argv[2]));
  if (!raw.tool.connect()) {
    std::fprintf(stderr, "cannot reach the server\n");
    return 3;
  }
  std::vector<std::pair<TGUID, int>> ids;
  std::ifstream in(argv[4]);
  for (std::string line; std::getline(in, line);) {
    TGUID g{};
    if (line.size() >= 38 && selfStringToGUID(line.substr(0, 32), g))
      ids.emplace_back(g, std::atoi(line.substr(32, 6).c_str()));
  }
  tRemoteCtrl c{};
  c.ftype = DVM_login;
  c.fneedback = 1;
  c.fcmdguid = raw.self;
  std::vector<uint8_t> creds(40, 0), reply;
  const std::string user = argv[3], pw = pass ? pass : "";
  std::memcpy(creds.data(), user.data(), std::min<size_t>(20, user.size()));
  std::memcpy(creds.data() + 20, pw.data(), std::min<size_t>(20, pw.size()));
  if (!raw.send(c, creds) || !raw.receive(DVM_login, reply)) return 3;
  tNvsInfo info{};
  if (reply.size() >= sizeof(tRemoteCtrl) + sizeof info)
    std::memcpy(&info, reply.data() + sizeof(tRemoteCtrl), sizeof info);
  const auto t0 = std::chrono::steady_clock::now();
  size_t answered = 0, failed = 0;
  for (const auto &[g, port] : ids) {
    tRemoteCtrl r{};
    r.ftype = DVM_RemoteParamDev;
    r.fsubtype = 117;
    r.fneedback = 1;
    r.fcmdguid = raw.self;
    r.fDevguid = info.fguid;
    r.fguid = g;
    r.fport = port;
    r.fHwnd = 1;
    if (raw.send(r) && raw.receive(DVM_RemoteParamDev, reply)) ++answered;
    else ++failed;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "timing: raw %.2f ms (%zu answers, %zu failed)\n", ms, answered, failed);
  return failed ? 5 : 0;
}
