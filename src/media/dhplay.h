#pragma once
// Our play engine for streams of Dahua devices, with the PLAY_* entry points the client uses.
// Per port: a source buffer the caller's bytes are copied into (PLAY_InputData), stream probing
// through libavformat (raw H.264, the "dhav" container, MPEG-TS) reading from that buffer, and a
// thread that demuxes, decodes and draws. A file stream is paced by the stream's own times (25
// frames/s when it carries none); a real-time stream is drawn as it is decoded, within a small
// jitter allowance, and drops its backlog rather than lag. Pause, fast, slow, single step and
// buffer reset act locally on that thread.
//
// Threads: every entry point may be called from any thread; each port has its own lock. The
// decode callback and the surface's pictureReady run on the port's thread.

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/records.h"
#include "media/pcmout.h"
#include "media/videosurface.h"

namespace morvane {

class DhPort;
class DhSound;

// port, YUV 4:2:0 planar picture, its size in bytes, description (nType 3), user value, reserved
using DHDecCallBack = void (*)(int nPort, const uint8_t *pBuf, int nSize,
                               const TFRAME_INFO *pFrameInfo, void *nUser, int nReserved);

struct DhPortStats {
  uint64_t bytesIn = 0;       // accepted by PLAY_InputData
  uint64_t bytesRefused = 0;  // refused because the source buffer was full or the port not open
  uint64_t bytesDropped = 0;  // live: buffered bytes dropped so that newer input fits
  uint64_t packets = 0;       // video packets demuxed
  uint64_t pictures = 0;      // pictures decoded
  uint64_t shown = 0;         // pictures drawn
  uint64_t dropped = 0;       // live: pictures not drawn because newer ones were already here
  uint64_t errors = 0;        // packets the decoder rejected
  uint64_t audioPackets = 0;
  int width = 0, height = 0;
  char format[16] = {};  // demuxer name once probed
};

class DhPlay {
 public:
  static constexpr int kMaxPorts = 256;
  static constexpr uint32_t kMinSourceBuffer = 64 * 1024;
  static constexpr uint32_t kMaxSourceBuffer = 64 * 1024 * 1024;

  // nullptr when libavformat/libavcodec lack what the engine needs (it "does not load").
  static std::unique_ptr<DhPlay> load(PcmOpener sound = alsaOpener());
  ~DhPlay();
  DhPlay(const DhPlay &) = delete;
  DhPlay &operator=(const DhPlay &) = delete;

  bool PLAY_GetFreePort(int *plPort);
  // 0: real-time stream (the default: drawn on arrival), 1: file stream (paced by its times).
  // Before PLAY_OpenStream.
  bool PLAY_SetStreamOpenMode(int nPort, uint32_t nMode);
  // Makes the source buffer (bytes, clamped to 64 KiB..64 MiB); a file header, when given, is
  // the first data of the stream.
  bool PLAY_OpenStream(int nPort, const uint8_t *pFileHeadBuf, uint32_t nSize,
                       uint32_t nBufPoolSize);
  // Copies the bytes into the source buffer. When they do not fit: a file stream refuses them
  // (false, nothing copied); a real-time stream drops what it holds and goes on from them.
  bool PLAY_InputData(int nPort, const uint8_t *pBuf, uint32_t nSize);
  bool PLAY_CloseStream(int nPort);
  // Starts (or resumes at normal speed) decoding and drawing into hWnd (not owned).
  bool PLAY_Play(int nPort, VideoSurface *hWnd);
  bool PLAY_Stop(int nPort);
  // 1 pauses, 0 resumes (also ends single-step mode).
  bool PLAY_Pause(int nPort, uint32_t nPause);
  // Each call doubles (Fast) or halves (Slow) the speed, within 1/16..16.
  bool PLAY_Fast(int nPort);
  bool PLAY_Slow(int nPort);
  // Shows the next picture and stays paused.
  bool PLAY_OneByOne(int nPort);
  // Positioning and reverse play need a file; on streams they fail.
  bool PLAY_SetPlayPos(int nPort, float fRelativePos);
  bool PLAY_Back(int nPort);
  bool PLAY_BackOne(int nPort);
  // 0 (silent) .. 0xFFFF (as decoded, the default) for the port's sound.
  bool PLAY_SetVolume(int nPort, uint16_t nVolume);
  // Sound of this port on (one port at a time), or off for every port.
  bool PLAY_PlaySound(int nPort);
  bool PLAY_StopSound();
  // Drops everything buffered; drawing resumes at the next key frame.
  bool PLAY_ResetSourceBuffer(int nPort);
  // 1: decoded video goes to the decode callback.
  bool PLAY_SetDecCBStream(int nPort, uint32_t nStream);
  bool PLAY_SetDecCallBackEx(int nPort, DHDecCallBack cb, void *nUser);

  DhPortStats portStats(int nPort) const;
  // Speed factor of a port (1 = normal).
  double portSpeed(int nPort) const;

 private:
  explicit DhPlay(PcmOpener sound);
  DhPort *port(int nPort) const;

  // the ports play into the sound: it is made before them and freed after them
  std::unique_ptr<DhSound> m_sound;
  std::unique_ptr<DhPort> m_ports[kMaxPorts];
  std::mutex m_freeMutex;
  bool m_taken[kMaxPorts] = {};
};

}  // namespace morvane
