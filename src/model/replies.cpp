// Handling of replies and notices by node class (dealdataback).
#include <cstring>
#include <string>

#include "core/gbk.h"
#include "core/logsink.h"
#include "model/dispatch.h"
#include "model/nodes.h"

namespace morvane {

namespace {

constexpr size_t szCmd = sizeof(tRemoteCtrl);

// The command data of a reply: from `offset` to the end of the payload (never negative).
size_t dataLength(size_t length, size_t offset) { return length > offset ? length - offset : 0; }

// Posts two heap blocks, the data in wParam and a copy of the command in lParam, with one deleter
// that covers both.
void postDataAndRecord(ModelHost &h, MsgHandle to, const tRemoteCtrl &cmd, const uint8_t *data,
                       size_t n) {
  h.bus->postMessage(to, WM_StateMain, reinterpret_cast<uintptr_t>(newReplyBytes(data, n)),
                     reinterpret_cast<intptr_t>(new tRemoteCtrl(cmd)), &deleteBytesAndCommand);
}

// Must stay the array form of delete, matching the new[] in searchBack; lParam is ignored because
// it holds a number there, not a pointer.
void deletePlayFileinfos(uintptr_t wParam, intptr_t) {
  delete[] reinterpret_cast<tJQPlayFileinfo *>(wParam);
}

// Frees a single entry and the command copy, matching the two plain new expressions of the
// DVM_Playpoint case.
void deletePlaypoint(uintptr_t wParam, intptr_t lParam) {
  delete reinterpret_cast<tJQPlayFileinfo *>(wParam);
  delete reinterpret_cast<tRemoteCtrl *>(lParam);
}

// Recording search reply (55).
void searchBack(ModelHost &h, const tRemoteCtrl &cmd, const uint8_t *payload, size_t length,
                size_t offset) {
  const size_t dlen = dataLength(length, offset);
  // The data must at least hold the 4-byte entry count read next.
  if (dlen < 4) return;
  uint32_t n;
  std::memcpy(&n, payload + offset, 4);
  const MsgHandle to = cmd.fHwnd;
  // an empty answer is posted too: the window empties the row it asked for
  if (cmd.fdevtype == 0) {
    // Dividing the space left, rather than multiplying the announced count, keeps a huge count
    // from overflowing and passing the test.
    if (n > (dlen - 4) / sizeof(tJQPlayFileinfo)) {
      AddLogText("search reply dropped: " + std::to_string(n) + " entries announced, " +
                 std::to_string(dlen) + " bytes");
      return;
    }
    auto *copy = new tJQPlayFileinfo[n ? n : 1];
    if (n) std::memcpy(static_cast<void *>(copy), payload + offset + 4, n * sizeof(tJQPlayFileinfo));
    // lParam packs two numbers: 3 entries for an fdata of 2 give 3 + 10000 * 2 = 20003. The two
    // can be separated again as long as the count stays below 10000.
    h.bus->postMessage(to, WM_PLayMain, reinterpret_cast<uintptr_t>(copy),
                       static_cast<intptr_t>(n) + 10000 * static_cast<intptr_t>(cmd.fdata),
                       &deletePlayFileinfos);
  } else {
    // For other device types the payload goes out from its very start, record included, without
    // its last byte. The subtraction cannot wrap, since dlen >= 4 means length is at least 4.
    const size_t n1 = length - 1;
    h.bus->postMessage(to, WM_StateMain, reinterpret_cast<uintptr_t>(newReplyBytes(payload, n1)),
                       static_cast<intptr_t>(n1), &deleteReplyBytesW);
  }
  AddLogText("buf size--" + std::to_string(length - 1), true);
}

// Replies every server class handles alike; true when `cmd` was one of them.
bool commonServerReply(tNatNvsNodebase &self, ModelHost &h, const tRemoteCtrl &cmd,
                       const uint8_t *payload, void *user, size_t length, size_t offset) {
  // Callers pass length before offset, while DVMUserloginBack takes offset first; keep the order
  // in mind when adding a case, as both are size_t and a swap compiles.
  switch (cmd.ftype) {
    case DVM_login:
      self.DVMUserloginBack(cmd, payload, offset, length);
      return true;
    case DVM_DVLoadNvs:
      self.DVMDVLoadNvs(payload, offset, user, length);
      return true;
    case DVM_DVLoadNvsCell:
      self.DVMDVLoadNvsCell(payload, offset, user, length);
      return true;
    case DVM_RemoteInfo:
      if (h.stateWindowExists())
        h.bus->postMessage(h.stateHandle(), WM_StateMain, DVM_RemoteInfo,
                           reinterpret_cast<intptr_t>(new tRemoteCtrl(cmd)), &deleteCommandL);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Offers the reply to commonServerReply first and handles the rest by type. Most results go to the
// window handle carried in the command's fHwnd, as heap copies with a matching deleter.
void tNatNvs::dealdataback(const tRemoteCtrl &cmd, const uint8_t *payload, void *user,
                           size_t length, size_t offset) {
  ModelHost *h = host();
  if (!h) return;
  if (commonServerReply(*this, *h, cmd, payload, user, length, offset)) return;
  const size_t dlen = dataLength(length, offset);
  switch (cmd.ftype) {
    case DVM_RemoteParamDevASALL:
    case DVM_RemoteParamSensorASALL:
    case DVM_RemoteParamDevSensor:
      postDataAndRecord(*h, cmd.fHwnd, cmd, payload + offset, dlen);
      return;
    case DVM_PlayQry:
      searchBack(*h, cmd, payload, length, offset);
      return;
    case DVM_Playpoint: {
      // The copy below reads one full entry, so shorter data is dropped; longer data is accepted
      // and its remainder ignored.
      if (dlen < sizeof(tJQPlayFileinfo)) {
        AddLogText("index points reply dropped: " + std::to_string(length) + " bytes");
        return;
      }
      auto *info = new tJQPlayFileinfo;
      std::memcpy(static_cast<void *>(info), payload + offset, sizeof *info);
      h->bus->postMessage(cmd.fHwnd, WM_Playpoint, reinterpret_cast<uintptr_t>(info),
                          reinterpret_cast<intptr_t>(new tRemoteCtrl(cmd)), &deletePlaypoint);
      return;
    }
    case DVM_RemoteRequestState:
      UpdateDevState(cmd, payload, offset, length);
      return;
    case DVM_RemoteParamDev: {
      if (length < szCmd) return;
      tRemoteCtrl copy = cmd;
      // The message has no room for the size of the data, so the copied command carries it in
      // fport: a length of 168 with offset 68 gives 100. The received command stays unchanged.
      copy.fport = static_cast<int32_t>(dlen);
      postDataAndRecord(*h, copy.fHwnd, copy, payload + offset, dlen);
      return;
    }
    case DVM_RemoteLog:
      if (length < 48) return;
      // lParam passes the user pointer through as it came; the heap copy of the log data travels
      // in wParam.
      h->bus->postMessage(cmd.fHwnd, WM_StateMain,
                          reinterpret_cast<uintptr_t>(newReplyBytes(payload + offset, dlen)),
                          reinterpret_cast<intptr_t>(user), &deleteReplyBytesW);
      return;
    case DVM_GetImageParam: {
      tNatNvsDev *dev = getdev(cmd.fguid);
      // The controls are stored in the first channel, so a device without channels has no place
      // for them.
      if (!dev || dev->fportls.empty()) return;
      if (dlen < sizeof(tJqimageParam)) {
        AddLogText("picture controls reply dropped: " + std::to_string(length) + " bytes");
        return;
      }
      std::memcpy(&dev->fportls.front()->fRDNatDevPort.fJqimageParam, payload + offset,
                  sizeof(tJqimageParam));
      // The message carries the device node itself instead of a copy, so no deleter goes with it;
      // the controls are stored first so that the window finds them there.
      h->bus->postMessage(cmd.fHwnd, WM_CLIENTCMD, cmdImageParam,
                          reinterpret_cast<intptr_t>(dev));
      return;
    }
    case DVM_Failed:
      // Other failures are ignored here; the address shown comes from the node's own login data,
      // not from the reply.
      if (cmd.fdata == DVM_FailedLogin)
        h->showMessage("登录服务器失败。服务器IP" + fixedToUtf8(fNatLogin.sip) + "。");
      return;
    default:
      return;
  }
}

void tNatNvsNode::dealdataback(const tRemoteCtrl &cmd, const uint8_t *payload, void *user,
                               size_t length, size_t offset) {
  ModelHost *h = host();
  if (!h) return;
  if (commonServerReply(*this, *h, cmd, payload, user, length, offset)) return;
  switch (cmd.ftype) {
    case DVM_NatCode:
      // The handler is optional and runs directly within this call, with the whole payload rather
      // than the part after offset.
      if (h->natCodeBack) h->natCodeBack(*this, payload, length);
      return;
    case DVM_NatJQIDTOSIPID:
      // the id-to-SIP tables are not kept by this client
      return;
    default:
      return;
  }
}

void tNatNvsDev::dealdataback(const tRemoteCtrl &cmd, const uint8_t *payload, void *,
                              size_t length, size_t offset) {
  switch (cmd.ftype) {
    case DVM_RemoteInfo: {
      // The channel flags change before the observers are notified, so an observer that reads the
      // node sees the new state. This step also runs without a host.
      DVMRemoteCam(cmd);
      ModelHost *h = host();
      if (h) h->notices.notify(cmd, *this);
      if (h && h->stateWindowExists())
        h->bus->postMessage(h->stateHandle(), WM_StateMain, DVM_RemoteInfo,
                            reinterpret_cast<intptr_t>(new tRemoteCtrl(cmd)), &deleteCommandL);
      return;
    }
    case DVM_RemoteStateChanged:
      // A notice pushed for this one device; the reply that a server node gets to a state request
      // goes to tNatNvs::UpdateDevState instead.
      UpdateDevState(cmd, payload, offset, length);
      return;
    default:
      return;
  }
}

void tdevsensor::dealdataback(const tRemoteCtrl &cmd, const uint8_t *, void *, size_t, size_t) {
  if (cmd.ftype != DVM_RemoteInfo) return;
  // Type 3 updates an input and type 4 an output. Another type changes no state here but is still
  // passed to the observers and the state window.
  if (cmd.fdevtype == 3)
    DVMRemoteSensor(cmd);
  else if (cmd.fdevtype == 4)
    DVMRemoteSensorOut(cmd);
  ModelHost *h = host();
  if (h) h->notices.notify(cmd, *this);
  if (h && h->stateWindowExists())
    h->bus->postMessage(h->stateHandle(), WM_StateMain, DVM_RemoteInfo,
                        reinterpret_cast<intptr_t>(new tRemoteCtrl(cmd)), &deleteCommandL);
}

}  // namespace morvane
