/*
 * Replays scripted timelines of arrivals, decisions and restarts against LivePacer and checks each
 * decision it returns. Small builder functions produce the rows, which are joined into named
 * cases, and a single test walks each case on its own pacer. Time comes from the rows and no clock
 * is read, so the outcome doesn't depend on how fast the test runs. Row order matters: a decision
 * is judged against the base and the drops that earlier rows left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/livepacer.h"

namespace morvane {
namespace {

using Action = LivePacer::Action;
using Behind = LivePacer::Behind;

// Counts from the clock's epoch, so describe() gets the same number back: at(1020) prints as 1020
// ms.
LivePacer::TimePoint at(int64_t ms) {
  return LivePacer::TimePoint{} + std::chrono::milliseconds(ms);
}

// One row: a picture arrives (its stream time, its arrival), the decision at `now` for the last
// picture to arrive, or a restart of the stream. The tables speak in milliseconds.
struct Row {
  // Has no default, so every builder has to name the kind; the fields a kind doesn't use keep
  // their defaults and are not read.
  enum Kind { kArrive, kDecide, kRestart } kind;
  int64_t a = 0, b = 0;  // arrive: stream time, arrival; decide: now, (unused)
  Behind behind = Behind::kNothing;
  Action expect = Action::kShow;
  int64_t untilMs = 0;
};

Row arrive(int64_t mediaMs, int64_t arrivedMs) {
  return {Row::kArrive, mediaMs, arrivedMs};
}
Row shows(int64_t nowMs, Behind b = Behind::kNothing) {
  return {Row::kDecide, nowMs, 0, b, Action::kShow};
}
Row waits(int64_t nowMs, int64_t untilMs, Behind b = Behind::kNothing) {
  return {Row::kDecide, nowMs, 0, b, Action::kWaitUntil, untilMs};
}
Row drops(int64_t nowMs, Behind b) {
  return {Row::kDecide, nowMs, 0, b, Action::kDrop};
}
Row restart() {
  return {Row::kRestart};
}

// Puts the time in the text only for a wait, so for show and drop the comparison ignores `until`
// and a row need not state it.
std::string describe(Action a, LivePacer::TimePoint until) {
  switch (a) {
    case Action::kShow:
      return "show";
    case Action::kDrop:
      return "drop";
    case Action::kWaitUntil:
      return "wait until " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count()) +
             " ms";
  }
  return "?";
}

struct Case {
  const char *given;
  std::vector<Row> rows;
};

// A steady stream from t = 1000: stream time k·40 arriving at 1000 + k·40.
std::vector<Row> steady(int frames) {
  // For k = 1 this gives arrival at 1040 with stream time 40, a wait until 1060, then the picture
  // shown at 1060.
  std::vector<Row> r;
  for (int k = 0; k < frames; ++k) {
    r.push_back(arrive(k * 40, 1000 + k * 40));
    r.push_back(waits(1000 + k * 40, 1020 + k * 40));
    r.push_back(shows(1020 + k * 40));
  }
  return r;
}

// Takes `a` by value, so the prefix is extended as a copy and `b` follows it in time.
std::vector<Row> with(std::vector<Row> a, const std::vector<Row> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Most cases open with steady(1) or steady(2) to set the base: stream time 0 belongs to 1000.
// Stream time 40 is then due at 1040, or 1060 with the allowance, so an arrival at 1160 is 120 ms
// behind and still shown, while one at 1200 is 160 ms behind and dropped if newer bytes wait. In
// the 250 ms case drops start at 2000, so 2249 still drops and 2250 shows; the drop at 2260 proves
// that showing one picture starts the count afresh.
const Case kCases[] = {
    {"an on-time stream waits only the allowance (20 ms) after each arrival", steady(4)},
    {"a picture late within the allowance is shown on its place, keeping the spacing",
     with(steady(2), {arrive(80, 1092), waits(1092, 1100), shows(1100)})},
    {"a picture later than the allowance is shown at once",
     with(steady(2), {arrive(80, 1130), shows(1130)})},
    {"a little sound behind an on-time picture changes nothing",
     with(steady(1), {arrive(40, 1040), waits(1040, 1060, Behind::kSome), shows(1060, Behind::kSome)})},
    {"well behind its place with newer bytes waiting: dropped; without: shown",
     with(steady(1), {arrive(40, 1200), drops(1200, Behind::kSome), arrive(80, 1200), shows(1200)})},
    {"120 ms behind is not yet dropped", with(steady(1), {arrive(40, 1160), shows(1160, Behind::kSome)})},
    {"a burst after a stall: the old pictures are dropped, the newest shown at once",
     with(steady(1), {arrive(40, 2000), drops(2001, Behind::kBacklog), arrive(80, 2000),
                      drops(2002, Behind::kBacklog), arrive(860, 2000), drops(2003, Behind::kSome),
                      arrive(1000, 2000), waits(2004, 2020), shows(2020)})},
    {"a backlog of pictures is dropped even when they are on time (a burst at the start)",
     {arrive(0, 1000), drops(1000, Behind::kBacklog), arrive(40, 1000), drops(1001, Behind::kBacklog),
      arrive(80, 1000), waits(1002, 1020), shows(1020)}},
    {"pictures are dropped for at most 250 ms in a row: then one is shown",
     with(steady(1), {arrive(40, 2000), drops(2000, Behind::kBacklog), arrive(80, 2000),
                      drops(2249, Behind::kBacklog), arrive(120, 2000), shows(2250, Behind::kBacklog),
                      arrive(160, 2000), drops(2260, Behind::kBacklog)})},
    {"a stream whose times run ahead of its arrival is never late",
     {arrive(0, 1000), waits(1000, 1020), shows(1020), arrive(80, 1040), waits(1040, 1060), shows(1060),
      arrive(160, 1080), waits(1080, 1100), shows(1100)}},
    {"after a lasting delay (two seconds) the new delay is the base: waits again",
     {arrive(0, 1000), shows(1020), arrive(40, 2040), shows(2040), arrive(1000, 3000), shows(3000),
      arrive(1040, 3040), waits(3040, 3060), shows(3060)}},
    {"a restart forgets the old base",
     {arrive(5000, 1000), shows(1020), restart(), arrive(0, 1040), waits(1040, 1060), shows(1060)}},
    {"without the restart the same picture counts as late",
     {arrive(5000, 1000), shows(1020), arrive(0, 1040), shows(1040)}},
};

TEST(LivePacer, ShowsOnArrivalWithinTheAllowanceAndDropsTheBacklog) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.given);
    // A new pacer for each case, so no base or run of drops leaks from one into the next.
    LivePacer pacer;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const Row &r = c.rows[i];
      switch (r.kind) {
        case Row::kArrive:
          // Rows hold milliseconds, but the stream time is passed in microseconds: 40 becomes
          // 40000.
          pacer.arrive(r.a * 1000, at(r.b));
          break;
        case Row::kRestart:
          pacer.restart();
          break;
        case Row::kDecide: {
          const LivePacer::Decision d = pacer.decide(at(r.a), r.behind);
          // Compared as text so that a failure reads like the table. The row index counts the
          // prefix too: after steady(1) the first added row is row 3.
          EXPECT_EQ(describe(d.action, d.until), describe(r.expect, at(r.untilMs))) << "row " << i;
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace morvane
