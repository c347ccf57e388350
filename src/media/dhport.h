#pragma once
// One port of the play engine: its source buffer, and the thread that probes, demuxes, decodes,
// paces and draws what arrives in it. DhPlay forwards the PLAY_* calls of a port here.
//
// Threads: the public members may be called from any thread; m_mutex guards what they share with
// the port's thread (started by play, ended by stop, close or the destructor).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "media/dhplay.h"
#include "media/dhsound.h"
#include "media/ffmpegutil.h"
#include "media/frameconvert.h"
#include "media/livepacer.h"
#include "media/pacingclock.h"
#include "media/sourcebuffer.h"

namespace morvane {

class DhPort {
 public:
  // `sound` outlives the port.
  DhPort(DhSound &sound, int index) : m_index(index), m_audio(sound, index) {}
  ~DhPort() { stop(); }
  DhPort(const DhPort &) = delete;
  DhPort &operator=(const DhPort &) = delete;

  // Makes the source buffer (poolSize clamped to DhPlay's limits); false when already open.
  bool open(const uint8_t *head, uint32_t headSize, uint32_t poolSize);
  // Copies the bytes into the source buffer; false when they do not fit or the port is closed.
  bool input(const uint8_t *buf, uint32_t size);
  // Stops the thread and frees the buffer; false when the port was not open.
  bool close();
  // Starts the thread (or resumes it at normal speed) drawing into `surface` (not owned).
  bool play(VideoSurface *surface);
  // Ends the thread; waits for it.
  bool stop();
  bool pause(bool on);
  // Speed level up (+1) or down (-1), within 1/16..16.
  bool speed(int delta);
  bool step();
  // Drops what is buffered; the picture resumes at the next key frame.
  bool reset();
  bool setCallback(DHDecCallBack cb, void *user);
  bool setCallbackStream(uint32_t stream);
  bool setMode(uint32_t mode);

  bool isOpened() const;
  DhPortStats stats() const;
  double speedFactor() const;

 private:
  template <typename F>
  bool control(F &&f);

  // ---- source buffer (m_mutex held) ----
  bool pushLocked(const uint8_t *buf, uint32_t size);
  int read(uint8_t *buf, int size, uint64_t generation);
  static int readPacket(void *opaque, uint8_t *buf, int size);
  bool stopping();
  uint64_t generation();
  const AVInputFormat *probeBuffered(uint64_t gen);

  // ---- the port's thread ----
  void run();
  bool handlePacket(AVFormatContext *fc, AVPacket *pkt, uint64_t gen);
  bool pace(AVStream *st, uint64_t gen);
  void present();
  void callBack(DHDecCallBack cb, void *user, int64_t mediaUs);
  void handleAudio(AVStream *st, AVPacket *pkt);
  // Notes the receipt and arrival of the push that completed the bytes up to `end` as those of
  // the packet being decoded (m_mutex held).
  void receiptUpTo(uint64_t end);
  bool live() const { return m_mode == 0; }
  // A live port whose input does not fit drops what it holds (m_mutex held).
  void dropBacklogLocked();
  // What is buffered behind the packet being decoded (m_mutex held).
  LivePacer::Behind behindLocked() const;

  const int m_index;

  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_opened = false;
  uint32_t m_mode = 0;
  SourceBuffer m_source;
  VideoSurface *m_surface = nullptr;
  bool m_stopping = false;
  PacingClock m_clock;
  LivePacer m_live;
  uint64_t m_generation = 0;
  DHDecCallBack m_callback = nullptr;
  void *m_user = nullptr;
  bool m_cbVideo = false;
  DhPortStats m_stats;
  std::thread m_thread;
  // What was pushed, oldest first, and the bytes that left the buffer, so that a packet's place
  // in the stream names the push that completed it.
  struct Push {
    uint64_t end;        // bytes pushed in all once this push was in
    int64_t receiptNs;   // receipt of the frame by the channel stream, 0 when unknown
    int64_t arrivedNs;   // when it was pushed
    bool picture;        // not a device's sound chunk
  };
  std::deque<Push> m_receipts;
  uint64_t m_pushedBytes = 0;
  uint64_t m_poppedBytes = 0;

  // owned by the port's thread
  ff::CodecCtxPtr m_video;
  AVCodecID m_videoCodec = AV_CODEC_ID_NONE;
  DhAudioDecoder m_audio;
  ff::FramePtr m_frame, m_last;
  FrameConverter m_converter;
  bool m_needKey = true;
  uint64_t m_streamBase = 0;    // m_poppedBytes when the demuxer's reading began
  int64_t m_pktReceivedNs = 0;  // receipt time of the packet being decoded, 0 when unknown
  int64_t m_pktArrivedNs = 0;   // when its last byte was pushed
  uint64_t m_pktEnd = 0;        // where what waits behind it begins, in the stream pushed
  bool m_lookAhead = false;         // the demuxer reads into the next picture to end one
  uint64_t m_callbackFrames = 0;
  std::vector<uint8_t> m_yuv;
  std::vector<uint8_t> m_probe;
};

}  // namespace morvane
