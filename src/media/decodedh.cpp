#include "media/decodedh.h"

namespace morvane {

namespace {

// nUser is the sink passed to PlayOpen, so that object has to stay alive for as long as the port
// can call back. Frames of any other nType are dropped.
void DHDecCBFun(int /*nPort*/, const uint8_t *pBuf, int nSize, const TFRAME_INFO *pFrameInfo, void *nUser,
                int /*nReserved*/) {
  if (pFrameInfo && pFrameInfo->nType == 3 && nUser) {
    static_cast<DecBackSink *>(nUser)->DecBack(pBuf, nSize, *pFrameInfo);
  }
}

}  // namespace

tDecodeSdkDH::tDecodeSdkDH(std::string sdir, std::unique_ptr<DhPlay> lib)
    : m_dir(std::move(sdir)), fHDPlayDll(std::move(lib)) {
  // without the engine no port is ever free
  for (auto &cell : fusedport) cell.store(fHDPlayDll ? -1 : 0);
  // recorded even when the engine is missing, so the registry keeps handing this one to Dahua
  // devices only instead of to the first device of type 0
  fDecodeType = dtDH;
}

tDecodeSdkDH::~tDecodeSdkDH() {
  if (!fHDPlayDll) return;
  for (int i = 0; i < cnPortCount; ++i) {
    if (fusedport[i].load() != -1) {
      fHDPlayDll->PLAY_Stop(i);
      fHDPlayDll->PLAY_CloseStream(i);
    }
  }
  fHDPlayDll.reset();
}

int tDecodeSdkDH::GetFreePort(VideoSurface * /*hd*/) {
  if (!fHDPlayDll) return -1;
  std::lock_guard lock(m_portLock);
  for (int i = 0; i < cnPortCount; ++i) {
    if (fusedport[i].load() == -1) {
      fusedport[i].store(i);
      return i;
    }
  }
  return -1;
}

bool tDecodeSdkDH::PlayOpen(int nport, VideoSurface *hd, TPlayType playtype, DecBackSink *dw) {
  if (!fHDPlayDll || !validPort(nport)) return false;
  DhPlay &d = *fHDPlayDll;
  // live video is drawn as it comes; a recording keeps its pace, speeds and single steps
  if (!d.PLAY_SetStreamOpenMode(nport, playtype == ptHis ? 1 : 0)) return false;
  if (!d.PLAY_OpenStream(nport, nullptr, 0, cnSourceBuffer)) return false;
  bool ok = true;
  if (dw) ok = d.PLAY_SetDecCBStream(nport, 1) && d.PLAY_SetDecCallBackEx(nport, &DHDecCBFun, dw);
  ok = ok && d.PLAY_Play(nport, hd);
  if (!ok) {
    // a half-opened stream would refuse the next open of this port
    d.PLAY_CloseStream(nport);
    return false;
  }
  if (dw) fusedport[nport].store(1);
  return true;
}

bool tDecodeSdkDH::PlayClose(int nport) {
  if (!fHDPlayDll || !validPort(nport)) return false;
  const bool stopped = fHDPlayDll->PLAY_Stop(nport);
  // Closing is tried only after a successful stop. If either call fails the port keeps its mark,
  // so GetFreePort cannot hand out a port the engine may still hold.
  const bool closed = stopped && fHDPlayDll->PLAY_CloseStream(nport);
  if (!closed) return false;
  std::lock_guard lock(m_portLock);
  fusedport[nport].store(-1);
  return true;
}

bool tDecodeSdkDH::PlayClearbuf(int nport) {
  if (!fHDPlayDll || !validPort(nport)) return false;
  return fHDPlayDll->PLAY_ResetSourceBuffer(nport);
}

bool tDecodeSdkDH::addframe(int nport, const uint8_t *buf, int nlen, int /*frametype*/) {
  if (!fHDPlayDll || !validPort(nport) || !buf || nlen <= 0) return false;
  return fHDPlayDll->PLAY_InputData(nport, buf, static_cast<uint32_t>(nlen));
}

int tDecodeSdkDH::PlayCtrl(int nport, int fctrl) {
  if (!fHDPlayDll || !validPort(nport)) return 0;
  DhPlay &d = *fHDPlayDll;
  switch (fctrl) {
    case DVM_Play: d.PLAY_Pause(nport, 0); break;
    case DVM_PlayFast: d.PLAY_Fast(nport); break;
    case DVM_PlaySlow: d.PLAY_Slow(nport); break;
    case DVM_PlayOnebyOne: d.PLAY_OneByOne(nport); break;
    case DVM_PlayPause:
    // Cut mode holds the picture through the same call as pause, and DVM_Play ends both by passing
    // 0.
    case DVM_PlayCutMode: d.PLAY_Pause(nport, 1); break;
    default: break;
  }
  return 0;
}

int tDecodeSdkDH::PlaySetcolor(int, uint8_t, uint8_t, uint8_t) { return 0; }

int tDecodeSdkDH::PlaySound(int nport, bool b) {
  if (!fHDPlayDll || !validPort(nport)) return 0;
  // PLAY_StopSound takes no port, so nport matters only when switching sound on.
  return (b ? fHDPlayDll->PLAY_PlaySound(nport) : fHDPlayDll->PLAY_StopSound()) ? 1 : 0;
}

int tDecodeSdkDH::Resized(int, int, int) { return 0; }

}  // namespace morvane
