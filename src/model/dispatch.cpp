/*
 * Turns each frame payload from a server link into a call on the model node it concerns.
 * DealNatCmdDataNode copies the leading tRemoteCtrl out, hands preset and scene replies straight
 * to the main window, and passes other accepted commands to Localcmdback, which searches from the
 * server, lifts the result and calls dealdataback. Data for a window is kept in a local vector
 * during a synchronous sendMessage; replies that must outlive the call use the length-prefixed
 * heap copies at the end. The GUID that localcmd stamps into outgoing commands is what later marks
 * a reply as this client's own.
 */
#include "model/dispatch.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/logsink.h"

namespace morvane {

namespace {

constexpr size_t szCmd = sizeof(tRemoteCtrl);
constexpr size_t szRDScense = 72;
constexpr size_t szTVWALLScense = 56;

uint32_t readU32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t readU16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void dropLine(const char *what, size_t len) {
  AddLogText(std::string("command dropped: ") + what + " (" + std::to_string(len) + " bytes)");
}

// PTZ presets: u32 count N, then N tPreset. Sent so the data may live on this stack.
void presetsBack(ModelHost &h, const uint8_t *payload, size_t len) {
  if (len < szCmd + 4) return dropLine("presets reply without a count", len);
  const uint32_t n = readU32(payload + szCmd);
  // The count is checked by division, so a huge n cannot overflow a multiplication and slip past
  // the test.
  if (n > (len - szCmd - 4) / sizeof(tPreset)) return dropLine("presets reply too short", len);
  std::vector<tPreset> presets(n);
  // An empty list is still sent, with count 0; only the copy is skipped, as the vector's data may
  // then be null.
  if (n) std::memcpy(presets.data(), payload + szCmd + 4, n * sizeof(tPreset));
  h.bus->sendMessage(h.mainHandle(), WM_PresetsBack, n,
                     reinterpret_cast<intptr_t>(presets.data()));
}

// Scene replies: records are passed as their wire bytes (72 or 56 each), valid during the send.
void scenesBack(ModelHost &h, const tRemoteCtrl &cmd, const uint8_t *payload, size_t len) {
  const uint8_t *data = payload + szCmd;
  const size_t dlen = len - szCmd;
  const MsgHandle main = h.mainHandle();
  // The callback runs before the length checks below, so it also sees empty and truncated lists
  // and has to go by dlen.
  if (h.tvSencesBack) h.tvSencesBack(cmd, data, dlen);
  auto list = [&](size_t recsize, uint32_t msg) {
    if (dlen < 2) return dropLine("scene list without a count", len);
    const uint16_t n = readU16(data);
    if (n == 0) return;
    // With 72-byte records and dlen 146, (146 - 2) / 72 gives 2: a count of 2 passes and a count
    // of 3 is dropped. Surplus bytes behind the last record are ignored.
    if (n > (dlen - 2) / recsize) return dropLine("scene list too short", len);
    std::vector<uint8_t> copy(data + 2, data + 2 + n * recsize);
    h.bus->sendMessage(main, msg, n, reinterpret_cast<intptr_t>(copy.data()));
  };
  auto one = [&](size_t recsize, uint32_t msg) {
    if (dlen < recsize) return dropLine("scene record too short", len);
    std::vector<uint8_t> copy(data, data + recsize);
    h.bus->sendMessage(main, msg, 0, reinterpret_cast<intptr_t>(copy.data()));
  };
  switch (cmd.fsubtype) {
    case DVM_TVSencesLoad: return list(szRDScense, WM_LoadTVSences);
    case DVM_TVSencesUpdate: return one(szRDScense, WM_UpdateTVSences);
    case DVM_TVSencesDel:
      // A deletion has no record to copy; the scene is identified by cmd.fport in lParam.
      h.bus->sendMessage(main, WM_DeleteTVSence, 0, cmd.fport);
      return;
    case DVM_TVWALLSencesLoad: return list(szTVWALLScense, WM_LoadTVWallSences);
    case DVM_TVWALLSencesUpdate: return one(szTVWALLScense, WM_UpdateTVWallSences);
    default: return;
  }
}

}  // namespace

void localcmd(tNatNvsNodebase &node, tRemoteCtrl &cmd) {
  // fetch_add returns the value before the increment, so 1 is added again to get the number now
  // stored. After 65535 the sum 65536 is cut to 0.
  cmd.fcmdid = static_cast<uint16_t>(node.fcmdid.fetch_add(1, std::memory_order_relaxed) + 1);
  ModelHost *h = node.host();
  cmd.fcmdguid = h ? h->localGuid : TGUID{};
}

void DealNatCmdDataNode(tNatNvsNodebase &server, const uint8_t *payload, size_t len) {
  try {
    if (len < szCmd) return dropLine("shorter than a command record", len);
    ModelHost *h = server.host();
    if (!h) return;
    tRemoteCtrl cmd;
    std::memcpy(&cmd, payload, szCmd);
    if (cmd.ftype == DVM_Ptz && cmd.fsubtype == DVM_PtzPresets) presetsBack(*h, payload, len);
    // Scene replies, like the presets above, are taken before the GUID comparison, so the window
    // is also told of answers to other clients.
    if (cmd.ftype == DVM_TVSences) return scenesBack(*h, cmd, payload, len);
    if (cmd.fcmdguid == h->localGuid) return Localcmdback(server, cmd, payload, &server, len, szCmd);
    switch (cmd.ftype) {
      case DVM_RemoteInfo:
        return Localcmdback(server, cmd, payload, &server, len, 0);
      case DVM_NatCode:
      case DVM_RemoteRequestState:
      case DVM_RemoteStateChanged:
        return Localcmdback(server, cmd, payload, &server, len, szCmd);
      default:
        return;  // other clients' traffic
    }
  } catch (const std::exception &e) {
    // Exceptions end here, so a handler that throws costs one command and does not unwind into the
    // link's worker.
    AddLogText(std::string("command handling error: ") + e.what());
  } catch (...) {
    AddLogText("command handling error");
  }
}

tJqNodebase *findCommandTarget(tNatNvsNodebase &server, const tRemoteCtrl &cmd) {
  // the login reply echoes the login's own GUIDs (zero before the server is known), and only
  // the server that owns the link logs in on it
  if (cmd.ftype == DVM_login) return &server;
  if (cmd.fguid == server.fNvsInfo.fguid) return &server;
  // When this server is the routing server, the search ends with its own children: a miss gives
  // null and does not go on to findnvsnode.
  if (cmd.fDevguid == server.fNvsInfo.fguid) return server.findchildguid(cmd.fguid);
  return server.findnvsnode(cmd);
}

tJqNodebase *liftTarget(tJqNodebase *target, uint8_t code) {
  if (!target) return nullptr;
  const bool stateCode = code == DVM_RemoteInfo || code == DVM_RemoteStateChanged;
  const int below = stateCode ? ndDevsensor : ndNatNvs;
  // The test relies on the numeric order of the node types. Only one level is climbed: a channel
  // hands over to its encoder, not to the server above it.
  if (target->fnodetype < below && target->fowner) return target->fowner;
  return target;
}

void Localcmdback(tNatNvsNodebase &server, const tRemoteCtrl &cmd, const uint8_t *payload,
                  void *user, size_t length, size_t offset) {
  tJqNodebase *target = liftTarget(findCommandTarget(server, cmd), cmd.ftype);
  if (!target) {
    if (cmd.ftype == DVM_RemoteInfo)
      AddLogText("notice " + std::to_string(cmd.fsubtype) + " for an unknown object dropped");
    return;
  }
  target->dealdataback(cmd, payload, user, length, offset);
}

// ---- reply copies -----------------------------------------------------------------------------

namespace {
constexpr size_t kLenPrefix = 16;  // keeps the bytes 16-aligned for readers that cast
}

uint8_t *newReplyBytes(const void *data, size_t n) {
  // Layout: 16 prefix bytes holding the length, n data bytes, one zero byte for readers that
  // expect terminated text. For n = 5 that is 22 bytes, with the data at 16 and the zero at 21.
  auto *block = new uint8_t[kLenPrefix + n + 1];
  std::memcpy(block, &n, sizeof n);
  if (n && data) std::memcpy(block + kLenPrefix, data, n);
  block[kLenPrefix + n] = 0;
  return block + kLenPrefix;
}

size_t replyBytesLength(const void *copy) {
  if (!copy) return 0;
  size_t n;
  std::memcpy(&n, static_cast<const uint8_t *>(copy) - kLenPrefix, sizeof n);
  return n;
}

void freeReplyBytes(const void *copy) {
  // delete[] needs the start of the block, so only pointers from newReplyBytes may come here; null
  // is ignored.
  if (copy) delete[] (static_cast<const uint8_t *>(copy) - kLenPrefix);
}

void deleteBytesAndCommand(uintptr_t wParam, intptr_t lParam) {
  freeReplyBytes(reinterpret_cast<const void *>(wParam));
  delete reinterpret_cast<tRemoteCtrl *>(lParam);
}

void deleteReplyBytesW(uintptr_t wParam, intptr_t) {
  freeReplyBytes(reinterpret_cast<const void *>(wParam));
}

void deleteCommandL(uintptr_t, intptr_t lParam) { delete reinterpret_cast<tRemoteCtrl *>(lParam); }

}  // namespace morvane
