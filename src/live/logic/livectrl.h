#pragma once
// The main window's live-view controls without widgets: the layout menu and its stream-type
// rule, the PTZ pad's commands, the preset list, the colour page, the current-window status,
// saving and recalling preview scenes, the rights of guarded actions and the remote-settings
// command. Everything here is a pure step: the window reads its widgets into the inputs,
// calls a step and applies the result (shows texts, sends the returned command through the
// device with sendcmdX).
//
// Threads: UI thread, like the widgets it serves. Texts are UTF-8 unless named GBK.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/remotectrl.h"
#include "core/rights.h"
#include "store/sences.h"

namespace morvane {

class tDeviceMan;
class tJqNodebase;
class tNatDevPort;

// ---- layout menu and stream type ------------------------------------------------------------

struct LayoutItem {
  const char *name;     // menu item name
  const char *caption;  // menu text
  int tag;              // window count
  const char *icon;     // picture of the menu entry
};
// The layout menu in its order ("一画面" ... "六十四画面").
const std::array<LayoutItem, 12> &layoutItems();
// A layout item is shown only when the operator may choose that many windows (fndiv).
bool layoutVisible(const LayoutItem &item, int fndiv);

inline constexpr int kMainStream = 0;
inline constexpr int kSubStream = 1;
inline constexpr const char *kMainStreamText = "主码流";
inline constexpr const char *kSubStreamText = "子码流";
const char *streamCaption(int channeltype);

// What choosing a layout does, after the window has stopped every preview.
struct LayoutChange {
  int windowCount = 0;
  int channeltype = kMainStream;  // for later previews; more than 9 windows use the sub-stream
  const char *streamCaption = kMainStreamText;  // the stream button's caption
  int current = 0;  // the current window afterwards (window 0 when the old one is gone)
};
LayoutChange chooseLayout(int tag, int currentWindow);

// A window's stream as the layout change sees it.
struct WindowStream {
  int window = 0;
  bool streaming = false;
  int channeltype = kMainStream;
};
// What a layout change does to the windows that play: those beyond the new count stop; those
// that stay keep their camera, and the ones whose stream type differs from the new layout's
// rule are opened again with that type (they are stopped with the others first).
struct LayoutKeep {
  std::vector<int> stop;     // every window to stop, the restarted ones included
  std::vector<int> restart;  // windows to open again with their camera
};
LayoutKeep planLayoutKeep(const std::vector<WindowStream> &windows, const LayoutChange &change);

// ---- the current window --------------------------------------------------------------------

// What the window reads from the preview manager about one live window.
struct LiveWindowInfo {
  int port = -1;      // negative: the window shows nothing
  int showport = -1;  // -1: the window shows nothing
  bool inuse = false;
  int32_t devPort = 0;  // channel number of the camera on its device
  TGUID devGuid{};
  std::string devName;            // UTF-8
  int cammers = 0;                // cameras of the device (tNatDevInfo.cammers)
  tJqNodebase *device = nullptr;  // the device object (opaque here)
  bool shows() const { return showport != -1; }
};

// The status panel and buttons after a selection change.
struct CurrentWindowView {
  std::string panel3;  // status panel 3 (empty: cleared)
  bool captureEnabled = false;
  bool soundEnabled = false;
  int soundImage = 1;            // 0: sound on for this window, 1: off
  bool showImageParams = false;  // the colour page is active: show them, request allowed
};
CurrentWindowView currentWindowView(const LiveWindowInfo &w, bool isSoundWindow,
                                    bool colourPageActive);

// "声音": the button shows image 1 when the current window's sound is off.
struct SoundToggle {
  bool soundOn = false;  // DVPlaysound(soundOn)
  int image = 1;
};
inline SoundToggle soundButton(int currentImage) {
  return currentImage == 1 ? SoundToggle{true, 0} : SoundToggle{false, 1};
}

// ---- PTZ pad and presets ----------------------------------------------------------------------

// A command for the device of the current window: send `cmd` with `payload` through sendcmdX.
struct DeviceCommand {
  tRemoteCtrl cmd{};
  std::string payload;  // bytes after the record (preset name for "设置")
};

// Sub-codes of the pad (the buttons' tags).
inline constexpr uint8_t ptzSetPreset = 15, ptzGotoPreset = 16, ptzDelPreset = 17, ptzCruise = 18,
                         ptzQueryPresets = 21;
// Press/release buttons: directions, lens, wiper and light (1-14, 19, 20).
bool ptzIsPressButton(uint8_t subcode);
// Click buttons: the preset row (15-18, 21).
bool ptzIsClickButton(uint8_t subcode);

// Mouse press on a press/release button; none when the window shows nothing or the sub-code is
// no press button. `speed` is the speed bar (2-10).
std::optional<DeviceCommand> ptzPress(const LiveWindowInfo &w, uint8_t subcode, int speed);
// Mouse release: DVM_PtzStop with the same sub-code.
std::optional<DeviceCommand> ptzRelease(const LiveWindowInfo &w, uint8_t subcode);

// Click on a preset button. `comboGbk` is the drop-down text as GBK bytes. For 16/17 it must be
// "index,name" with an index of 0-255 (the index travels in one byte); otherwise nothing is
// sent. For 21 the window clears the list before sending (clearList).
struct PresetClick {
  DeviceCommand command;
  bool clearList = false;
};
std::optional<PresetClick> presetClick(const LiveWindowInfo &w, uint8_t subcode, int speed,
                                       std::string_view comboGbk);

// The presets reply as it comes off the link: `data` points at the bytes after the command
// record (u32 count, then count tPreset). None when the count lies about the bytes received.
std::optional<std::vector<tPreset>> parsePresetsReply(const uint8_t *data, size_t length);
// The list lines "%d,%s" (index, name as UTF-8) in the order received.
std::vector<std::string> presetLines(const tPreset *presets, size_t count);
// The same from a WM_PresetsBack message (wParam count, lParam the array; null gives none).
std::vector<std::string> presetLinesFromMessage(uintptr_t wParam, intptr_t lParam);

// ---- colour page -----------------------------------------------------------------------------

struct TrackBarValue {
  int min = 0, max = 0, position = 0;
};
struct ImageParamView {
  bool setBars = false;  // brightness, contrast and saturation bars take the values below
  bool setHue = false;   // the hue bar too (only when its maximum is non-zero)
  TrackBarValue brightness, contrast, saturation, hue;
  bool sendRequest = false;  // no values yet: send imageParamRequest and wait for sub-code 4
};
// From channel 0's tJqimageParam of the current window's device. Nothing when the window shows
// nothing. Requests are allowed only on a selection change while the colour page is active;
// switching to the page and the answer (WM_CLIENTCMD 4 for the current window's device) show
// the values without a request.
ImageParamView imageParamView(const LiveWindowInfo &w, const tJqimageParam &p, bool requestAllowed);
// DVM_GetImageParam for the device, answered to the main window `mainHwnd`.
DeviceCommand imageParamRequest(const TGUID &device, int32_t mainHwnd);

// ---- scenes ------------------------------------------------------------------------------------

inline constexpr const char *kSceneNameCaption = "请输入保存场景名称";
inline constexpr int kSceneNameMaxChars = 50;

// A scene of the current grid: one detail per window in window order; windows in use that
// show a camera carry its device and channel. `windows` has one entry per window.
std::unique_ptr<tRDScense> buildScene(std::string_view nameUtf8,
                                      const std::vector<LiveWindowInfo> &windows);

// The channel `port` of the encoder with `device` in the model, or null when the device is
// missing, is no encoder, or has no channel at that index. The resolver of scene details.
tNatDevPort *resolveSceneChannel(const tDeviceMan &man, const TGUID &device, int32_t port);

// Recall: the channels to start, one per window in detail order (the window stops every
// preview first and starts these with a short pause between them). Resolved channels are
// cached in the details; unresolvable details are skipped.
std::vector<tNatDevPort *> recallScene(tRDScense &scene, const tDeviceMan &man);

// Recall into the scene's own layout: the window count it was saved with (the current one when
// it names none in 1..64) and each resolved camera in the window it was saved in (a detail
// whose window is out of range or already taken goes to the next free window).
struct SceneRecallPlan {
  int windowCount = 0;
  std::vector<std::pair<int, tNatDevPort *>> windows;  // window, channel; in detail order
};
SceneRecallPlan planSceneRecall(tRDScense &scene, const tDeviceMan &man, int currentCount);

// ---- remote settings ------------------------------------------------------------------------

// "远程设置" on a tree leaf: the parameter request for the leaf's device and channel, answered
// to the dialog `dialogHwnd`. `node` is a device (channel 0) or a channel (its owner and fport);
// none for any other node. `device` receives the object to send it through.
std::optional<DeviceCommand> remoteSettingsCommand(tJqNodebase *node, int32_t dialogHwnd,
                                                   tJqNodebase **device, int32_t *channel);

}  // namespace morvane
