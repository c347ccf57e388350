/*
 * Computes zoom steps and panel positions from plain numbers and picks which panel slot shows a
 * channel. The zoom functions take a state and return the next one, or the same one when a limit
 * stops the step. The pool holds flags and keys but no widgets, so its caller keeps panels under
 * the same indexes.
 */
#include "map/mapgeometry.h"

#include <algorithm>

namespace morvane {

MapZoom zoomIn(MapZoom z) {
  // trunc of the product as the chart did it, in doubles
  const double f = 10.0 / z.zoom + 1;
  z.width = static_cast<int>(f * z.width);
  z.height = static_cast<int>(f * z.height);
  z.zoom += 10;
  return z;
}

MapZoom zoomOut(MapZoom z) {
  if (z.zoom <= 20) return z;
  // At zoom 80 the factor is 0.875: a width of 1600 becomes 1400, while 1280 would become 1120 and
  // the state comes back unchanged.
  const double f = 1 - 10.0 / z.zoom;
  const int w = static_cast<int>(f * z.width);
  if (w <= 1128) return z;
  z.width = w;
  z.height = static_cast<int>(f * z.height);
  z.zoom -= 10;
  return z;
}

PanelRect panelPlace(int zoom, int symLeft, int symTop, int symWidth, int viewLeft, int viewTop,
                     int panelW, int panelH, int hostW, int hostH) {
  PanelRect r;
  r.w = panelW;
  r.h = panelH;
  r.x = static_cast<int>(zoom / 100.0 * symLeft) + viewLeft + symWidth;
  r.y = static_cast<int>(zoom / 100.0 * symTop) + viewTop;
  // The outer max wins, so a panel wider than its host starts at 0 and sticks out on the right.
  r.x = std::max(0, std::min(r.x, hostW - panelW));
  r.y = std::max(0, std::min(r.y, hostH - panelH));
  return r;
}

int JQCtrlPool::get(const void *channel) {
  for (const Slot &s : m_panels)
    if (s.inUse && s.channel == channel) return -1;
  for (size_t i = 0; i < m_panels.size(); ++i) {
    if (!m_panels[i].inUse) {
      m_panels[i].inUse = true;
      return static_cast<int>(i);
    }
  }
  // The new slot has no channel yet; the caller sets it with setChannel.
  m_panels.push_back({true, nullptr});
  return static_cast<int>(m_panels.size()) - 1;
}

void JQCtrlPool::free(int index) {
  if (index >= 0 && index < size()) m_panels[static_cast<size_t>(index)].inUse = false;
}

void JQCtrlPool::setChannel(int index, const void *channel) {
  if (index >= 0 && index < size()) m_panels[static_cast<size_t>(index)].channel = channel;
}

void JQCtrlPool::forget(const void *channel) {
  for (Slot &s : m_panels)
    if (s.channel == channel) s.channel = nullptr;
}

}  // namespace morvane
