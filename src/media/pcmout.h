#pragma once
// A PCM playback device (16-bit signed, interleaved). The ALSA one is the real sound card; the
// name "default" is the system's default output, "null" ALSA's discarding device.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace morvane {

class PcmDevice {
 public:
  virtual ~PcmDevice() = default;
  // Plays `frames` samples per channel; returns when they are queued in the device, or early
  // (false) when `stop` becomes true or the device fails. Called from one thread at a time.
  virtual bool write(const int16_t *samples, size_t frames, const std::atomic<bool> &stop) = 0;
  // Throws away what is queued (the device stays usable).
  virtual void drop() = 0;
};

// Opens a device for the given format; nullptr when it cannot be opened.
using PcmOpener = std::function<std::unique_ptr<PcmDevice>(unsigned rate, unsigned channels)>;

// ALSA device by name. ALSA's own error printing is silenced once for the process.
std::unique_ptr<PcmDevice> openAlsaPcm(const std::string &device, unsigned rate, unsigned channels);
PcmOpener alsaOpener(std::string device = "default");

}  // namespace morvane
