#pragma once
// The maths of the recording time line: the visible span around the play time, the mapping
// between times and x positions, the seven zoom steps, the ruler marks, the rows of recorded
// segments (one per playback window) and the drag. No Qt: the painter and the widget sit on
// top of it. UI thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// One recorded stretch shown in a row.
struct TVideoInfo {
  std::string sVideoName;   // the row's label when it is the row's first segment
  int Playfileindex = -1;   // the owner's file (list row) it belongs to
  int showPort = -1;
  double dtBeginTime = 0;
  double dtEndTime = 0;
};

struct TTimeMark {
  double dtTime = 0;
  double fLocation = 0;  // rounded x inside the drawing area
};

// A bar of a row, in paint-box coordinates.
struct AxisBar {
  double x = 0, width = 0;
};

class TimeAxisModel {
 public:
  static constexpr int iTimeHeight = 14;
  static constexpr int iLabelwidth = 100;
  static constexpr int iMaxNum = 16;

  TimeAxisModel();

  // Width W of the paint box, in pixels.
  void setWidth(int w);
  int width() const { return m_width; }

  double PlayTime() const { return FPlayTime; }
  double BeginTime() const { return FBeginTime; }
  double EndTime() const { return FEndTime; }
  double ScaleWidth() const { return FScaleWidth; }
  // Ignored while a drag is in progress. Recomputes the span and the marks.
  void SetPlayTime(double t);
  void Refresh();

  // "+" (smaller span) and "-" (larger span); false when already at the end of the steps.
  bool zoomIn();
  bool zoomOut();

  double GetLocationByTime(double t) const;
  double GetTimeByX(double x) const;
  const std::vector<TTimeMark> &marks() const { return mTimeMarkList; }
  // The mark interval of the current span, in minutes.
  int markMinutes() const;

  // Rows.
  void AddVideoList(int row, const std::vector<TVideoInfo> &list);
  void ClearVideoList(int row);
  const std::vector<TVideoInfo> &row(int r) const;
  bool rowEmpty(int r) const { return row(r).empty(); }
  // The label of a row: its first segment's name, or "channel%d".
  std::string rowLabel(int r) const;
  // Bar of a segment, or false when it is not drawn.
  bool barOf(const TVideoInfo &v, AxisBar &bar) const;
  // The earliest begin of all rows, not later than `now`; `now` when there are none.
  double GetFirstPlayTime(double now) const;
  // First segment of `r` covering `t` (default: the play time); -1 when none.
  int playingIndex(int r, double t) const;
  int playingIndex(int r) const { return playingIndex(r, FPlayTime); }
  std::array<int, iMaxNum> mVideoPlayInfo;

  // Drag: down at x, moves, up. endDrag returns true when a drag ended (the owner seeks).
  void beginDrag(int x);
  bool moveTo(int x, int y);  // false for the same position
  bool endDrag();
  // The button going up at x: as endDrag, and a click (up where it went down, inside the
  // drawing area) moves the play time to the clicked time, so the owner seeks there.
  bool endDragAt(int x);
  bool dragging() const { return FbInDrag; }

 private:
  void computeSpan();
  void computeMarks();

  bool FbInDrag = false;
  int FMouseDownX = 0;
  double FMouseDownPlayTime = 0;
  int FMouseMoveX = -1, FMouseMoveY = -1;
  double FBeginTime = 0, FEndTime = 0, FPlayTime = 0;
  double FScaleWidth = 12;
  int m_width = 0;
  std::vector<TTimeMark> mTimeMarkList;
  std::array<std::vector<TVideoInfo>, iMaxNum> mVideoList;
};

}  // namespace morvane
