/*
 * Keeps a window of time centred on the play time and maps it to pixels. Times are fractional
 * days, while the zoom width is in hours. Changes of width, zoom or play time, dragging included,
 * run Refresh, which computes the span first because the marks are placed by it. GetLocationByTime
 * counts from the left edge of the drawing area, whereas GetTimeByX and barOf work in paint-box
 * coordinates that include the label column.
 */
#include "playback/logic/timeaxismodel.h"

#include <cstdlib>

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {
constexpr double kSteps[] = {0.5, 1, 2, 4, 6, 12, 24};
constexpr int kStepCount = 7;

// A width that matches no step counts as index 5, the 12 hours a new model starts with.
int stepOf(double hours) {
  for (int i = 0; i < kStepCount; ++i)
    if (std::fabs(kSteps[i] - hours) < 1e-9) return i;
  return 5;
}
}  // namespace

TimeAxisModel::TimeAxisModel() { mVideoPlayInfo.fill(-1); }

void TimeAxisModel::setWidth(int w) {
  m_width = std::max(0, w);
  Refresh();
}

void TimeAxisModel::SetPlayTime(double t) {
  // During a drag the mouse owns the play time. A NaN or infinity would spoil the span and the
  // marks computed from it.
  if (FbInDrag || !std::isfinite(t)) return;
  FPlayTime = t;
  Refresh();
}

void TimeAxisModel::Refresh() {
  computeSpan();
  computeMarks();
}

// Half the width in days is hours / 24 / 2: 12 hours give 0.25 day on either side.
void TimeAxisModel::computeSpan() {
  FBeginTime = FPlayTime - FScaleWidth / 48;
  FEndTime = FPlayTime + FScaleWidth / 48;
}

bool TimeAxisModel::zoomIn() {
  const int s = stepOf(FScaleWidth);
  if (s == 0) return false;
  FScaleWidth = kSteps[s - 1];
  Refresh();
  return true;
}

bool TimeAxisModel::zoomOut() {
  const int s = stepOf(FScaleWidth);
  if (s == kStepCount - 1) return false;
  FScaleWidth = kSteps[s + 1];
  Refresh();
  return true;
}

double TimeAxisModel::GetLocationByTime(double t) const {
  if (!(FEndTime > FBeginTime)) return 0;
  return (t - FBeginTime) / (FEndTime - FBeginTime) * m_width;
}

// With a 12 hour span over 1200 pixels, x = 700 is 600 past the labels, half way, and so gives the
// play time.
double TimeAxisModel::GetTimeByX(double x) const {
  if (m_width <= 0) return FBeginTime;
  return FBeginTime + (x - iLabelwidth) / m_width * (FEndTime - FBeginTime);
}

int TimeAxisModel::markMinutes() const {
  if (FScaleWidth >= 24) return 120;
  if (FScaleWidth >= 12) return 60;
  if (FScaleWidth >= 4) return 30;
  if (FScaleWidth >= 2) return 10;
  return 5;
}

void TimeAxisModel::computeMarks() {
  mTimeMarkList.clear();
  if (!(FEndTime > FBeginTime)) return;
  // n is a whole number for the five intervals (12 for 120 minutes, 288 for 5), so day times n
  // stays exact. The 1e-9 keeps a span edge that lies on a mark from slipping to the neighbouring
  // one.
  const double n = 1440.0 / markMinutes();  // marks per day
  const double bDay = std::floor(FBeginTime), eDay = std::floor(FEndTime);
  // whole mark numbers, so the marks are exact multiples of the interval
  const int64_t first = static_cast<int64_t>(bDay * n) + static_cast<int64_t>(std::floor((FBeginTime - bDay) * n + 1e-9));
  const int64_t last = static_cast<int64_t>(eDay * n) + static_cast<int64_t>(std::ceil((FEndTime - eDay) * n - 1e-9));
  for (int64_t k = first; k <= last && mTimeMarkList.size() < 1000; ++k) {
    const double t = static_cast<double>(k) / n;
    const double loc = std::round(GetLocationByTime(t));
    if (loc >= 0 && loc <= m_width) mTimeMarkList.push_back({t, loc});
  }
}

void TimeAxisModel::AddVideoList(int r, const std::vector<TVideoInfo> &list) {
  if (r < 0 || r >= iMaxNum) return;
  mVideoList[static_cast<size_t>(r)].insert(mVideoList[static_cast<size_t>(r)].end(), list.begin(), list.end());
}

void TimeAxisModel::ClearVideoList(int r) {
  if (r < 0 || r >= iMaxNum) return;
  mVideoList[static_cast<size_t>(r)].clear();
  mVideoPlayInfo[static_cast<size_t>(r)] = -1;
}

const std::vector<TVideoInfo> &TimeAxisModel::row(int r) const {
  static const std::vector<TVideoInfo> none;
  if (r < 0 || r >= iMaxNum) return none;
  return mVideoList[static_cast<size_t>(r)];
}

std::string TimeAxisModel::rowLabel(int r) const {
  const auto &l = row(r);
  if (l.empty()) return "channel" + std::to_string(r);
  return l.front().sVideoName;
}

// A bar that starts left of the area begins at the label edge with width x2: -50 to 200 gives x
// 100, width 200. The right end is not cut to m_width.
bool TimeAxisModel::barOf(const TVideoInfo &v, AxisBar &bar) const {
  const double x1 = GetLocationByTime(v.dtBeginTime), x2 = GetLocationByTime(v.dtEndTime);
  if (!(x1 <= x2) || (x1 < 0 && x2 < 0) || (x1 > m_width && x2 > m_width)) return false;
  if (x1 < 0) {
    bar = {static_cast<double>(iLabelwidth), x2};
  } else {
    bar = {iLabelwidth + x1, x2 - x1};
  }
  return true;
}

double TimeAxisModel::GetFirstPlayTime(double now) const {
  double t = now;
  for (const auto &l : mVideoList)
    for (const auto &v : l) t = std::min(t, v.dtBeginTime);
  return t;
}

int TimeAxisModel::playingIndex(int r, double t) const {
  const auto &l = row(r);
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i].dtBeginTime <= t && t <= l[i].dtEndTime) return static_cast<int>(i);
  return -1;
}

void TimeAxisModel::beginDrag(int x) {
  FbInDrag = true;
  FMouseDownX = x;
  FMouseDownPlayTime = FPlayTime;
}

bool TimeAxisModel::moveTo(int x, int y) {
  if (x == FMouseMoveX && y == FMouseMoveY) return false;
  FMouseMoveX = x;
  FMouseMoveY = y;
  // Measured from the press position, not from the last move, so rounding does not build up. At 12
  // hours over 1200 pixels, 100 pixels to the right is one hour back.
  if (FbInDrag && m_width > 0) {
    // dragging to the right goes back in time
    FPlayTime = FMouseDownPlayTime - (FEndTime - FBeginTime) / m_width * (x - FMouseDownX);
    Refresh();
  }
  return true;
}

bool TimeAxisModel::endDragAt(int x) {
  constexpr int kClickSlop = 2;  // pixels a click's hand may move
  if (FbInDrag && m_width > 0 && x >= iLabelwidth && std::abs(x - FMouseDownX) <= kClickSlop) {
    FPlayTime = GetTimeByX(x);
    Refresh();
  }
  return endDrag();
}

bool TimeAxisModel::endDrag() {
  const bool was = FbInDrag;
  FbInDrag = false;
  return was;
}

}  // namespace morvane
