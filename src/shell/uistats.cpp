/*
 * Gathers paint figures from a video grid and the lateness of a UI-thread timer, and writes them
 * as one line per period. tick() runs every 10 ms, keeps the largest delay and switches to the
 * followed grid when it changes; report() takes the grid's counters, formats them and starts the
 * next period. Taking the counters also resets them, so another caller of takePaintStats() on the
 * same grid would shorten the period.
 */
#include "shell/uistats.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "core/logsink.h"

namespace morvane {
namespace {
constexpr int kTickMs = 10;
}

double percentile95(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t rank = static_cast<size_t>(std::ceil(0.95 * double(values.size())));
  // Turns the rank into an index: 30 values give 28.5, rank 29 and index 28; 10 values give rank
  // 10, the largest.
  const size_t k = std::min(values.size(), std::max<size_t>(rank, 1)) - 1;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

std::string formatUiStats(const PaintStats &s, double stallMaxMs) {
  double fps = 0;
  if (!s.painted.empty() && s.seconds > 0) {
    const double total = std::accumulate(s.painted.begin(), s.painted.end(), 0.0);
    // Averages over windows, then time: 4 windows with 250 pictures each in 10 s give 1000 / 4 /
    // 10 = 25 fps.
    fps = total / double(s.painted.size()) / s.seconds;
  }
  char line[200];
  std::snprintf(line, sizeof line,
                "uistats: windows %zu painted %.1f fps latency_p95 %.1f stall_max %.1f receipt_p95 %.1f",
                s.painted.size(), fps, percentile95(s.latencyMs), stallMaxMs, percentile95(s.receiptMs));
  return line;
}

UiStats::UiStats(tVideoPanel *grid, int seconds, QObject *parent)
    : QObject(parent), m_grid(grid) {
  m_tick = new QTimer(this);
  m_tick->setTimerType(Qt::PreciseTimer);
  m_tick->setInterval(kTickMs);
  connect(m_tick, &QTimer::timeout, this, &UiStats::tick);
  m_report = new QTimer(this);
  m_report->setInterval(std::max(1, seconds) * 1000);
  connect(m_report, &QTimer::timeout, this, [this] {
    const std::string line = report();
    AddLogText(line, false);
    std::fprintf(stderr, "%s\n", line.c_str());
  });
  m_lastTick = std::chrono::steady_clock::now();
  if (m_grid) m_grid->takePaintStats();  // the first period starts now
  m_tick->start();
  m_report->start();
}

void UiStats::tick() {
  const auto now = std::chrono::steady_clock::now();
  const double gapMs = std::chrono::duration<double, std::milli>(now - m_lastTick).count();
  m_lastTick = now;
  if (m_source) {
    tVideoPanel *g = m_source();
    if (g && g != m_grid.data()) {
      m_grid = g;
      g->takePaintStats();  // its period starts now
    }
  }
  // Only lateness counts: a 35 ms gap adds a candidate of 25 ms, while an early tick gives a
  // negative value that never replaces the maximum.
  m_stallMaxMs = std::max(m_stallMaxMs, gapMs - kTickMs);
}

std::string UiStats::report() {
  tick();  // a stall that is still going on counts too
  // m_grid turns null when the grid is destroyed; the line then reports no windows.
  const PaintStats s = m_grid ? m_grid->takePaintStats() : PaintStats{};
  m_last = formatUiStats(s, std::max(0.0, m_stallMaxMs));
  m_stallMaxMs = 0;
  return m_last;
}

}  // namespace morvane
