#include "media/decodeffmpeg.h"

#include <algorithm>
#include <thread>

#include "core/logsink.h"
#include "media/receipt.h"

namespace morvane {

tDecodeFFMpeg::tDecodeFFMpeg(std::string sdir, std::unique_ptr<H264DecoderLib> lib, PcmOpener sound)
    : m_dir(std::move(sdir)), fHDPlayDll(std::move(lib)) {
  for (int i = 0; i < cnPortCount; ++i) PlayH264ls[i].fport = i;
  if (!fHDPlayDll) AddLogText("tDecodeFFMpeg not load fHDPlayDll", true);
  fDecodeType = dtOnvif;
  fWaveOut = std::make_unique<TWaveOut>(std::move(sound));
  if (fHDPlayDll) {
    // as many decoding threads as cores at most; a port holds up to 16 frames before its
    // connection waits; a frame waits up to 8 ms for a busy thread before another is woken
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    m_lanes = std::make_unique<DecodeLanes>(cnPortCount, cores, 16, std::chrono::milliseconds(8),
                                            [this](int port, const uint8_t *data, int len, int64_t received,
                                                   uint32_t gen) { decodeQueued(port, data, len, received, gen); });
  }
}

void tDecodeFFMpeg::decodeQueued(int nport, const uint8_t *data, int len, int64_t receivedNs, uint32_t gen) {
  tPlayH264 &p = PlayH264ls[nport];
  if (gen != p.fgen.load() || !p.finuse.load()) return;
  const uint32_t hd = p.fdecodehd.load();
  if (hd == 0) return;
  const ReceiptScope receipt(receivedNs);
  // decode errors leave the port usable; the next key frame brings the picture back
  fHDPlayDll->DecodeFrame(hd, data, len);
}

void tDecodeFFMpeg::WaitDrawn(int nport) {
  if (validPort(nport) && m_lanes) m_lanes->drain(nport);
}

tDecodeFFMpeg::~tDecodeFFMpeg() {
  m_lanes.reset();
  {
    std::lock_guard lock(flock);
    for (auto &p : PlayH264ls) {
      if (p.fdecodehd != 0 && fHDPlayDll) fHDPlayDll->CloseDecode(p.fdecodehd);
      p.fdecodehd = 0;
    }
  }
  if (fHDPlayDll) fHDPlayDll->unInitlib();
  fHDPlayDll.reset();
  fWaveOut.reset();
}

int tDecodeFFMpeg::GetFreePort(VideoSurface * /*hd*/) {
  std::lock_guard lock(flock);
  for (int i = 0; i < cnPortCount; ++i) {
    if (!PlayH264ls[i].finuse.load()) {
      PlayH264ls[i].finuse.store(true);
      return i;
    }
  }
  return -1;
}

bool tDecodeFFMpeg::PlayOpen(int nport, VideoSurface *hd, TPlayType /*playtype*/, DecBackSink * /*dw*/) {
  if (!validPort(nport)) return false;
  std::lock_guard lock(flock);
  tPlayH264 &p = PlayH264ls[nport];
  // frames of the port's last use are dropped, and none reaches the old decoder (and with it
  // the old window) once this returns
  p.fgen.fetch_add(1);
  const uint32_t old = p.fdecodehd.exchange(0);
  if (m_lanes) m_lanes->discard(nport);
  p.fshowhd = hd;
  p.finuse.store(true);
  if (!fHDPlayDll) return true;
  if (old != 0) fHDPlayDll->CloseDecode(old);
  p.fdecodehd = fHDPlayDll->InitDecoder(p.fshowhd);
  if (p.fdecodehd == 0) AddLogText("InitDecoder失败.");
  return true;
}

bool tDecodeFFMpeg::PlayClose(int nport) {
  if (!validPort(nport)) return false;
  std::lock_guard lock(flock);
  tPlayH264 &p = PlayH264ls[nport];
  if (p.finuse.load()) {
    p.finuse.store(false);
    p.fgen.fetch_add(1);
    if (m_lanes) m_lanes->discard(nport);
    // the cleared decoder stays until this port is opened again
    if (p.fdecodehd != 0 && fHDPlayDll) fHDPlayDll->DecodeClear(p.fdecodehd);
  }
  return true;
}

bool tDecodeFFMpeg::PlayClearbuf(int nport) { return validPort(nport); }

bool tDecodeFFMpeg::addframe(int nport, const uint8_t *buf, int nlen, int frametype) {
  if (!validPort(nport)) return true;
  tPlayH264 &p = PlayH264ls[nport];
  if (!p.finuse.load(std::memory_order_relaxed) || !buf || nlen <= 0) return true;
  if (frametype >= ftAudio) {
    if (p.fsound.load(std::memory_order_relaxed)) fWaveOut->PlayBack(buf, nlen, frametype);
    return true;
  }
  if (p.fdecodehd != 0 && m_lanes) m_lanes->post(nport, buf, nlen, currentReceiptNs(), p.fgen.load());
  return true;
}

int tDecodeFFMpeg::PlayCtrl(int /*nport*/, int /*fctrl*/) { return 0; }

int tDecodeFFMpeg::PlaySetcolor(int, uint8_t, uint8_t, uint8_t) { return 0; }

int tDecodeFFMpeg::PlaySound(int nport, bool b) {
  if (!validPort(nport)) return 0;
  PlayH264ls[nport].fsound.store(b);
  // Switching a port on starts the shared output if it is idle. Switching off clears only this
  // port's flag, as other ports may still be using the output.
  if (b && !fWaveOut->playstate()) fWaveOut->setplaystate(true);
  return 0;
}

int tDecodeFFMpeg::Resized(int nport, int wd, int wh) {
  if (!validPort(nport)) return 0;
  tPlayH264 &p = PlayH264ls[nport];
  if (p.finuse.load() && p.fdecodehd != 0 && fHDPlayDll) fHDPlayDll->Resized(p.fdecodehd, wd, wh);
  return 0;
}

H264DecodeStats tDecodeFFMpeg::portStats(int nport) const {
  if (!validPort(nport) || !fHDPlayDll) return {};
  std::lock_guard lock(flock);
  return fHDPlayDll->DecodeStats(PlayH264ls[nport].fdecodehd);
}

}  // namespace morvane
