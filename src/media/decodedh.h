#pragma once
// The back-end of Dahua devices: every port is a port of our play engine (source buffer, its own
// decoding thread, local play control). Frames are passed on as bytes; the engine finds the
// stream's format itself, so the frame type is not used. Live ports are opened in the engine's
// real-time mode (drawn on arrival), recordings in its file mode (paced by their times).

#include <memory>
#include <string>

#include "media/decodesdk.h"
#include "media/dhplay.h"

namespace morvane {

class tDecodeSdkDH : public tDecodeSdk {
 public:
  static constexpr uint32_t cnSourceBuffer = 921600;

  // `lib` nullptr: the engine did not load; the back-end then has no free port and does nothing.
  explicit tDecodeSdkDH(std::string sdir, std::unique_ptr<DhPlay> lib = DhPlay::load());
  ~tDecodeSdkDH() override;

  int GetFreePort(VideoSurface *hd) override;
  bool PlayOpen(int nport, VideoSurface *hd, TPlayType playtype, DecBackSink *dw) override;
  bool PlayClose(int nport) override;
  bool PlayClearbuf(int nport) override;
  bool addframe(int nport, const uint8_t *buf, int nlen, int frametype) override;
  int PlayCtrl(int nport, int fctrl) override;
  int PlaySetcolor(int nport, uint8_t fbri, uint8_t fse, uint8_t fcon) override;
  int PlaySound(int nport, bool b) override;
  int Resized(int nport, int wd, int wh) override;

  DhPlay *engine() { return fHDPlayDll.get(); }

 private:
  std::string m_dir;
  std::unique_ptr<DhPlay> fHDPlayDll;
  std::mutex m_portLock;  // GetFreePort may race with PlayClose of another window
  std::atomic<int32_t> fusedport[cnPortCount];
};

}  // namespace morvane
