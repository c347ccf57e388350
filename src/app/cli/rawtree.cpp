// `rawtree`: the login, tree and cell exchange of one server link over a plain blocking socket,
// receiving the reply bytes without parsing them. It is the baseline the tree benchmark sets
// the full tree load against; it prints "timing: raw <ms> ms" on stderr.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/remotectrl.h"
#include "net/frame.h"
#include "net/sockettool.h"
#include "session.h"

namespace morvane::cli {
namespace {

// Receives until one whole frame has arrived; its payload goes to `payload`.
bool receiveFrame(tSocketTool &tool, FrameExtractor &ex, std::vector<uint8_t> &payload) {
  bool got = false;
  std::vector<uint8_t> buf;
  for (int idle = 0; !got && idle < 50;) {
    size_t pos = 0;
    buf.clear();
    if (!tool.RevMsg(buf, pos, 100, ex.nextRecvSize())) {
      ++idle;
      continue;
    }
    ex.feed(buf.data(), pos, [&](const uint8_t *p, size_t n) {
      if (!got) payload.assign(p, p + n);
      got = true;
    });
  }
  return got;
}

int runRawTree(Session &s) {
  const auto t0 = std::chrono::steady_clock::now();
  tSocketTool tool(s.app().fserverip, s.options().port);
  if (!tool.connect()) {
    std::fprintf(stderr, "cannot reach the server\n");
    return kExitUnreachable;
  }
  FrameExtractor ex;
  const TGUID self = newGUID();
  auto send = [&](uint8_t ftype, const TGUID &guid, const TGUID &devguid, uint8_t devtype,
                  const std::vector<uint8_t> &data) {
    tRemoteCtrl c{};
    c.ftype = ftype;
    c.fdevtype = devtype;
    c.fneedback = 1;
    c.fcmdguid = self;
    c.fguid = guid;
    c.fDevguid = devguid;
    std::vector<uint8_t> p(sizeof c);
    std::memcpy(p.data(), &c, sizeof c);
    p.insert(p.end(), data.begin(), data.end());
    std::vector<uint8_t> f = buildFrame(p.data(), p.size());
    return tool.SendMsg(f.data(), f.size());
  };
  std::vector<uint8_t> creds(40, 0);
  const tNatLogin login = s.app().makeServerLogin();
  std::memcpy(creds.data(), login.suser, 20);
  std::memcpy(creds.data() + 20, login.spass, 20);
  const uint8_t type = s.app().fnvsinfo.fnodetype;
  std::vector<uint8_t> reply;
  if (!send(DVM_login, TGUID{}, TGUID{}, type, creds) || !receiveFrame(tool, ex, reply)) return 3;
  tNvsInfo info{};
  if (reply.size() >= sizeof(tRemoteCtrl) + sizeof info)
    std::memcpy(&info, reply.data() + sizeof(tRemoteCtrl), sizeof info);
  size_t bytes = 0;
  if (!send(DVM_DVLoadNvs, info.fguid, info.fguid, type, {}) || !receiveFrame(tool, ex, reply))
    return 3;
  bytes += reply.size();
  if (info.fhascell != 0) {
    if (!send(DVM_DVLoadNvsCell, info.fguid, info.fguid, type, {}) ||
        !receiveFrame(tool, ex, reply))
      return 3;
    bytes += reply.size();
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "timing: raw %.2f ms (%zu reply bytes)\n", ms, bytes);
  return kExitOk;
}

}  // namespace

MORVANE_CLI_COMMAND(kRawTree, "rawtree", "rawtree (receive the tree replies without parsing)",
                    &runRawTree, false);

}  // namespace morvane::cli
