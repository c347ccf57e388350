#include "tvwall/logic/camerafilter.h"

#include "core/textutil.h"

namespace morvane {
namespace {

bool contains(std::string_view hay, const std::string &needle) {
  return needle.empty() || lowerAscii(std::string(hay)).find(needle) != std::string::npos;
}

}  // namespace

CameraFilterResult filterCameras(const std::vector<CameraFilterItem> &items, std::string_view name,
                                 std::string_view id) {
  const size_t n = items.size();
  CameraFilterResult r;
  r.visible.assign(n, name.empty() && id.empty());
  r.expand.assign(n, false);
  if (name.empty() && id.empty()) return r;
  const std::string nameNeedle = lowerAscii(std::string(name)), idNeedle = lowerAscii(std::string(id));
  // parents come first, so an ancestor's name match is known when a row is reached
  std::vector<bool> named(n, false);
  for (size_t i = 0; i < n; ++i) {
    const CameraFilterItem &it = items[i];
    // a parent index that does not point before the row is taken as a top row
    const int p = it.parent >= 0 && static_cast<size_t>(it.parent) < i ? it.parent : -1;
    named[i] = (p >= 0 && named[static_cast<size_t>(p)]) ||
               (!nameNeedle.empty() && contains(it.text, nameNeedle));
    const bool nameOk = nameNeedle.empty() || named[i];
    const bool idOk = idNeedle.empty() || (!it.cameraId.empty() && contains(it.cameraId, idNeedle));
    if (!nameOk || !idOk) continue;
    ++r.matches;
    r.visible[i] = true;
    for (int a = p; a >= 0;) {
      const size_t ai = static_cast<size_t>(a);
      if (r.expand[ai]) break;  // this ancestor and those above it are done
      r.visible[ai] = true;
      r.expand[ai] = true;
      const int up = items[ai].parent;
      a = up >= 0 && up < a ? up : -1;
    }
  }
  return r;
}

}  // namespace morvane
