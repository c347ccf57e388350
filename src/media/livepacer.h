#pragma once
// When a picture of a live stream is shown. A live picture is shown as soon as it is decoded,
// except that it may wait a small jitter allowance to keep the stream's own spacing. A picture
// with several newer ones buffered behind it (a burst, a reader that fell behind), or one well
// behind its place while newer bytes wait, is dropped (decoded, not shown), so the window shows
// the newest picture instead of lagging. Recorded streams are paced by PacingClock instead.
//
// Each picture's place is its stream time plus the stream's base offset: the smallest gap
// between arrival and stream time over the last seconds (the picture that came through the
// network fastest). A picture that arrives later than that is late by the difference.
//
// Threads: none of its own and no lock; the port's lock guards it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace morvane {

class LivePacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Us = std::chrono::microseconds;

  struct Options {
    // longest a picture waits after its arrival to keep the stream's spacing
    Us allowance{20000};
    // further behind its place than this (three pictures at 25/s), with newer bytes buffered:
    // dropped. A busy machine keeps a decoder from its picture for a frame or two now and then.
    Us dropLate{120000};
    // pictures are dropped for at most this long in a row: then one is shown
    Us maxDropSpan{250000};
    // the span the base offset is the smallest over
    Us window{2000000};
  };

  enum class Action {
    kShow,       // show it now
    kWaitUntil,  // wait until `until` (a wake-up may end the wait early), then ask again
    kDrop,       // do not show it: newer pictures are already here
  };
  struct Decision {
    Action action;
    TimePoint until{};
  };
  // What is buffered behind the current picture.
  enum class Behind {
    kNothing,  // it is the newest
    kSome,     // some bytes (sound, part of the next picture)
    kBacklog,  // several more pictures
  };

  LivePacer() = default;
  explicit LivePacer(Options o) : m_opt(o) {}

  // A new picture: its stream time (µs, as PacingClock::stamp gives it) and the arrival of the
  // last byte it was made of. Once per picture, before decide.
  void arrive(int64_t mediaUs, TimePoint arrived);
  // What to do at `now` with the picture given to arrive last. Asked again for the same picture
  // after a wait.
  Decision decide(TimePoint now, Behind behind);
  // The stream starts again (reopen, buffer reset): the stream times are no longer comparable.
  void restart();

  // How late the current picture came, compared with the fastest of the window.
  Us lateness() const { return Us(m_offset - base()); }

 private:
  int64_t base() const { return m_window.empty() ? m_offset : m_window.front().offset; }

  struct Sample {
    int64_t arrivedUs;
    int64_t offset;  // arrival minus stream time, µs
  };
  static constexpr size_t kMaxSamples = 1024;

  Options m_opt;
  std::deque<Sample> m_window;  // increasing offsets, oldest first: front is the smallest
  int64_t m_offset = 0;         // of the current picture
  TimePoint m_place{};          // where the current picture belongs on the stream's schedule
  bool m_dropping = false;
  TimePoint m_dropSince{};
};

}  // namespace morvane
