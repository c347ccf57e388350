#include "media/dhplay.h"

#include <utility>

#include "media/dhport.h"
#include "media/dhsound.h"
#include "media/ffmpegutil.h"

namespace morvane {

std::unique_ptr<DhPlay> DhPlay::load(PcmOpener sound) {
  // Just H.264 and these two demuxers decide whether the engine loads; other demuxers and decoders
  // are looked up when a stream needs them.
  if (!avcodec_find_decoder(AV_CODEC_ID_H264) || !av_find_input_format("h264") ||
      !av_find_input_format("mpegts")) {
    return nullptr;
  }
  ff::quietFfmpegLog();
  return std::unique_ptr<DhPlay>(new DhPlay(std::move(sound)));
}

DhPlay::DhPlay(PcmOpener sound) : m_sound(std::make_unique<DhSound>(std::move(sound))) {
  for (int i = 0; i < kMaxPorts; ++i) m_ports[i] = std::make_unique<DhPort>(*m_sound, i);
}

DhPlay::~DhPlay() {
  // Each port's destructor joins its thread, which may still be playing into the sound, so the
  // ports must go first.
  for (auto &p : m_ports) p.reset();
  m_sound.reset();
}

DhPort *DhPlay::port(int nPort) const {
  return (nPort >= 0 && nPort < kMaxPorts) ? m_ports[nPort].get() : nullptr;
}

bool DhPlay::PLAY_GetFreePort(int *plPort) {
  if (!plPort) return false;
  std::lock_guard lock(m_freeMutex);
  for (int i = 0; i < kMaxPorts; ++i) {
    // A number is free only if it is not reserved and its port is not open, so a port opened
    // without a reservation is skipped too.
    if (!m_taken[i] && !m_ports[i]->isOpened()) {
      m_taken[i] = true;
      *plPort = i;
      return true;
    }
  }
  return false;
}

bool DhPlay::PLAY_SetStreamOpenMode(int nPort, uint32_t nMode) {
  DhPort *p = port(nPort);
  return p && p->setMode(nMode);
}

bool DhPlay::PLAY_OpenStream(int nPort, const uint8_t *pFileHeadBuf, uint32_t nSize,
                             uint32_t nBufPoolSize) {
  DhPort *p = port(nPort);
  return p && p->open(pFileHeadBuf, nSize, nBufPoolSize);
}

bool DhPlay::PLAY_InputData(int nPort, const uint8_t *pBuf, uint32_t nSize) {
  DhPort *p = port(nPort);
  return p && p->input(pBuf, nSize);
}

bool DhPlay::PLAY_CloseStream(int nPort) {
  DhPort *p = port(nPort);
  if (!p) return false;
  // This joins the port's thread, so it runs before m_freeMutex is taken; otherwise
  // PLAY_GetFreePort would wait for the join as well. The reservation ends even if the port was
  // never opened, in which case the call returns false.
  const bool ok = p->close();
  std::lock_guard lock(m_freeMutex);
  m_taken[nPort] = false;
  return ok;
}

bool DhPlay::PLAY_Play(int nPort, VideoSurface *hWnd) {
  DhPort *p = port(nPort);
  return p && p->play(hWnd);
}

bool DhPlay::PLAY_Stop(int nPort) {
  DhPort *p = port(nPort);
  if (!p) return false;
  if (m_sound->selected() == nPort) PLAY_StopSound();
  return p->stop();
}

bool DhPlay::PLAY_Pause(int nPort, uint32_t nPause) {
  DhPort *p = port(nPort);
  return p && p->pause(nPause != 0);
}

bool DhPlay::PLAY_Fast(int nPort) {
  DhPort *p = port(nPort);
  return p && p->speed(+1);
}

bool DhPlay::PLAY_Slow(int nPort) {
  DhPort *p = port(nPort);
  return p && p->speed(-1);
}

bool DhPlay::PLAY_OneByOne(int nPort) {
  DhPort *p = port(nPort);
  return p && p->step();
}

bool DhPlay::PLAY_SetPlayPos(int, float) {
  return false;
}
bool DhPlay::PLAY_Back(int) {
  return false;
}
bool DhPlay::PLAY_BackOne(int) {
  return false;
}

bool DhPlay::PLAY_SetVolume(int nPort, uint16_t nVolume) {
  return port(nPort) != nullptr && m_sound->setVolume(nPort, nVolume);
}

bool DhPlay::PLAY_PlaySound(int nPort) {
  if (!port(nPort)) return false;
  m_sound->select(nPort);
  return true;
}

bool DhPlay::PLAY_StopSound() {
  m_sound->silence();
  return true;
}

bool DhPlay::PLAY_ResetSourceBuffer(int nPort) {
  DhPort *p = port(nPort);
  return p && p->reset();
}

bool DhPlay::PLAY_SetDecCBStream(int nPort, uint32_t nStream) {
  DhPort *p = port(nPort);
  return p && p->setCallbackStream(nStream);
}

bool DhPlay::PLAY_SetDecCallBackEx(int nPort, DHDecCallBack cb, void *nUser) {
  DhPort *p = port(nPort);
  return p && p->setCallback(cb, nUser);
}

DhPortStats DhPlay::portStats(int nPort) const {
  DhPort *p = port(nPort);
  return p ? p->stats() : DhPortStats{};
}

double DhPlay::portSpeed(int nPort) const {
  DhPort *p = port(nPort);
  return p ? p->speedFactor() : 0.0;
}

}  // namespace morvane
