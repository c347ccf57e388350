#pragma once
// Channel streams: the video of one camera channel for one window, over a media connection of
// its own to the platform server. A stream record (tJqPewInfo) says which device and channel,
// which decoder port and window, which connection and, for recordings, the playback state
// (tJqPewPlay). ChannelStream runs them for the encoder object: it opens the decoder port,
// takes a connection from the pool, sends the stream request when connected, hands every
// received frame to the device's decoder back-end, keeps the windows' byte counters,
// synthesises playback times where frames carry none, and stops the stream.
//
// Threads: start/stop/closecut on the UI thread; DealVedioData on the worker that reads the
// stream's connection (one frame at a time per connection). Fields a worker reads while the UI
// thread changes them are atomics. A stream record must stay where it is (it is the
// connection's user value) from start until stop has returned.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/records.h"
#include "media/datachain.h"
#include "media/decodesdk.h"
#include "model/nodes.h"
#include "net/ioclientmem.h"

namespace morvane {

class tDecodeMem;
class VideoSurface;

// Playback state of a recorded stream.
struct tJqPewPlay {
  std::atomic<uint8_t> fplaystate{DVM_PlayNone};  // DVM_PlayPause (73): paused
  uint8_t fCutType = 0;                           // non-zero: the cut file gets a trailer
  double fcutbegintime = 0;
  double fcutendtime = 0;
  std::FILE *fCutHd = nullptr;  // the cut file (written by the download side), null when none
  // Single-frame stepping (72): the receive path queues frames here instead of decoding
  // them, and stands still while fDataChainLimit bytes are queued (fDataChainFull).
  TDataChain fDataChain;
  std::atomic<uint32_t> fDataChainLimit{30u << 20};  // set by the UI thread, read by the worker
  double fchangetime = 0;
  double fpriwtime = 0;  // where to start playing (OLE date-time)
  uint32_t fpriwtimex = 0;
  uint16_t fdecodestate = 0;
  std::unique_ptr<OwnedPlayFrame> fpframe;  // taken from the queue, not yet decoded (UI thread)
  double fspeed = 1;
  uint16_t fScaleSecond = 0;
  double fpostime = 0;
  double flastpostime = 0;  // the synthesised playback time (worker)
  int fidx = 0;
  std::atomic<bool> fDataChainFull{false};
  // A stream opened ahead of its window's next file: once its first frame is queued the
  // server is paused, so the waiting stream holds no connection worker; the switch resumes it.
  std::mutex fholdMutex;
  bool fpauseAfterFirst = false;  // under fholdMutex
  bool fpauseSent = false;        // under fholdMutex
  bool fneediframe = false;
  uint32_t fframenum = 0;  // video frames counted towards the next second (worker)
  double fPlayEndTime = 0;  // where to stop
};

// One stream of one window.
struct tJqPewInfo {
  tNatNvsDev *NatNvsDev = nullptr;
  int nlen = 0;
  const tJQPlayFileinfo *pjq = nullptr;  // the recording to play; null for live video
  std::atomic<int> port{-1};             // decoder port; -1 once stopped
  int devPort = 0;                       // channel number on the device
  std::atomic<int> showport{-1};         // window index in its panel; -1 once stopped
  tJqPewPlay *JqPewPlay = nullptr;       // null for live video
  uint8_t channeltype = 0;               // 0 main, 1 sub stream
  std::atomic<bool> inuse{false};
  std::vector<uint8_t> frbuf;
  int frnLLen = 0;
  int frbuflen = 0;

  // The media connection (ioclient); ioclientUp is a second slot the client never fills.
  std::shared_ptr<TIOClient> ioclient() const;
  std::shared_ptr<TIOClient> ioclientUp;

 private:
  friend class ChannelStream;
  friend struct ChannelStreams;
  mutable std::mutex m_ioMutex;
  std::shared_ptr<TIOClient> m_ioclient;
  std::atomic<TIOClient *> m_io{nullptr};  // what workers test: exists and is active
};

// The two stream records of a camera channel (main and sub), each with the viewers attached to
// it, and the channel's playback list. Freeing it stops a stream still previewing.
struct ChannelStreams {
  struct Stream {
    tJqPewInfo info;
    std::vector<tJqPewInfo *> viewers;
    std::mutex lock;
  };
  Stream main, sub;
  std::vector<tJqPewInfo *> playls;
  std::mutex playlock;
  std::atomic<double> flastRealdatatime{0};

  ~ChannelStreams();
};

// Makes the channel's stream records when it has none (devPort := the channel number).
ChannelStreams &channelStreams(tNatDevPort &channel);

// What the streams need from the program: the pool their connections come from, the decoder
// registry (a device without a back-end gets one by its type), and the windows' byte counters.
struct ChannelStreamHost {
  TIOClientMem *pool = nullptr;
  tDecodeMem *decoders = nullptr;
  // Adds `bytes` to the "%dKB/s" counter of window `showport` of the live panel (playback
  // false) or of the playback panel. Worker thread; must not block.
  std::function<void(bool playback, int showport, uint32_t bytes)> addBytes;
  // Pauses of the stop sequence (the server's time to act on the stop byte); tests shorten them.
  std::chrono::milliseconds stopWait{200};
  std::chrono::milliseconds releaseWait{15};
  std::chrono::milliseconds pauseStep{20};
};

class ChannelStream {
 public:
  // Installs `host` (not owned; it outlives every stream) and the device model's media hooks.
  static void install(ChannelStreamHost *host);
  static ChannelStreamHost *host();

  // Starts live video of stream.devPort into `window`. Takes a decoder port when stream.port is
  // -1. False when nothing was started (no top-level server, no decoder, port refused).
  static bool startPreview(tNatNvsDev &dev, VideoSurface *window, tJqPewInfo &stream);
  // The same for the recording stream.pjq from JqPewPlay->fpriwtime to ->fPlayEndTime.
  static bool startPlay(tNatNvsDev &dev, VideoSurface *window, tJqPewInfo &stream);
  // Stops either kind: port and window -1, stop byte, connection released, decoder port closed.
  static void stop(tJqPewInfo &stream);
  // Stops several streams at once, each in the same order as stop, with the pauses shared:
  // every stop byte first, one stop pause, every connection released, one release pause, then
  // every decoder port closed. Null entries are skipped.
  static void stopAll(const std::vector<tJqPewInfo *> &streams);

  // Connected callbacks (any thread that connects): send the live or the recording request.
  static void ClientConnected(tNatNvsDev &dev, tJqPewInfo *stream);
  static void HisClientConnected(tNatNvsDev &dev, tJqPewInfo *stream);
  // Data callback of every media connection of a device: one media message of `length` bytes
  // (type, 8-byte time, data).
  static void DealVedioData(tNatNvsDev &dev, const uint8_t *payload, size_t length, tJqPewInfo *stream);
  static void DealVedioplay(tNatNvsDev &dev, const uint8_t *payload, size_t length, tJqPewInfo &stream);
  // Finishes the cut file: trailer when fCutType is set, then closed.
  static void closecut(tNatNvsDev &dev, tJqPewInfo &stream);

  // Forwarded to the device's back-end.
  static bool PlayClearbuf(tNatNvsDev &dev, int port);
  static int PlayCtrl(tNatNvsDev &dev, int port, int control);
  static bool playoneframe(tNatNvsDev &dev, int port, const uint8_t *data, int frametype, int length);

  // The device's decoder back-end, fetched from the registry on first use; null when none.
  static tDecodeSdk *decoder(tNatNvsDev &dev);

 private:
  static bool start(tNatNvsDev &dev, VideoSurface *window, tJqPewInfo &stream, bool recorded);
  static std::shared_ptr<TIOClient> takeConnection(tJqPewInfo &stream);
};

// The stream records of the live grid, one per window, behind the three operations the grid
// calls (the preview manager's stream ops).
class PreviewStreams {
 public:
  static constexpr int cnWindows = 64;
  ~PreviewStreams();  // stops every stream

  // Starts live video of `channel` of `dev` (stream type 0 main / 1 sub) in window `window`
  // drawing into `surface`; the decoder port, or -1.
  int start(tNatNvsDev &dev, int channel, uint8_t channeltype, VideoSurface &surface, int window);
  void stop(tNatNvsDev &dev, int window, int port);
  // Stops the streams of several windows together (one shared pause, see stopAll).
  void stopMany(const std::vector<int> &windows);
  void playSound(tNatNvsDev &dev, int port, bool on);

  tJqPewInfo &record(int window) { return fJqPewInfols[window]; }

 private:
  tJqPewInfo fJqPewInfols[cnWindows];
};

}  // namespace morvane
