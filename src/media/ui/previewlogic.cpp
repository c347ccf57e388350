/*
 * Makes the preview decisions on plain slot records and returns them as plans; stopping streams,
 * switching sound and opening cameras are left to the caller. Choosing a window marks its record
 * in use at once, so a second choice made before the stream starts cannot pick the same free
 * window. The drop functions work in sequence: collectDropNodes flattens the selection and
 * planDrop assigns windows.
 */
#include "media/ui/previewlogic.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace morvane {

PreviewSlots::PreviewSlots(int count) : m_slots(static_cast<size_t>(std::max(0, count))) {}

int PreviewSlots::getfreeshowport(int cur, int nVideo) {
  // The selected window is tested against the whole table, not against nVideo; only the search
  // below is limited to the layout.
  if (valid(cur) && !at(cur).inuse) {
    at(cur).inuse = true;
    return cur;
  }
  for (int i = 0; i < nVideo && i < count(); ++i) {
    if (!at(i).inuse) {
      at(i).inuse = true;
      return i;
    }
  }
  return cnNoFreeWindow;
}

int PreviewSlots::GetfreeJqport() {
  for (int i = 0; i < count(); ++i) {
    if (!at(i).inuse) {
      at(i).inuse = true;
      return i;
    }
  }
  return -1;
}

int PreviewSlots::findShown(const TGUID &guid, int channel) const {
  for (int i = 0; i < count(); ++i) {
    const PreviewSlot &s = at(i);
    // Tests the port rather than inuse, since a window can be taken before it shows anything.
    if (s.port >= 0 && s.devGuid == guid && s.devPort == channel) return i;
  }
  return -1;
}

PreviewSlots::Choice PreviewSlots::chooseWindow(int requested, int cur, int nVideo) {
  Choice c;
  if (requested >= 0) {
    if (!valid(requested)) return c;
    c.window = requested;
    // Read before the record is marked, otherwise a free window would also ask for a stop.
    c.stopFirst = at(requested).inuse;
    at(requested).inuse = true;
    return c;
  }
  const int w = getfreeshowport(cur, nVideo);
  if (w != cnNoFreeWindow) {
    c.window = w;
    return c;
  }
  // Full grid: the selected window is replaced and the selection moves on, so repeated opens
  // replace the windows in turn.
  if (!valid(cur)) return c;
  c.window = cur;
  c.stopFirst = true;
  at(cur).inuse = true;
  // With nVideo 4, cur 1 moves on to 2 and cur 3 wraps to 0.
  c.newCur = (nVideo > 0 && cur + 1 < nVideo) ? cur + 1 : 0;
  return c;
}

void PreviewSlots::release(int i) {
  if (!valid(i)) return;
  at(i).inuse = false;
}

std::vector<SoundCall> planPlaysound(const PreviewSlots &slots, int cur, bool on,
                                      int8_t &fsoundport) {
  std::vector<SoundCall> calls;
  if (!slots.valid(cur) || slots.at(cur).port < 0) return calls;
  if (on) {
    for (int i = 0; i < slots.count(); ++i)
      if (slots.at(i).port >= 0) calls.push_back({i, false});
  }
  // With windows 0 and 2 showing and 2 selected, switching on gives 0 off, 2 off, 2 on; the
  // selected one must come last to be heard.
  calls.push_back({cur, on});
  if (on)
    fsoundport = static_cast<int8_t>(cur);
  else if (fsoundport == cur)
    fsoundport = -1;
  return calls;
}

std::optional<std::vector<const void *>> collectDropNodes(const std::vector<DropItem> &selected) {
  constexpr int kHighestOpenableType = 7;
  std::vector<const void *> out;
  auto add = [&out](const void *n) {
    if (n && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  for (const DropItem &item : selected) {
    // One such node refuses the whole selection, including nodes already gathered.
    if (item.nodetype > kHighestOpenableType) return std::nullopt;
    if (item.children.empty())
      add(item.node);
    else
      for (const void *c : item.children) add(c);
  }
  return out;
}

std::vector<DropStep> planDrop(const std::vector<const void *> &nodes, int targetWindow,
                                int nVideo) {
  std::vector<DropStep> steps;
  const size_t n = std::min(nodes.size(), static_cast<size_t>(std::max(0, nVideo)));
  // Five nodes dropped on window 2 of a 4-window layout give windows 2, -1, -1, -1, and the fifth
  // node is left out.
  for (size_t k = 0; k < n; ++k) steps.push_back({nodes[k], k == 0 ? targetWindow : -1});
  return steps;
}

std::string snapshotFileName(const std::string &dir, const TGUID &guid, int channel,
                             const std::tm &t) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "%.6d-%04d%02d%02d%02d%02d%02d.bmp", channel, t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + GUIDToString(guid) + tail;
}

std::string snapshotFailedText(const std::string &dir) {
  return "抓图失败，请检查图片保存路径<" + dir + ">是否存在";
}

std::string snapshotSavedText(const std::string &dir) {
  return "抓图成功，图片保存在<" + dir + ">，是否打开文件位置？";
}

bool ensureSnapshotDir(const std::string &dir) {
  if (dir.empty()) return false;
  // With an error_code these calls report failure through ec instead of throwing.
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::filesystem::create_directories(dir, ec);
  return !ec && std::filesystem::is_directory(dir, ec);
}

}  // namespace morvane
