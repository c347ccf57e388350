#pragma once
// When the next picture of a play port is due. Pictures are paced by the stream's own times
// (25 frames/s where it carries none, or where they do not step forward), scaled by the speed
// (doubled or halved per step, within 1/16..16). Pause holds them, single step lets one through
// at a time, and a source buffer more than half full has them shown at once. The caller gives
// the time, so the decisions are plain steps on a small state.
//
// Threads: none of its own and no lock; the port's lock guards it.

#include <chrono>
#include <cstdint>
#include <optional>

namespace morvane {

class PacingClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // ---- controls: all but step time the next picture afresh ----
  // Running at normal speed (PLAY_Play).
  void play();
  // Held (true) or running (false); both end single-step mode and forget steps not yet taken.
  void pause(bool on);
  // Doubles the speed per level up (+1), halves it per level down (-1), within 1/16..16.
  void changeSpeed(int levels);
  // Holds, and lets one more picture through.
  void step();
  // Times the next picture afresh (the source buffer was reset).
  void restart();

  // Factor of the stream's pace (1 = its own).
  double speed() const;
  // Paused or single-stepping: pictures wait for the controls.
  bool paused() const { return m_paused; }

  // ---- pictures ----
  // The stream time (µs) a picture is paced by, from its own time in µs (none: nullopt). A
  // picture without one, or whose time does not step forward or leaps more than a second,
  // comes 40 ms after the one before; the first counts from its own time, or from 0.
  int64_t stamp(std::optional<int64_t> streamUs);
  // What stamp returned last (0 before the first picture).
  int64_t lastStamp() const { return m_lastUs; }

  enum class Action {
    kShow,       // show it now
    kWaitUntil,  // it is due at `until`: wait (a control may wake the wait early), then ask again
    kHold,       // paused: wait for a control, then ask again
  };
  struct Decision {
    Action action;
    TimePoint until{};
  };
  // What to do at `now` with the picture stamped `mediaUs`; `backlog` when the source buffer is
  // more than half full. Asked again for the same picture after a wait.
  Decision decide(int64_t mediaUs, TimePoint now, bool backlog);

 private:
  Decision rebase(int64_t mediaUs, TimePoint now);

  bool m_paused = false;
  int m_steps = 0;
  int m_speedLevel = 0;
  bool m_rebase = true;
  TimePoint m_refWall;
  int64_t m_refMediaUs = 0;

  bool m_haveMedia = false;
  int64_t m_lastUs = 0;
};

}  // namespace morvane
