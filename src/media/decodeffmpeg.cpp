/*
 * Gives each port its own H.264 decoder handle and sends the sound of all ports to one shared
 * TWaveOut. GetFreePort reserves a slot, PlayOpen creates its decoder for the surface, addframe
 * routes each frame to sound or picture on the calling thread, and PlayClose frees the slot.
 * Reserving, opening and closing hold flock; addframe does not take it and drops frames of slots
 * whose finuse is false.
 */
#include "media/decodeffmpeg.h"

#include "core/logsink.h"

namespace morvane {

tDecodeFFMpeg::tDecodeFFMpeg(std::string sdir, std::unique_ptr<H264DecoderLib> lib, PcmOpener sound)
    : m_dir(std::move(sdir)), fHDPlayDll(std::move(lib)) {
  for (int i = 0; i < cnPortCount; ++i) PlayH264ls[i].fport = i;
  if (!fHDPlayDll) AddLogText("tDecodeFFMpeg not load fHDPlayDll", true);
  fDecodeType = dtOnvif;
  fWaveOut = std::make_unique<TWaveOut>(std::move(sound));
}

tDecodeFFMpeg::~tDecodeFFMpeg() {
  {
    std::lock_guard lock(flock);
    for (auto &p : PlayH264ls) {
      if (p.fdecodehd != 0 && fHDPlayDll) fHDPlayDll->CloseDecode(p.fdecodehd);
      p.fdecodehd = 0;
    }
  }
  // Comes after the loop because the decoder handles belong to the library being shut down.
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
  p.fshowhd = hd;
  p.finuse.store(true);
  // Opening succeeds even without the library, and the port can then still play audio frames.
  if (!fHDPlayDll) return true;
  // PlayClose leaves the handle in place, so a reopened port may still own one. It is closed here,
  // or the new handle would overwrite and leak it.
  if (p.fdecodehd != 0) {
    fHDPlayDll->CloseDecode(p.fdecodehd);
    p.fdecodehd = 0;
  }
  p.fdecodehd = fHDPlayDll->InitDecoder(p.fshowhd);
  // A failed decoder is logged but not reported to the caller; addframe then skips the video of
  // this port.
  if (p.fdecodehd == 0) AddLogText("InitDecoder失败.");
  return true;
}

bool tDecodeFFMpeg::PlayClose(int nport) {
  if (!validPort(nport)) return false;
  std::lock_guard lock(flock);
  tPlayH264 &p = PlayH264ls[nport];
  if (p.finuse.load()) {
    p.finuse.store(false);
    // the cleared decoder stays until this port is opened again
    if (p.fdecodehd != 0 && fHDPlayDll) fHDPlayDll->DecodeClear(p.fdecodehd);
  }
  return true;
}

bool tDecodeFFMpeg::PlayClearbuf(int nport) { return validPort(nport); }

bool tDecodeFFMpeg::addframe(int nport, const uint8_t *buf, int nlen, int frametype) {
  // Every path returns true, dropped frames included, so the result says nothing about decoding.
  if (!validPort(nport)) return true;
  tPlayH264 &p = PlayH264ls[nport];
  if (!p.finuse.load(std::memory_order_relaxed) || !buf || nlen <= 0) return true;
  // Types from ftAudio upwards never reach the video decoder, even when the port is muted.
  if (frametype >= ftAudio) {
    if (p.fsound.load(std::memory_order_relaxed)) fWaveOut->PlayBack(buf, nlen, frametype);
    return true;
  }
  // decode errors leave the port usable; the next key frame brings the picture back
  if (p.fdecodehd != 0 && fHDPlayDll) fHDPlayDll->DecodeFrame(p.fdecodehd.load(std::memory_order_relaxed), buf, nlen);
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
