/*
 * Computes what the live view should do from the values passed in and leaves sending, stopping and
 * drawing to the caller. Device commands start from one shared builder, after which the individual
 * functions adjust the data byte, payload or reply window. Both recall functions look channels up
 * through resolveSceneChannel and store the pointer in the scene detail, which is reused as it is
 * on the next recall.
 */
#include "live/logic/livectrl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/gbk.h"
#include "core/logsink.h"
#include "core/textutil.h"
#include "model/nodes.h"

namespace morvane {

// ---- layout menu and stream type ------------------------------------------------------------

const std::array<LayoutItem, 12> &layoutItems() {
  static const std::array<LayoutItem, 12> items{{
      {"Div1", "一画面", 1, "layout-1"},
      {"Div4", "四画面", 4, "layout-4"},
      {"Div6", "六画面", 6, "layout-6"},
      {"Div8", "八画面", 8, "layout-8"},
      {"Div9", "九画面", 9, "layout-9"},
      {"Div10", "十画面", 10, "layout-16"},
      {"Div13", "十三画面", 13, "layout-16"},
      {"Div16", "十六画面", 16, "layout-16"},
      {"Div18", "十九画面", 19, "layout-25"},
      {"Div25", "二十五画面", 25, "layout-25"},
      {"Div36", "三十六画面", 36, "layout-36"},
      {"Div64", "六十四画面", 64, "layout-64"},
  }};
  return items;
}

bool layoutVisible(const LayoutItem &item, int fndiv) {
  return fndiv >= item.tag;
}

const char *streamCaption(int channeltype) {
  return channeltype == kSubStream ? kSubStreamText : kMainStreamText;
}

// From window 12, choosing 16 gives the sub-stream and keeps window 12 current; choosing 4 gives
// the main stream and falls back to window 0. Nine windows still use the main stream.
LayoutChange chooseLayout(int tag, int currentWindow) {
  LayoutChange c;
  c.windowCount = tag;
  // Many small windows would cost the bandwidth of many main streams.
  c.channeltype = tag > 9 ? kSubStream : kMainStream;
  c.streamCaption = streamCaption(c.channeltype);
  c.current = (currentWindow >= 0 && currentWindow < tag) ? currentWindow : 0;
  return c;
}

// ---- the current window --------------------------------------------------------------------

CurrentWindowView currentWindowView(const LiveWindowInfo &w, bool isSoundWindow,
                                    bool colourPageActive) {
  CurrentWindowView v;
  // The defaults returned here clear the panel text, disable both buttons and show the sound-off
  // image.
  if (w.port < 0) return v;
  v.panel3 = "当前实时画面所在：" + w.devName;
  if (w.cammers > 1) v.panel3 += " 摄像机" + std::to_string(w.devPort);
  v.captureEnabled = v.soundEnabled = true;
  v.soundImage = isSoundWindow ? 0 : 1;
  v.showImageParams = colourPageActive;
  return v;
}

// ---- PTZ pad and presets ----------------------------------------------------------------------

namespace {

DeviceCommand deviceCommand(uint8_t type, uint8_t subtype, uint8_t data, uint8_t needback,
                            const TGUID &guid, int32_t port) {
  DeviceCommand c;
  c.cmd.ftype = type;
  c.cmd.fsubtype = subtype;
  c.cmd.fdevtype = 0;
  c.cmd.fdata = data;
  c.cmd.fneedback = needback;
  c.cmd.fguid = guid;
  c.cmd.fport = port;
  return c;
}

// Clamping comes before the narrowing cast: 300 becomes 10, whereas casting first would wrap it to
// 44.
uint8_t speedByte(int speed) {
  return static_cast<uint8_t>(std::clamp(speed, 2, 10));
}

// The preset index before the first comma: decimal digits only, 0-255 (one byte on the wire).
std::optional<uint8_t> presetIndex(std::string_view text) {
  size_t comma = text.find(',');
  if (text.empty() || comma == std::string_view::npos) return std::nullopt;
  std::string_view digits = trimText(text.substr(0, comma));
  // Three digits at most keep `v` at 999 or below, so the loop cannot overflow. "12,Gate" gives
  // 12; "300,Gate" passes here and fails the range test below.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<uint8_t>(v);
}

}  // namespace

// This set and the click set do not overlap, so a sub-code is accepted by either ptzPress or
// presetClick, never both. Zero and codes above 21 belong to neither.
bool ptzIsPressButton(uint8_t s) {
  return (s >= 1 && s <= 14) || s == 19 || s == 20;
}
bool ptzIsClickButton(uint8_t s) {
  return (s >= 15 && s <= 18) || s == 21;
}

std::optional<DeviceCommand> ptzPress(const LiveWindowInfo &w, uint8_t subcode, int speed) {
  if (!w.shows() || !ptzIsPressButton(subcode)) return std::nullopt;
  return deviceCommand(DVM_Ptz, subcode, speedByte(speed), 0, w.devGuid, w.devPort);
}

// The stop is addressed from `w`, so the caller must pass the window that received the press;
// otherwise the stop goes to a different camera.
std::optional<DeviceCommand> ptzRelease(const LiveWindowInfo &w, uint8_t subcode) {
  if (!w.shows() || !ptzIsPressButton(subcode)) return std::nullopt;
  return deviceCommand(DVM_PtzStop, subcode, 0, 0, w.devGuid, w.devPort);
}

std::optional<PresetClick> presetClick(const LiveWindowInfo &w, uint8_t subcode, int speed,
                                       std::string_view comboGbk) {
  if (!w.shows() || !ptzIsClickButton(subcode)) return std::nullopt;
  PresetClick p;
  // The data byte starts as the speed. Going to or deleting a preset replaces it with the index,
  // and setting one replaces it with the name length; cruise and query keep the speed.
  p.command = deviceCommand(DVM_Ptz, subcode, speedByte(speed), 0, w.devGuid, w.devPort);
  switch (subcode) {
    case ptzGotoPreset:
    case ptzDelPreset: {
      auto idx = presetIndex(comboGbk);
      if (!idx) return std::nullopt;
      p.command.cmd.fdata = *idx;
      break;
    }
    case ptzSetPreset:
      // The cut at 255 bytes makes the payload length fit the one-byte field that announces it.
      p.command.payload = std::string(comboGbk.substr(0, 255));
      p.command.cmd.fdata = static_cast<uint8_t>(p.command.payload.size());
      break;
    case ptzQueryPresets:
      p.command.cmd.fneedback = 1;
      p.clearList = true;
      break;
    default:  // cruise: the speed
      break;
  }
  return p;
}

std::optional<std::vector<tPreset>> parsePresetsReply(const uint8_t *data, size_t length) {
  uint32_t n = 0;
  if (!data || !readRecord(data, length, 0, n)) {
    AddLogText("presets reply without a count");
    return std::nullopt;
  }
  // Dividing the bytes left avoids the overflow that multiplying a huge count could cause. The
  // subtraction relies on the read above having found the four count bytes. With room for two
  // records, a count of 3 is refused; surplus bytes are ignored.
  if (n > (length - sizeof n) / sizeof(tPreset)) {
    AddLogText("presets reply shorter than its count");
    return std::nullopt;
  }
  std::vector<tPreset> out(n);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(out.data(), data + sizeof n, n * sizeof(tPreset));
  return out;
}

std::vector<std::string> presetLines(const tPreset *presets, size_t count) {
  std::vector<std::string> lines;
  if (!presets) return lines;
  lines.reserve(count);
  for (size_t i = 0; i < count; ++i)
    lines.push_back(std::to_string(presets[i].index) + "," + fixedToUtf8(presets[i].Name));
  return lines;
}

std::vector<std::string> presetLinesFromMessage(uintptr_t wParam, intptr_t lParam) {
  // The array is read during this call, so it must stay alive until the call returns. wParam
  // counts records, not bytes.
  return presetLines(reinterpret_cast<const tPreset *>(lParam), lParam ? wParam : 0);
}

// ---- colour page -----------------------------------------------------------------------------

ImageParamView imageParamView(const LiveWindowInfo &w, const tJqimageParam &p,
                              bool requestAllowed) {
  ImageParamView v;
  if (!w.shows() || w.port < 0) return v;
  // A zero brightness maximum is taken to mean that the device's values have not arrived yet.
  if (p.fBrightnessMax != 0) {
    v.setBars = true;
    v.brightness = {p.fBrightnessMin, p.fBrightnessMax, p.fBrightness};
    v.contrast = {p.fContrastMin, p.fContrastMax, p.fContrast};
    v.saturation = {p.fSaturationMin, p.fSaturationMax, p.fSaturation};
    if (p.fhueMax != 0) {
      v.setHue = true;
      v.hue = {p.fhueMin, p.fhueMax, p.fhue};
    }
  } else {
    v.sendRequest = requestAllowed;
  }
  return v;
}

DeviceCommand imageParamRequest(const TGUID &device, int32_t mainHwnd) {
  DeviceCommand c = deviceCommand(DVM_GetImageParam, 0, 0, 0, device, 0);
  c.cmd.fHwnd = mainHwnd;
  return c;
}

// ---- scenes ------------------------------------------------------------------------------------

std::unique_ptr<tRDScense> buildScene(std::string_view nameUtf8,
                                      const std::vector<LiveWindowInfo> &windows) {
  auto s = std::make_unique<tRDScense>();
  setFixedUtf8(s->fname, nameUtf8);
  // planSceneRecall later reads `fdiv` as the layout size to restore.
  s->fdiv = s->fport = static_cast<int32_t>(windows.size());
  s->fRDScenseDetil.resize(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    const LiveWindowInfo &w = windows[i];
    // A skipped window still keeps its detail entry, so the index in the list continues to match
    // the window number.
    if (!w.inuse || w.showport < 0) continue;
    tRDScenseDetil &d = s->fRDScenseDetil[i];
    d.fdivid = static_cast<int32_t>(i);
    d.fguid = w.devGuid;
    d.fport = w.devPort;
  }
  return s;
}

tNatDevPort *resolveSceneChannel(const tDeviceMan &man, const TGUID &device, int32_t port) {
  if (device == TGUID{}) return nullptr;
  tJqNodebase *node = man.getNvsNodeByID(device);
  // The node type must be checked before the downcast below, which does no check of its own.
  if (!node || node->fnodetype != ndNatNvsDev) return nullptr;
  auto *dev = static_cast<tNatNvsDev *>(node);
  if (port < 0 || port >= dev->getportcount()) return nullptr;
  return dev->readportbyidx(port);
}

// The result drops the saved window numbers; planSceneRecall is the variant that keeps them.
std::vector<tNatDevPort *> recallScene(tRDScense &scene, const tDeviceMan &man) {
  std::vector<tNatDevPort *> out;
  for (tRDScenseDetil &d : scene.fRDScenseDetil) {
    if (!d.fnode) d.fnode = resolveSceneChannel(man, d.fguid, d.fport);
    if (d.fnode) out.push_back(d.fnode);
  }
  return out;
}

// Works in two passes: first each resolved camera claims its saved window, then the displaced ones
// fill the gaps. With four windows and details saved for 0, 0 and 1, the first pass gives 0, none
// and 1, and the second puts the middle camera in 2. A single pass would have given it window 1
// and pushed out the third.
SceneRecallPlan planSceneRecall(tRDScense &scene, const tDeviceMan &man, int currentCount) {
  SceneRecallPlan plan;
  plan.windowCount = scene.fdiv >= 1 && scene.fdiv <= 64 ? scene.fdiv : currentCount;
  // The lower bound of zero stops a negative current count from turning into an enormous size.
  std::vector<bool> taken(static_cast<size_t>(std::max(plan.windowCount, 0)), false);
  std::vector<std::pair<tRDScenseDetil *, int>> wanted;
  for (tRDScenseDetil &d : scene.fRDScenseDetil) {
    if (!d.fnode) d.fnode = resolveSceneChannel(man, d.fguid, d.fport);
    if (!d.fnode) continue;
    int w = d.fdivid;
    if (w < 0 || w >= plan.windowCount || taken[static_cast<size_t>(w)]) w = -1;
    if (w >= 0) taken[static_cast<size_t>(w)] = true;
    wanted.push_back({&d, w});
  }
  // the cameras whose window was not theirs to have take the free ones, in order
  size_t next = 0;
  for (auto &[d, w] : wanted) {
    if (w < 0) {
      while (next < taken.size() && taken[next]) ++next;
      // Skips this camera but goes on, because later entries may already hold a window and still
      // have to be added.
      if (next >= taken.size()) continue;  // more cameras than windows
      w = static_cast<int>(next);
      taken[next] = true;
    }
    plan.windows.push_back({w, d->fnode});
  }
  return plan;
}

// Going from 16 windows to 4, streaming windows 4 to 15 stop, and 0 to 3 stop and restart because
// the stream type changes. Going from 16 to 25 leaves sub-stream windows untouched.
LayoutKeep planLayoutKeep(const std::vector<WindowStream> &windows, const LayoutChange &change) {
  LayoutKeep k;
  for (const WindowStream &w : windows) {
    if (!w.streaming) continue;
    if (w.window >= change.windowCount) {
      k.stop.push_back(w.window);
    } else if (w.channeltype != change.channeltype) {
      k.stop.push_back(w.window);
      k.restart.push_back(w.window);
    }
  }
  return k;
}

// ---- remote settings ------------------------------------------------------------------------

std::optional<DeviceCommand> remoteSettingsCommand(tJqNodebase *node, int32_t dialogHwnd,
                                                   tJqNodebase **device, int32_t *channel) {
  tNatNvsDev *dev = nullptr;
  int32_t port = 0;
  if (node && node->fnodetype == ndNatNvsDev) {
    dev = static_cast<tNatNvsDev *>(node);
  } else if (node && node->fnodetype == ndNatDevPort && node->fowner &&
             node->fowner->fnodetype == ndNatNvsDev) {
    auto *c = static_cast<tNatDevPort *>(node);
    dev = c->device();
    port = c->port();
  }
  if (!dev) return std::nullopt;
  constexpr uint8_t groups = DVM_RemoteParamDevATTR | DVM_RemoteParamDevNET |
                             DVM_RemoteParamDevALARM | DVM_RemoteParamDevCHANNEL |
                             DVM_RemoteParamDevRECORD;
  // Pins the combined request mask, so a changed flag constant breaks the build instead of
  // silently altering the command.
  static_assert(groups == 117);
  DeviceCommand c = deviceCommand(DVM_RemoteParamDev, groups, 0, 1, dev->fNatDevInfo.guid, port);
  c.cmd.fHwnd = dialogHwnd;
  // Both outputs are optional and are written on success alone; otherwise the caller's values stay
  // as they were.
  if (device) *device = dev;
  if (channel) *channel = port;
  return c;
}

}  // namespace morvane
