#pragma once
// The wall mirror's apply: what a TV-wall answer (command 44) on a server with child servers
// does to decoder node 0, and the window messages that follow it. Installed behind
// ModelHost::natCodeBack by the program and by morvane-cli (installWallMirror).
//
// Threads: applyNatCode runs on the worker that reads the server's link. It writes the mirror
// under the decoder's flock and sends the window messages (synchronously) only after the lock
// is released, so a UI handler that takes flock cannot deadlock with it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/remotectrl.h"
#include "core/wallrecords.h"
#include "model/host.h"
#include "model/nodes.h"

namespace morvane {

// The mirror changed (any sub-code, another client's change included): the wall window
// re-reads the mirror. wParam = sub-code, lParam = 1 when the answer is this client's own
// (its sender id). Sent synchronously to the main window.
inline constexpr uint32_t WM_TVWallChanged = 9290;

struct WallHooks {
  // The TV wall window exists (window messages are sent only then). Any thread.
  std::function<bool()> windowExists;
  // Text of the channel's tree item's parent followed by the channel item's text; nullopt when
  // the channel has no tree item. Called on the worker, without flock held.
  std::function<std::optional<std::string>(tNatDevPort &)> channelText;
  // Every applied 44 answer and every 176 answer (empty lists too), after the mirror is
  // updated and without any lock held: the record and the bytes after it.
  std::function<void(const tRemoteCtrl &cmd, const uint8_t *data, size_t len)> changed;
};

// One link-text message of step 4.
struct LinkTextMsg {
  uint32_t msg = 0;  // WM_UpdateLinktext or WM_UpdateboutLinktext
  TLinkportText text;
};

// Decoder node 0 of `man`, or null. The node lives as long as the device model.
tNatDecode *wallDecoder(tDeviceMan &man);
// Decoder node 0, made (initial values) when missing. Takes the model's decoder-list lock.
tNatDecode &wallDecoderOrMake(tDeviceMan &man);

// The channel `port` (channel number) of the encoder `device`, or null.
tNatDevPort *wallChannel(tDeviceMan &man, const TGUID &device, int32_t port);

// Applies one 44 answer (payload from the command record on) to the mirror of `server`'s
// model. Returns false (mirror unchanged, a log line) for a short or lying answer, or when the
// server has no children (type 7). `texts` gets the link-text messages to send when the window
// exists (filled only when `withTexts`).
bool applyNatCode(tNatNvsNodebase &server, const uint8_t *payload, size_t len,
                  const WallHooks &hooks, bool withTexts, std::vector<LinkTextMsg> &texts);

// Installs the apply and the scene observer into `host`. The hooks are shared with the
// callbacks (kept alive by them).
void installWallMirror(ModelHost &host, std::shared_ptr<WallHooks> hooks);

// A consistent snapshot of the mirror for readers (UI, CLI): copies under flock.
struct WallSnapshot {
  tTVWall wall{};
  std::vector<toutputlinkPort> outputs;
};
WallSnapshot snapshotOf(tNatDecode &d);

// The output index shown on screen s (its fScreenlinkOut entry mapped by getWinidBynout), or -1
// for a screen outside 0..127 or unbound.
int outputOfScreen(const WallSnapshot &s, int screen);

}  // namespace morvane
