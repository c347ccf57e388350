#pragma once
// Performance counters of the desktop client for the UI benchmark (MORVANE_UI_STATS=N): every
// N seconds one line
//   uistats: windows <k> painted <fps> fps latency_p95 <ms> stall_max <ms> receipt_p95 <ms>
// goes to the log file and to stderr. k is the number of streaming windows of the live grid,
// fps the new pictures painted per second averaged over them, latency_p95 the 95th percentile
// of the time from a picture's delivery to its window's surface (after decoding and scaling) to
// its paint, stall_max the largest lateness of a 10 ms UI-thread timer, i.e. the longest the
// event loop was kept from turning, and receipt_p95 the same percentile from the receipt of the
// picture's media frame by the channel stream to its paint (decoding and scaling included). The
// decode path only stores timestamps per picture.
// UI thread.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "media/ui/tvideopanel.h"

class QTimer;

namespace morvane {

// The 95th percentile (nearest rank) of `values`; 0 for none.
double percentile95(std::vector<double> values);
// The report line of one period (without a line end).
std::string formatUiStats(const PaintStats &s, double stallMaxMs);

class UiStats : public QObject {
  Q_OBJECT
 public:
  // Reports on `grid` every `seconds` (at least 1) until destroyed.
  UiStats(tVideoPanel *grid, int seconds, QObject *parent = nullptr);
  // From now on the grid measured is the one `source` returns (null: keep the current), looked
  // up at every tick: a page shown in front of the live page is measured while on show.
  void follow(std::function<tVideoPanel *()> source) { m_source = std::move(source); }
  // The last line reported (empty before the first).
  const std::string &lastLine() const { return m_last; }
  // One report now (the timer calls it; tests too).
  std::string report();

 private:
  void tick();
  QPointer<tVideoPanel> m_grid;
  std::function<tVideoPanel *()> m_source;
  QTimer *m_tick = nullptr;
  QTimer *m_report = nullptr;
  std::chrono::steady_clock::time_point m_lastTick;
  double m_stallMaxMs = 0;
  std::string m_last;
};

}  // namespace morvane
