/*
 * Plays interleaved 16-bit samples through ALSA. The opener silences ALSA's error printing, opens
 * the device in non-blocking mode and hands it to an object that closes it on destruction. Writing
 * loops over partial writes, a full device and recoverable errors until everything is queued, stop
 * is set or recovery fails.
 */
#include "media/pcmout.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace morvane {

namespace {

void silentAlsaError(const char *, int, const char *, int, const char *, ...) {}

void silenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&silentAlsaError); });
}

class AlsaPcm : public PcmDevice {
 public:
  AlsaPcm(snd_pcm_t *pcm, unsigned channels) : m_pcm(pcm), m_channels(channels) {}
  ~AlsaPcm() override { snd_pcm_close(m_pcm); }

  bool write(const int16_t *samples, size_t frames, const std::atomic<bool> &stop) override {
    while (frames > 0) {
      if (stop.load(std::memory_order_relaxed)) return false;
      const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, samples, frames);
      if (n == -EAGAIN) {
        // the device is full; wait a little so stop is noticed within ~50 ms
        snd_pcm_wait(m_pcm, 50);
        continue;
      }
      if (n < 0) {
        // Recovery, for example after an underrun, makes the device ready again, and the same
        // samples are then offered once more.
        if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) return false;
        continue;
      }
      // A write may take only part: 100 stereo frames accepted move the pointer by 200 samples and
      // the count by 100.
      samples += static_cast<size_t>(n) * m_channels;
      frames -= static_cast<size_t>(n);
    }
    return true;
  }

  void drop() override {
    snd_pcm_drop(m_pcm);
    // After a drop the device accepts no samples until it is prepared again.
    snd_pcm_prepare(m_pcm);
  }

 private:
  snd_pcm_t *m_pcm;
  unsigned m_channels;
};

}  // namespace

std::unique_ptr<PcmDevice> openAlsaPcm(const std::string &device, unsigned rate, unsigned channels) {
  silenceAlsa();
  snd_pcm_t *pcm = nullptr;
  if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  // 200 ms of device buffer: enough to ride over a late network frame, short enough for live sound
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                         200000) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaPcm>(pcm, channels);
}

PcmOpener alsaOpener(std::string device) {
  return [device = std::move(device)](unsigned rate, unsigned channels) {
    return openAlsaPcm(device, rate, channels);
  };
}

}  // namespace morvane
