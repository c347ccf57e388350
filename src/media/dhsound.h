#pragma once
// Sound of the play engine: which one port is heard (one at a time, as PLAY_PlaySound says), and
// each port's decoding of its audio packets (A-law, µ-law, AAC, PCM) into the 8 kHz mono samples
// the wave output plays, at the port's volume.
//
// Threads: DhSound may be called from any thread. A DhAudioDecoder belongs to its port's thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/ffmpegutil.h"
#include "media/pcmout.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace morvane {

class TWaveOut;

class DhSound {
 public:
  explicit DhSound(PcmOpener opener);
  ~DhSound();
  DhSound(const DhSound &) = delete;
  DhSound &operator=(const DhSound &) = delete;

  // This port is heard from now on; the one heard before falls silent.
  void select(int port);
  // No port is heard.
  void silence();
  // The port heard, -1 for none.
  int selected() const;
  // Queues `count` samples (8 kHz mono) of a port; dropped unless that port is the one heard.
  void play(int port, const int16_t *samples, size_t count);

  static constexpr int kPorts = 256;
  static constexpr uint16_t kFullVolume = 0xFFFF;
  // A port's volume: 0 silent .. 0xFFFF the samples as decoded (the default). False outside
  // the ports.
  bool setVolume(int port, uint16_t volume);
  uint16_t volume(int port) const;
  // Scales `count` samples by `volume` (0xFFFF leaves them as they are).
  static void applyVolume(int16_t *samples, size_t count, uint16_t volume);

 private:
  std::atomic<int> m_port{-1};
  std::atomic<uint16_t> m_volume[kPorts];
  std::mutex m_mutex;
  std::unique_ptr<TWaveOut> m_out;
};

class DhAudioDecoder {
 public:
  // `sound` outlives the decoder.
  DhAudioDecoder(DhSound &sound, int port) : m_sound(sound), m_port(port) {}

  // Decodes one packet of the audio stream `st` and plays it; does nothing while the port is not
  // the one heard. A change of codec makes a new decoder.
  void decode(const AVStream *st, const AVPacket *pkt);
  // Forgets what the decoder holds (the buffer was reset).
  void flush();
  // Frees the decoder and the resampler.
  void reset();

 private:
  struct SwrDeleter {
    void operator()(SwrContext *s) const { swr_free(&s); }
  };

  DhSound &m_sound;
  const int m_port;
  ff::CodecCtxPtr m_audio;
  AVCodecID m_audioCodec = AV_CODEC_ID_NONE;
  std::unique_ptr<SwrContext, SwrDeleter> m_swr;
  std::vector<int16_t> m_pcm;
};

}  // namespace morvane
