#pragma once
// The file side of one download task: which received frames go into the target file and how
// (raw H.264 video, or MPEG-TS with the sound turned into AAC; a Dahua device's container
// chunks go whole into a raw file and unwrapped into a TS), where the range ends, the progress,
// and what a reconnect restarts from.
//
// Frames of the group of pictures being received are held until the next key frame arrives
// and are only then written. So the file always ends at a key-frame boundary, and after a
// reconnect — which restarts the stream at the held key frame's time, where the server sends
// the same bytes again — the held frames are dropped and the file comes out equal to an
// uninterrupted download. The TS packer lives as long as the writer, so its counters run on.
//
// Not thread-safe: the task's slot lock serialises the worker that writes and the UI thread
// that restarts or closes it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/tsenpack.h"

namespace morvane {

enum class WriteResult { More, Finished, Failed };

class DownloadWriter {
 public:
  // `cutType` 0 TS, 1 raw H.264. Opens (replaces) `path`; ok() tells whether it opened.
  DownloadWriter(std::string path, int cutType, double cutBegin, double cutEnd);
  ~DownloadWriter();
  bool ok() const { return m_file != nullptr && !m_failed; }
  const std::string &path() const { return m_path; }

  // The stream (re)starts at `start`: frame times without a stamp count from there.
  void restartAt(double start);
  // One media message (type, time as sent, payload). Finished at "EOF" or at the first frame
  // at or after the range end (which is written); Failed when the file cannot be written.
  WriteResult frame(uint8_t type, double time, const uint8_t *data, size_t n);
  // Writes the held frames and closes; false when a write failed.
  bool finish();
  // Where a reconnect asks the server to start: the held key frame's time, else the range
  // begin (nothing written yet) or the last frame's time.
  double restartTime() const;
  // Drops the held frames and waits for a key frame again (before the stream restarts).
  void dropHeld();

  // Progress: 0..100 from the range and the last frame time.
  int percent() const { return m_percent; }
  double lastFrameTime() const { return m_lastTime; }
  uint64_t bytesWritten() const { return m_bytes; }
  uint64_t videoFrames() const { return m_videoFrames; }
  // The key frames seen after a restart whose bytes differ from the held one (logged).
  uint64_t mismatchedRestarts() const { return m_mismatch; }
  // Container chunks (of Dahua devices) left out of a TS: malformed, or of a codec it cannot
  // hold (logged).
  uint64_t droppedChunks() const { return m_dropped; }

 private:
  struct Held {
    uint8_t type;
    std::vector<uint8_t> data;
  };
  bool writeHeld();
  bool writeOne(const Held &h);
  bool writeDhav(const Held &h);
  bool packTs(uint8_t type, const uint8_t *data, size_t n);
  void dropChunk(const char *what);
  bool put(const uint8_t *p, size_t n);
  void progress(double t);

  std::string m_path;
  std::FILE *m_file = nullptr;
  const int m_cutType;
  const double m_cutBegin, m_cutEnd;
  bool m_needKey = true;
  bool m_failed = false;
  double m_synth = 0;  // stamp of frames that carry none
  double m_lastTime = 0;
  double m_heldTime = 0;
  int m_percent = 0;
  uint64_t m_bytes = 0, m_videoFrames = 0, m_mismatch = 0, m_dropped = 0;
  std::vector<Held> m_held;
  std::vector<uint8_t> m_restartKey;  // the dropped key frame, to compare with what comes back
  std::unique_ptr<tJQTSEnpackM> m_ts;
  std::unique_ptr<tJQAccEnpackM> m_aac;
};

// Whole seconds from begin to t × 100 div whole seconds of the range; a range under one second
// counts as 100.
int downloadPercent(double begin, double end, double t);

}  // namespace morvane
