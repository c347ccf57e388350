#pragma once
// tVideoPlay: the playback grid. The preview manager's grid, but with 16 stream records of its
// own, each with its playback state, that play recording files through the channel streams
// (the server paces them) and carry the play controls to the server and the local decoder.
// Windows 16 and above show nothing. UI thread only; the receive threads read the playback
// states only.

#include <array>
#include <memory>

#include "core/records.h"
#include "media/channelstream.h"
#include "media/ui/tvideoprivew.h"

namespace morvane {

class tVideoPlay : public tVideoPrivew {
  Q_OBJECT
 public:
  static constexpr int cnMaxPalyPort = 16;
  static constexpr uint32_t frameintervald = 40;

  explicit tVideoPlay(QWidget *videoForm);
  ~tVideoPlay() override;

  // 0 when playback of `entry` (copied) started in window `port` (-1: a free one) from
  // `fbegintime` to `fPlayEndTime` (0 or after the file's end: the file's end); -1 when not.
  int DVStartPlay(const tJQPlayFileinfo &entry, tNatNvsDev *dev, double fbegintime, int port,
                  double fPlayEndTime, bool brefresh);
  // A window already plays this very entry: it becomes the current one.
  bool checkportPlay(const tJQPlayFileinfo &entry);
  // Gap-free file boundaries: the next segment of a playing window is connected ahead and
  // holds its first frame; at the current file's end the window switches to it, so the
  // picture goes on without a connection's wait. False when nothing was opened or switched.
  bool DVPlayAhead(int window, const tJQPlayFileinfo &entry, tNatNvsDev *dev, double fbegintime,
                   double fPlayEndTime);
  bool aheadReady(int window) const;
  // How many windows may hold a stream ahead at once: each holds a connection worker until
  // its switch, so the owner keeps this well below the worker count (0: none).
  void setAheadBudget(int n) { m_aheadBudget = n; }
  bool DVSwitchAhead(int window);
  void DVStopPreview(int port, bool brefresh) override;
  int DVStopCurPreview(bool brefresh) override;
  void stopAllPlay();
  // A play command on window `window` (-1: the current one); `position` for a seek (56).
  void DVPlayCtrl(uint8_t fctrl, double position = 0, int window = -1);
  // Single-frame stepping on window `window` (-1: the current one): state 72, and the next
  // queued frame decoded. False when none was queued yet (the state is set all the same).
  bool playonebyone(int window = -1);
  // The bound of each window's step queue, in MB (0: the default of 30).
  void setNatBufSize(uint16_t mb);

  // The current window if free, else the first free window of the layout among the 16, else
  // 255.
  int getfreeplayport() const;

  bool playing(int window) const;
  // Playback state of a window (null outside the 16).
  tJqPewPlay *playState(int window);
  tJqPewInfo *playRecord(int window);
  const tJQPlayFileinfo *playEntry(int window) const;
  tNatNvsDev *playDevice(int window) const;
  // How many windows play.
  int playingCount() const;

 private:
  // A stream record stays where it is while its connection runs, so a window's records are
  // on the heap: the one it shows, and the next segment's, opened ahead.
  struct Rec {
    Rec() {
      info.JqPewPlay = &play;
      play.fplaystate = DVM_PlayNone;
      play.fspeed = 0;
    }
    tJqPewInfo info;
    tJqPewPlay play;
    std::unique_ptr<tJQPlayFileinfo> entry;
    bool started = false;
  };
  struct Slot {
    std::unique_ptr<Rec> r;
    std::unique_ptr<Rec> ahead;
  };
  bool startRec(Rec &rec, int port, const tJQPlayFileinfo &entry, tNatNvsDev *dev, double fbegintime,
                double fPlayEndTime, uint8_t state);
  void stopAhead(Slot &s);
  std::array<std::unique_ptr<Slot>, cnMaxPalyPort> m_play;
  uint32_t m_stepBytes = 30u << 20;
  // what a stream opened ahead may queue before it holds its worker: the first frame and what
  // its server sent before the pause reached it
  static constexpr uint32_t kAheadBytes = 1u << 20;
  int m_aheadBudget = 1;
};

}  // namespace morvane
