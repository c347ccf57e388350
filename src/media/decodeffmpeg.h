#pragma once
// The back-end of every device type but Dahua: H.264 through our decoding library, and G.711 sound
// through its own TWaveOut. Sound is played on the receiving thread; video is handed to the
// decoding threads (one lane per port, frames in order), so the network workers only read.

#include <memory>
#include <mutex>
#include <string>

#include "media/decodelanes.h"
#include "media/decodesdk.h"
#include "media/h264decoder.h"
#include "media/waveout.h"

namespace morvane {

struct tPlayH264 {
  std::atomic<uint32_t> fdecodehd{0};  // decoder handle, 0 = none
  VideoSurface *fshowhd = nullptr;  // surface the port draws into
  int fport = 0;
  std::atomic<bool> finuse{false};
  std::atomic<bool> fsound{false};  // audio of this port goes to the speaker
  std::atomic<uint32_t> fgen{0};     // bumped at open and close: older queued frames are dropped
};

class tDecodeFFMpeg : public tDecodeSdk {
 public:
  // `sdir` is the program directory. `lib` is the decoding library (nullptr: it did not load);
  // `sound` opens the sound device for fWaveOut.
  explicit tDecodeFFMpeg(std::string sdir, std::unique_ptr<H264DecoderLib> lib = H264DecoderLib::load(),
                         PcmOpener sound = alsaOpener());
  ~tDecodeFFMpeg() override;

  int GetFreePort(VideoSurface *hd) override;
  bool PlayOpen(int nport, VideoSurface *hd, TPlayType playtype, DecBackSink *dw) override;
  bool PlayClose(int nport) override;
  bool PlayClearbuf(int nport) override;
  bool addframe(int nport, const uint8_t *buf, int nlen, int frametype) override;
  int PlayCtrl(int nport, int fctrl) override;
  int PlaySetcolor(int nport, uint8_t fbri, uint8_t fse, uint8_t fcon) override;
  int PlaySound(int nport, bool b) override;
  int Resized(int nport, int wd, int wh) override;

  // Waits until the frames given to the port so far are decoded and drawn.
  void WaitDrawn(int nport);
  // Decoding threads started so far.
  int decodeThreads() const { return m_lanes ? m_lanes->threadsStarted() : 0; }

  // Decoding counters of a port's decoder (zeros when it has none).
  H264DecodeStats portStats(int nport) const;
  TWaveOut &waveOut() { return *fWaveOut; }
  bool loaded() const { return fHDPlayDll != nullptr; }

 private:
  // On a decoding thread: one queued frame of a port, unless the port was reopened or closed since.
  void decodeQueued(int nport, const uint8_t *data, int len, int64_t receivedNs, uint32_t gen);

  std::string m_dir;
  std::unique_ptr<H264DecoderLib> fHDPlayDll;
  mutable std::recursive_mutex flock;
  tPlayH264 PlayH264ls[cnPortCount];
  std::unique_ptr<TWaveOut> fWaveOut;
  std::unique_ptr<DecodeLanes> m_lanes;  // last: its threads stop first
};

}  // namespace morvane
