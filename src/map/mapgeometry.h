#pragma once
// The arithmetic of the map window and its floating camera panels, kept out of the widgets:
// zoom steps with their truncation and limits, where a panel opens beside its symbol (kept
// inside the host), the panel's sizes and the 4:3 rule, and the panel pool's choice.
// Pure; UI thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane {

// The chart's zoom (a percentage, 100 at start) and the view's size in pixels.
struct MapZoom {
  int zoom = 100;
  int width = 0, height = 0;
  bool operator==(const MapZoom &) const = default;
};
// "放大": width := trunc((10 / zoom + 1) x width), height likewise; zoom + 10.
MapZoom zoomIn(MapZoom z);
// "缩小": only while zoom > 20, and not when the new width would be 1128 or less.
MapZoom zoomOut(MapZoom z);
// "原始": zoom 100 at the box's size.
inline MapZoom zoomActual(int boxW, int boxH) { return {100, boxW, boxH}; }
// The wheel: towards the operator (delta <= 0) zooms in.
inline MapZoom zoomWheel(MapZoom z, int delta) { return delta <= 0 ? zoomIn(z) : zoomOut(z); }

struct PanelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PanelRect &) const = default;
};
// A symbol's panel: left at trunc(zoom / 100 x symbol left) + view left + symbol width, top at
// trunc(zoom / 100 x symbol top) + view top, then moved inside the host (hostW x hostH) when it
// would stick out.
PanelRect panelPlace(int zoom, int symLeft, int symTop, int symWidth, int viewLeft, int viewTop,
                     int panelW, int panelH, int hostW, int hostH);

inline constexpr int cnPanelWidth = 393;
inline constexpr int cnPanelTitle = 22;     // collapsed height
inline constexpr int cnPanelTitleBar = 21;  // the title bar
inline constexpr int cnPanelPreview = 244;  // height after "P"
inline constexpr int cnPanelButton = 20;
// While previewing every resize makes the height width div 4 x 3.
inline int panelPreviewHeight(int width) { return width / 4 * 3; }

// tJQCtrlMen's choice over its panels: a panel is in use (enabled) or free (disabled) and shows
// one channel (an opaque key).
class JQCtrlPool {
 public:
  // -1: an in-use panel already shows `channel` (nothing to do); else the index of the panel to
  // use, marked in use: the first free one, or a new one appended (index == size() before).
  int get(const void *channel);
  // "X": the panel is free again.
  void free(int index);
  void setChannel(int index, const void *channel);
  int size() const { return static_cast<int>(m_panels.size()); }
  bool inUse(int index) const { return m_panels[static_cast<size_t>(index)].inUse; }
  const void *channel(int index) const { return m_panels[static_cast<size_t>(index)].channel; }
  // Forgets a channel that goes away (a new map): panels showing it keep no pointer to it.
  void forget(const void *channel);

 private:
  struct Slot {
    bool inUse = false;
    const void *channel = nullptr;
  };
  std::vector<Slot> m_panels;
};

}  // namespace morvane
