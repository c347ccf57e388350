/*
 * Turns a play command and the window's current speed into a PlayCtrlStep for the caller to carry
 * out, and words a speed for display. playCtrlStep starts from a one-byte message and an unchanged
 * speed, lets the command's case override them, then derives the decoder's speed calls from the
 * ratio of new to old speed. Nothing is remembered between calls, so the resulting speed has to
 * come back in with the next command.
 */
#include "media/playctrl.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/remotectrl.h"

namespace morvane {

std::vector<uint8_t> speedMessage(double speed) {
  if (speed < 1 && speed > 0)
    return {DVM_PlaySlow, static_cast<uint8_t>(static_cast<int>(1 / speed))};
  return {DVM_PlayFast, static_cast<uint8_t>(static_cast<int>(speed))};
}

PlayCtrlStep playCtrlStep(uint8_t fctrl, double speed, double position) {
  PlayCtrlStep s;
  s.speed = speed;
  s.message = {fctrl};
  switch (fctrl) {
    case DVM_PlayChangePos: {
      s.setState = true;
      s.state = fctrl;
      // Growing the message keeps the command in byte 0; the position follows as eight raw bytes
      // in host byte order.
      s.message.resize(9);
      std::memcpy(s.message.data() + 1, &position, 8);
      s.clearDecoder = true;
      break;
    }
    case DVM_Play:
    case DVM_PlayPause:
    case DVM_PlayCutMode:
      s.setState = true;
      s.state = fctrl;
      s.speed = 1;
      s.decoderCtrl = true;
      break;
    case DVM_PlayFast:
      // Doubling from 1 ends at 4: the next step would reach 8, so nothing is sent and the speed
      // stays.
      if (speed * 2 >= 8) {
        s.send = false;
        s.message.clear();
        return s;
      }
      s.speed = speed * 2;
      s.message = speedMessage(s.speed);
      break;
    case DVM_PlaySlow:
      // at 1/4 the speed stays and the 1/4 scale is sent again
      if ((speed / 2) * 4 >= 1) s.speed = speed / 2;
      s.message = speedMessage(s.speed);
      break;
    case DVM_PlayCut:
      s.decoderCtrl = true;
      s.setState = true;
      s.state = fctrl;
      break;
    case DVM_PlayCutEnd:
      s.decoderCtrl = true;
      break;
    case DVM_PlayStop:
      s.setState = true;
      s.state = fctrl;
      s.stopStream = true;
      break;
    default:
      break;
  }
  // A speed of 0 has no usable ratio or logarithm, so it gives no decoder calls.
  if (speed > 0 && s.speed > 0) {
    // From 1 to 2 is +1, one faster call; from 1/2 to 1/4 is -1, one slower call.
    const int levels = static_cast<int>(std::lround(std::log2(s.speed / speed)));
    s.decoderSpeed.assign(static_cast<size_t>(std::abs(levels)),
                          levels > 0 ? DVM_PlayFast : DVM_PlaySlow);
  }
  return s;
}

std::string speedStatusText(double speed) {
  if (speed <= 0) return {};
  if (speed == 1) return "播放速度: 正常";
  if (speed < 1) return "播放速度: " + std::to_string(static_cast<int>(1 / speed)) + "倍慢速";
  return "播放速度: " + std::to_string(static_cast<int>(speed)) + "倍加速";
}

std::string speedCaptionText(double speed) {
  if (speed <= 0) return {};
  if (speed == 1) return "正常速度";
  // The reciprocal is shown, cut to a whole number: 0.25 reads as 4.
  if (speed < 1) return std::to_string(static_cast<int>(1 / speed)) + "倍慢速";
  return std::to_string(static_cast<int>(speed)) + "倍快速";
}

}  // namespace morvane
