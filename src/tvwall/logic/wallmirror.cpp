/*
 * Applies a server's wall answer to the first decoder node of the device model and tells the
 * window and an observer about it. The callback set by installWallMirror passes the payload to
 * applyNatCode, which checks the lengths, resolves cameras, writes the mirror under the decoder's
 * flock and then collects link texts from a fresh snapshot. The callback goes on to notify the
 * observer and, if a window exists, sends the texts followed by the change message. Readers
 * elsewhere get their data through snapshotOf, so they hold flock just for the copy.
 */
#include "tvwall/logic/wallmirror.h"

#include <cstring>
#include <mutex>

#include "core/codes.h"
#include "core/logsink.h"

namespace morvane {
namespace {

// One mutex for the decoder lists of all device models, created on first use. It guards finding
// and making node 0, while the node's contents are guarded by its own flock.
std::mutex &decoderListMutex() {
  static std::mutex m;
  return m;
}

void dropLine(const char *what, size_t len) {
  AddLogText(std::string("TV wall: ") + what + " (" + std::to_string(len) + " bytes), dropped");
}

// Link texts of step 4, read after the apply; the lock is taken per look-up, never across a
// hook call.
void linkTexts(tNatDecode &d, const tRemoteCtrl &cmd, const WallHooks &hooks,
               std::vector<LinkTextMsg> &out) {
  // Gives an empty text for a null channel, an unset hook or a channel without a tree item.
  auto textOf = [&](tNatDevPort *ch) -> std::string {
    if (!ch || !hooks.channelText) return {};
    return hooks.channelText(*ch).value_or(std::string());
  };
  if (cmd.fsubtype == DVM_NatCodeScreenLinkOutPut) {
    const int s = cmd.fport;
    if (s < 0 || s >= cnWallScreens) return;
    const WallSnapshot snap = snapshotOf(d);
    const int k = snap.wall.fScreenlinkOut[s];
    // A cleared screen (-1) has its source label cleared rather than labelled "-1".
    out.push_back({WM_UpdateboutLinktext, {s, k < 0 ? std::string() : std::to_string(k)}});
    const int o = outputOfScreen(snap, s);
    tNatDevPort *ch = o >= 0 ? snap.outputs[static_cast<size_t>(o)].fdevport : nullptr;
    out.push_back({WM_UpdateLinktext, {s, textOf(ch)}});
    return;
  }
  if (cmd.fsubtype != DVM_NatCodeScreenLinkSur && cmd.fsubtype != DVM_NatCodeScreenLinkSurClear)
    return;
  // o is the output index; the screens are those bound to that output's number.
  const int o = cmd.fdata;
  const WallSnapshot snap = snapshotOf(d);
  if (o >= static_cast<int>(snap.outputs.size())) return;
  // Several screens may show one output: if the output at index 2 has number 7 and screens 3 and 9
  // hold 7, both get a message.
  const int number = snap.outputs[static_cast<size_t>(o)].fnouuput;
  std::string text;
  // A negative fport means the camera was taken away, so the screens receive an empty text.
  if (cmd.fport >= 0) text = textOf(snap.outputs[static_cast<size_t>(o)].fdevport);
  for (int s = 0; s < cnWallScreens; ++s)
    if (snap.wall.fScreenlinkOut[s] == number) out.push_back({WM_UpdateLinktext, {s, text}});
}

}  // namespace

tNatDecode *wallDecoder(tDeviceMan &man) {
  std::lock_guard lk(decoderListMutex());
  return man.fNatDecodels.empty() ? nullptr : man.fNatDecodels.front().get();
}

tNatDecode &wallDecoderOrMake(tDeviceMan &man) {
  std::lock_guard lk(decoderListMutex());
  if (man.fNatDecodels.empty()) man.fNatDecodels.push_back(std::make_unique<tNatDecode>(&man));
  return *man.fNatDecodels.front();
}

tNatDevPort *wallChannel(tDeviceMan &man, const TGUID &device, int32_t port) {
  tJqNodebase *n = man.getNvsNodeByID(device);
  // The type check must come before the cast, since the look-up returns the base node type.
  if (!n || n->fnodetype != ndNatNvsDev) return nullptr;
  return static_cast<tNatNvsDev *>(n)->findportbyfport(port);
}

WallSnapshot snapshotOf(tNatDecode &d) {
  std::lock_guard lk(d.flock);
  WallSnapshot s;
  s.wall = d.fTVWall;
  // Copies the outputs in use: fnOutput may be lower than the table's size, and the smaller of the
  // two is taken.
  s.outputs.assign(d.foutputlinkPortS.begin(),
                   d.foutputlinkPortS.begin() +
                       std::min<size_t>(d.fnOutput, d.foutputlinkPortS.size()));
  return s;
}

int outputOfScreen(const WallSnapshot &s, int screen) {
  if (screen < 0 || screen >= cnWallScreens) return -1;
  const int k = s.wall.fScreenlinkOut[screen];
  // Compares output numbers, not indexes; if two outputs carry the same number, the first one
  // wins.
  for (size_t i = 0; i < s.outputs.size(); ++i)
    if (s.outputs[i].fnouuput == k) return static_cast<int>(i);
  return -1;
}

bool applyNatCode(tNatNvsNodebase &server, const uint8_t *payload, size_t len,
                  const WallHooks &hooks, bool withTexts, std::vector<LinkTextMsg> &texts) {
  if (server.fnodetype != ndNatNvsnode) return false;
  tDeviceMan *man = server.root();
  if (!man) return false;
  // This test comes before the first read of the payload, and it also keeps the subtraction for
  // avail from wrapping below zero.
  if (len < szRemoteCtrl + szTVWall + 2) {
    dropLine("wall answer shorter than the wall record and its count", len);
    return false;
  }
  tRemoteCtrl cmd;
  std::memcpy(&cmd, payload, szRemoteCtrl);
  const uint8_t *data = payload + szRemoteCtrl;
  uint16_t n;
  std::memcpy(&n, data + szTVWall, 2);
  const size_t avail = len - szRemoteCtrl - szTVWall - 2;
  // A count of 3 with room for 2 records is refused before anything is written; surplus bytes
  // after the records are accepted.
  if (n > avail / szoutputlinkPortx) {
    dropLine("wall answer shorter than its output records", len);
    return false;
  }
  // Resolve the cameras before taking the lock: the tree look-ups do not need it.
  std::vector<toutputlinkPort> outs(n);
  const uint8_t *rec = data + szTVWall + 2;
  for (size_t i = 0; i < n; ++i, rec += szoutputlinkPortx) {
    toutputlinkPortx x;
    // Copied out because the records lie packed in the payload and may not be aligned for direct
    // access.
    std::memcpy(&x, rec, sizeof x);
    outs[i].fnwinId = x.fnwinId;
    outs[i].fsrid = x.fsrid;
    outs[i].fnouuput = x.fnouuput;
    outs[i].fdevport = x.fnport < 0 ? nullptr : wallChannel(*man, x.fguid, x.fnport);
  }
  tNatDevPort *surChannel = nullptr;
  const bool sur = cmd.fsubtype == DVM_NatCodeScreenLinkSur ||
                   cmd.fsubtype == DVM_NatCodeScreenLinkSurClear;
  if (sur && cmd.fport >= 0) surChannel = wallChannel(*man, cmd.fDevguid, cmd.fport);
  tNatDecode &d = wallDecoderOrMake(*man);
  {
    std::lock_guard lk(d.flock);
    std::memcpy(&d.fTVWall, data, szTVWall);
    // An answer with a count of 0 replaces the wall record and leaves the output table as it was.
    // Otherwise the table must be resized before the copy, which writes n entries.
    if (n != 0) {
      d.setOutPutNum(n);
      std::copy(outs.begin(), outs.end(), d.foutputlinkPortS.begin());
    }
    // Runs after the table copy, so the channel named in the command wins over the record received
    // for the same output.
    if (sur && cmd.fdata < d.fnOutput)
      d.foutputlinkPortS[cmd.fdata].fdevport = cmd.fport < 0 ? nullptr : surChannel;
  }
  // Must stay outside the locked scope: linkTexts takes flock again through snapshotOf and calls a
  // hook.
  if (withTexts) linkTexts(d, cmd, hooks, texts);
  return true;
}

void installWallMirror(ModelHost &host, std::shared_ptr<WallHooks> hooks) {
  ModelHost *h = &host;
  host.natCodeBack = [hooks, h](tNatNvsNodebase &node, const uint8_t *payload, size_t len) {
    // Asked once, so that collecting the texts and sending them follow the same answer.
    const bool window = hooks->windowExists && hooks->windowExists();
    std::vector<LinkTextMsg> texts;
    if (!applyNatCode(node, payload, len, *hooks, window, texts)) return;
    tRemoteCtrl cmd;
    std::memcpy(&cmd, payload, szRemoteCtrl);
    // the observer first: it must not wait for the window's round trips
    if (hooks->changed) hooks->changed(cmd, payload + szRemoteCtrl, len - szRemoteCtrl);
    if (window) {
      const MsgHandle main = h->mainHandle();
      // The message carries the address of a text in this local vector, which works because
      // sendMessage returns after the handler has run. The texts go out before the change message.
      for (LinkTextMsg &m : texts)
        h->bus->sendMessage(main, m.msg, 0, reinterpret_cast<intptr_t>(&m.text));
      h->bus->sendMessage(main, WM_TVWallChanged, cmd.fsubtype, cmd.fcmdguid == h->localGuid ? 1 : 0);
    }
  };
  host.tvSencesBack = [hooks](const tRemoteCtrl &cmd, const uint8_t *data, size_t len) {
    if (hooks->changed) hooks->changed(cmd, data, len);
  };
}

}  // namespace morvane
