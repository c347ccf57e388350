#pragma once
// The alarm sound: loops a WAV file ("ALARM.wav" in the working directory) on the sound device
// while an alarm is active. Without a sound device or file it stays silent and logs once.
// Threads: play/stop from the UI thread; the loop runs on a thread of its own.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/pcmout.h"

namespace morvane {

// 16-bit PCM read from a RIFF/WAVE file.
struct WavSound {
  unsigned rate = 0;
  unsigned channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Reads a PCM 16-bit WAV file; false when it is missing or of another kind.
bool readWavFile(const std::string &path, WavSound &out);
bool parseWav(const uint8_t *data, size_t size, WavSound &out);

class tAlarmSound {
 public:
  explicit tAlarmSound(PcmOpener opener = alsaOpener(), std::string file = "ALARM.wav");
  ~tAlarmSound();  // stop
  tAlarmSound(const tAlarmSound &) = delete;
  tAlarmSound &operator=(const tAlarmSound &) = delete;

  // Starts looping the file unless it already loops (returns at once).
  void play();
  // Stops the loop if it runs (returns when the sound has stopped).
  void stop();

  bool fplay() const { return m_play.load(); }
  // Times the whole file was handed to the device since play().
  uint64_t loops() const { return m_loops.load(); }

 private:
  PcmOpener m_opener;
  std::string m_file;
  std::mutex m_mutex;
  std::thread m_thread;
  std::atomic<bool> m_play{false};
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_loops{0};
  bool m_logged = false;
};

}  // namespace morvane
