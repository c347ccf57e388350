#pragma once
// The rules of a play command for one playback window: what the window's playback state
// becomes and which control message goes to the stream server. Pure; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

struct PlayCtrlStep {
  bool send = true;            // a control message goes out
  std::vector<uint8_t> message;
  double speed = 1;            // the window's speed afterwards
  bool setState = false;       // fplaystate := state
  uint8_t state = 0;
  bool decoderCtrl = false;    // the decoder port gets PlayCtrl(port, fctrl)
  // Then these PlayCtrl calls (67 faster, 68 slower, one per factor of two) bring the
  // decoder's own pace to the window's new speed: the container engine times pictures by
  // their stream times, so without them a recording sent at 2x would still be shown at 1x
  // and fall behind the time axis. The H.264 decoder ignores them.
  std::vector<uint8_t> decoderSpeed;
  bool clearDecoder = false;   // the decoder port's buffered frames are dropped (seek)
  bool stopStream = false;     // the channel stream is stopped
};

// `speed` is the window's speed before the command; `position` the seek target (56 only).
PlayCtrlStep playCtrlStep(uint8_t fctrl, double speed, double position = 0);

// The 2-byte faster/slower message for a speed: 68 and 1/speed below 1, else 67 and speed.
std::vector<uint8_t> speedMessage(double speed);

// Texts of a speed: the status-bar panel ("播放速度: 正常") and the window caption
// ("正常速度"); both empty for 0 (nothing started).
std::string speedStatusText(double speed);
std::string speedCaptionText(double speed);

}  // namespace morvane
