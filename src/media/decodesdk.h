#pragma once
// The decoder contract every device's video goes through. A back-end multiplexes up to 256 ports
// (decoding contexts); a window takes a port with GetFreePort, opens it on its surface, gets
// frames on it and closes it:
//   GetFreePort -> PlayOpen -> addframe* (with PlayCtrl/PlayClearbuf/PlaySound/Resized between)
//   -> PlayClose
// A port number outside 0..255 makes every operation do nothing and report failure.
//
// Threads: GetFreePort/PlayOpen/PlayClose/Resized from the UI thread; addframe from the thread
// that received the frame. A port must not be closed and reopened while frames for it are still
// being delivered (the stream is stopped first).
//
// This header only declares the abstract contract so that code below the media layer can hold
// and call a back-end through a pointer.

#include <cstdint>

#include "core/codes.h"
#include "core/records.h"
#include "core/remotectrl.h"

namespace morvane {

class VideoSurface;

// Receives decoded pictures when a caller opens a port with a non-null user value.
class DecBackSink {
 public:
  virtual ~DecBackSink() = default;
  virtual void DecBack(const uint8_t *buf, int size, const TFRAME_INFO &info) = 0;
};

class tDecodeSdk {
 public:
  static constexpr int cnPortCount = 256;

  virtual ~tDecodeSdk() = default;

  // Port 0..255 reserved for the caller until PlayClose, -1 when none is free. `hd` is ignored.
  virtual int GetFreePort(VideoSurface *hd) = 0;
  // Frames given to the port afterwards are drawn into `hd` (not owned; it must outlive the open
  // port). `playtype` is ptReal or ptHis; `dw` receives decoded pictures when not null.
  virtual bool PlayOpen(int nport, VideoSurface *hd, TPlayType playtype, DecBackSink *dw) = 0;
  virtual bool PlayClose(int nport) = 0;
  // Frames handed over but not shown yet are dropped (after a seek).
  virtual bool PlayClearbuf(int nport) = 0;
  // One media frame's payload (`frametype` an ft* code); the bytes are copied or consumed before
  // the call returns.
  virtual bool addframe(int nport, const uint8_t *buf, int nlen, int frametype) = 0;
  // Local play control with a DVM_Play* code; 0.
  virtual int PlayCtrl(int nport, int fctrl) = 0;
  virtual int PlaySetcolor(int nport, uint8_t fbri, uint8_t fse, uint8_t fcon) = 0;
  virtual int PlaySound(int nport, bool b) = 0;
  // The window is now wd x wh pixels.
  virtual int Resized(int nport, int wd, int wh) = 0;

  // The device type this back-end serves (the registry's key).
  TDecodeType fDecodeType = dtHIK;

 protected:
  static bool validPort(int nport) { return nport >= 0 && nport < cnPortCount; }
};

}  // namespace morvane
