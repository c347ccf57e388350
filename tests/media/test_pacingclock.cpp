/*
 * Table-driven checks of the clock that paces pictures: which stream time a picture gets, what
 * speed the controls leave, and whether a picture is shown, held or waited for. The test passes
 * the current time in with each question, so nothing sleeps and the results don't depend on the
 * machine. Each case runs on a fresh clock, but its steps share that clock, so their order
 * matters. Tables are written in milliseconds and converted just before each call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media/pacingclock.h"

namespace morvane {
namespace {

using Action = PacingClock::Action;

// The tables speak in milliseconds; the clock takes microseconds.
int64_t us(int64_t ms) {
  return ms * 1000;
}
// Instants are counted from the clock's epoch, so a table time of 40 is simply epoch plus 40 ms,
// and describe() can print it back as a plain number.
PacingClock::TimePoint at(int64_t ms) {
  return PacingClock::TimePoint{} + std::chrono::milliseconds(ms);
}

// ---- the stream time each picture is paced by ----

struct StampCase {
  // The two lists run in parallel and must have the same length, which the test asserts before it
  // indexes them.
  const char *given;
  std::vector<std::optional<int64_t>> streamMs;  // the pictures' own times (nullopt: none)
  std::vector<int64_t> pacedMs;                  // then the times they are paced by
};

// A time is judged against the last paced time, not the last one received. In {0, 40, 20, 120} the
// 20 is not above 40, so 40 + 40 = 80 is used, and 120 is then a normal step from 80. A step must
// be above zero and at most 1000 ms: 1000 after 0 is kept, 2001 after 1000 is 1001 ahead and
// becomes 1040.
const StampCase kStampCases[] = {
    {"a stream without times runs at 25 per second from zero",
     {std::nullopt, std::nullopt, std::nullopt},
     {0, 40, 80}},
    {"the stream's own times are kept, whatever their step",
     {1000, 1033, 1066, 1200},
     {1000, 1033, 1066, 1200}},
    {"times that do not step (raw streams count 0, 0, 0) fall back to 40 ms",
     {0, 0, 0},
     {0, 40, 80}},
    {"a time going back is replaced by the nominal step", {0, 40, 20, 120}, {0, 40, 80, 120}},
    {"a leap of a second is still a step, a longer one is not", {0, 1000, 2001}, {0, 1000, 1040}},
    {"after a leap ahead the nominal count goes on until the times are near it again",
     {0, 40, 5000, 5040, 160},
     {0, 40, 80, 120, 160}},
    {"after a leap back the nominal count goes on from where it was",
     {5000, 0, 40},
     {5000, 5040, 5080}},
    {"a picture without a time in between comes 40 ms after the last",
     {0, std::nullopt, 100},
     {0, 40, 100}},
    {"the first time counts as it is", {3600000}, {3600000}},
};

TEST(PacingClock, StampsEachPictureWithItsOwnTimeOrTheNominalStep) {
  for (const StampCase &c : kStampCases) {
    SCOPED_TRACE(c.given);
    PacingClock clock;
    // Before the first picture the last stamp reads zero, the same value a stream without times
    // starts from.
    EXPECT_EQ(clock.lastStamp(), 0);
    ASSERT_EQ(c.streamMs.size(), c.pacedMs.size());
    for (size_t i = 0; i < c.streamMs.size(); ++i) {
      const std::optional<int64_t> own =
          c.streamMs[i] ? std::optional(us(*c.streamMs[i])) : std::nullopt;
      // stamp() moves the clock's state on, so it is called exactly once per picture; lastStamp()
      // must then report the same value.
      EXPECT_EQ(clock.stamp(own), us(c.pacedMs[i])) << "picture " << i;
      EXPECT_EQ(clock.lastStamp(), us(c.pacedMs[i])) << "picture " << i;
    }
  }
}

// ---- the speed the controls leave ----

enum class Do { kPicture, kPlay, kPause, kResume, kFast, kSlow, kStep, kRestart };

// Turns a table entry into the call on the clock. Pictures do nothing here, since the scenario
// test passes them to decide() itself.
void apply(PacingClock &clock, Do what) {
  switch (what) {
    case Do::kPicture:
      break;
    case Do::kPlay:
      clock.play();
      break;
    case Do::kPause:
      clock.pause(true);
      break;
    case Do::kResume:
      clock.pause(false);
      break;
    case Do::kFast:
      clock.changeSpeed(+1);
      break;
    case Do::kSlow:
      clock.changeSpeed(-1);
      break;
    case Do::kStep:
      clock.step();
      break;
    case Do::kRestart:
      clock.restart();
      break;
  }
}

std::vector<Do> times(int n, Do what) {
  return std::vector<Do>(static_cast<size_t>(n), what);
}

TEST(PacingClock, FastAndSlowDoubleAndHalveWithinASixteenth) {
  struct Case {
    const char *given;
    std::vector<Do> controls;
    double speed;
  };
  // Presses beyond a limit are not remembered: five times fast goes 2, 4, 8, 16, 16, so one slow
  // then gives 8 and not 16. Pause, step and resume leave the speed alone, while play sets it back
  // to 1.
  const Case cases[] = {
      {"nothing", {}, 1.0},
      {"fast twice", times(2, Do::kFast), 4.0},
      {"slow three times", times(3, Do::kSlow), 1.0 / 8},
      {"fast beyond the limit", times(9, Do::kFast), 16.0},
      {"slow beyond the limit", times(9, Do::kSlow), 1.0 / 16},
      {"fast beyond the limit, then slow once",
       {Do::kFast, Do::kFast, Do::kFast, Do::kFast, Do::kFast, Do::kSlow},
       8.0},
      {"fast and slow once each", {Do::kFast, Do::kSlow}, 1.0},
      {"fast, then play", {Do::kFast, Do::kPlay}, 1.0},
      {"slow, then pause, step and resume", {Do::kSlow, Do::kPause, Do::kStep, Do::kResume}, 0.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    PacingClock clock;
    for (Do d : c.controls) apply(clock, d);
    // Exact comparison is fine here, because the speeds are powers of two from 1/16 to 16, which a
    // double holds without rounding.
    EXPECT_EQ(clock.speed(), c.speed);
  }
}

// ---- when each picture is shown ----

// One row of a scenario: a control, or a picture (its stream time, the time it is asked about,
// whether the source buffer is backed up) with the decision expected.
struct Row {
  // The defaults describe a picture that is shown with no backlog, so the helpers below fill in
  // only what differs. For a control the other fields are not read, and untilMs counts only with
  // kWaitUntil.
  Do what;
  int64_t mediaMs = 0;
  int64_t nowMs = 0;
  bool backlog = false;
  Action expect = Action::kShow;
  int64_t untilMs = 0;
};

Row press(Do what) {
  return {what};
}
Row shows(int64_t mediaMs, int64_t nowMs) {
  return {Do::kPicture, mediaMs, nowMs};
}
Row waits(int64_t mediaMs, int64_t nowMs, int64_t untilMs) {
  return {Do::kPicture, mediaMs, nowMs, false, Action::kWaitUntil, untilMs};
}
Row holds(int64_t mediaMs, int64_t nowMs) {
  return {Do::kPicture, mediaMs, nowMs, false, Action::kHold};
}
// Works on its own copy of the row, so it can wrap any of the picture helpers: backedUp(holds(0,
// 0)) is still a hold, only asked with the backlog flag set.
Row backedUp(Row r) {
  r.backlog = true;
  return r;
}

// Decisions are compared as text, so a failure prints something readable. The instant is included
// only for a wait; for show and hold it is left out and can't fail a test.
std::string describe(Action action, PacingClock::TimePoint until) {
  switch (action) {
    case Action::kShow:
      return "show";
    case Action::kHold:
      return "hold";
    case Action::kWaitUntil:
      return "wait until " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::microseconds>(until.time_since_epoch())
                     .count()) +
             " us";
  }
  return "?";
}

// Rows run in order on one clock, so a row's expectation depends on the rows above it. The same
// picture may appear several times, first waited for and then shown.
struct PaceCase {
  const char *given;
  std::vector<Row> rows;
};

// A picture is due at the start instant plus its distance from the start picture divided by the
// speed. With 500 shown at 1000, picture 540 is due at 1040; at double speed 40 ms of stream take
// 20 ms, at half speed 80. A picture up to 500 ms late keeps the start: 40 shown at 540 is just
// within, and 80 still counts as due at 80. At 541 it is 501 late, so the start moves there and 80
// is due at 581.
const PaceCase kPaceCases[] = {
    // normal speed
    {"the first picture is shown at once and the next waits for its time",
     {shows(500, 1000), waits(540, 1000, 1040), waits(540, 1039, 1040), shows(540, 1040)}},
    {"a late picture is shown at once, the timing keeps its start",
     {shows(0, 0), shows(40, 70), waits(80, 71, 80)}},
    {"half a second late still keeps the start, so the following pictures catch up",
     {shows(0, 0), shows(40, 540), shows(80, 540)}},
    {"more than half a second late starts the timing afresh",
     {shows(0, 0), shows(40, 541), waits(80, 541, 581)}},
    {"half a second early is waited for", {shows(0, 0), waits(540, 40, 540)}},
    {"more than half a second early (the stream's clock jumped) is shown and times afresh",
     {shows(0, 0), shows(800, 40), waits(840, 40, 80)}},

    // speed
    {"fast doubles the pace; each change times afresh from the next picture",
     {press(Do::kFast), shows(0, 0), waits(40, 0, 20), press(Do::kFast), shows(40, 5),
      waits(80, 5, 15)}},
    {"slow halves the pace",
     {press(Do::kSlow), shows(0, 0), waits(40, 0, 80), press(Do::kSlow), shows(40, 80),
      waits(80, 80, 240)}},
    {"sixteen times is the fastest",
     {press(Do::kFast), press(Do::kFast), press(Do::kFast), press(Do::kFast), press(Do::kFast),
      shows(0, 0), waits(160, 0, 10)}},
    {"a sixteenth is the slowest",
     {press(Do::kSlow), press(Do::kSlow), press(Do::kSlow), press(Do::kSlow), press(Do::kSlow),
      shows(0, 0), waits(20, 0, 320)}},
    {"at a sixteenth a whole picture (640 ms) is still waited for, not shown at once",
     {press(Do::kSlow), press(Do::kSlow), press(Do::kSlow), press(Do::kSlow), shows(0, 0),
      waits(40, 0, 640), shows(40, 640), waits(80, 640, 1280)}},
    {"play goes back to normal speed and times afresh",
     {press(Do::kFast), shows(0, 0), press(Do::kPlay), shows(40, 1), waits(80, 1, 41)}},

    // pause and single step
    {"pause holds every picture however long; resuming shows it and times afresh",
     {shows(0, 0), press(Do::kPause), holds(40, 40), holds(40, 60000), press(Do::kResume),
      shows(40, 60001), waits(80, 60001, 60041)}},
    {"a step shows one picture, due or not, and holds the next",
     {shows(0, 0), press(Do::kStep), shows(40, 1), holds(80, 2), press(Do::kStep), press(Do::kStep),
      shows(80, 3), shows(120, 4), holds(160, 5)}},
    {"steps not yet taken are forgotten on resume",
     {press(Do::kStep), press(Do::kStep), press(Do::kResume), shows(0, 0), waits(40, 0, 40),
      press(Do::kStep), shows(40, 1), holds(80, 2)}},
    {"steps not yet taken are forgotten on pause",
     {press(Do::kStep), press(Do::kStep), press(Do::kPause), holds(0, 0)}},
    {"play ends single-step mode and forgets steps not yet taken",
     {press(Do::kStep), press(Do::kStep), press(Do::kPlay), shows(0, 0), waits(40, 0, 40),
      press(Do::kStep), shows(40, 1), holds(80, 2)}},

    // backlog and buffer reset
    {"a backed-up buffer has every picture shown at once; after it the timing starts afresh",
     {shows(0, 0), backedUp(shows(40, 1)), backedUp(shows(400, 2)), shows(440, 3),
      waits(480, 3, 43)}},
    {"a backed-up buffer does not end a pause", {press(Do::kPause), backedUp(holds(0, 0))}},
    {"a reset buffer times the next picture afresh",
     {shows(0, 0), press(Do::kRestart), shows(40, 1), waits(80, 1, 41)}},
};

// The rows also pin down what outlives a control. Two step presses let two pictures through before
// the next is held, but pause, resume or play drops the ones left over. After a backlog 440 is
// shown at 3 instead of waiting until 440, and 480 is then due at 43.
TEST(PacingClock, DecidesWhenEachPictureIsShown) {
  for (const PaceCase &c : kPaceCases) {
    SCOPED_TRACE(c.given);
    PacingClock clock;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const Row &r = c.rows[i];
      // A control only changes the clock's state and yields no decision; its effect shows in the
      // picture rows after it.
      if (r.what != Do::kPicture) {
        apply(clock, r.what);
        continue;
      }
      const PacingClock::Decision d = clock.decide(us(r.mediaMs), at(r.nowMs), r.backlog);
      EXPECT_EQ(describe(d.action, d.until), describe(r.expect, at(r.untilMs))) << "row " << i;
    }
  }
}

TEST(PacingClock, ARestartedStreamKeepsItsOwnTimes) {
  PacingClock clock;
  EXPECT_EQ(clock.stamp(us(5000)), us(5000));
  EXPECT_EQ(clock.stamp(us(5040)), us(5040));
  clock.restart();  // reopened or sought back: its times start lower than before
  // Without the restart, 1000 would count as a time going back after 5040 and be replaced by 5080.
  EXPECT_EQ(clock.stamp(us(1000)), us(1000));
  EXPECT_EQ(clock.stamp(us(1040)), us(1040));
}

}  // namespace
}  // namespace morvane
