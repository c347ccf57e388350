/*
 * Turns environment text into a UiHooks value and later resolves its camera choice against a
 * device tree. readUiHooks comes first and needs no tree: a value it rejects leaves the field at
 * its default and adds a line to the problem list, if one was passed. hookCameras then takes that
 * UiHooks and returns item pointers obtained from the tree, which it does not own. The UiHooks
 * value is all that links the two steps.
 */
#include "shell/testhooks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "core/textutil.h"
#include "live/logic/devexport.h"
#include "live/logic/devtree.h"
#include "model/nodes.h"

namespace morvane {
namespace {

std::string trimmed(std::string_view s) {
  return std::string(trimText(s));
}

// A whole positive decimal number, or 0.
int positive(std::string_view s) {
  const std::string t = trimmed(s);
  int v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end check refuses trailing text and the error check overflow, so "12x", "-3", "0" and a
  // number too large for int all give 0.
  if (ec != std::errc() || end != t.data() + t.size() || v <= 0) return 0;
  return v;
}

// The node is tested first because an item may have none; an item with children is no camera
// whatever its type.
bool isCamera(const DevTreeItem &i) {
  return i.node && !i.hasChildren() &&
         (i.node->fnodetype == ndNatDevPort || i.node->fnodetype == ndNatNvsDev);
}

}  // namespace

UiHooks readUiHooks(const EnvLookup &env, std::vector<std::string> *problems) {
  UiHooks h;
  auto get = [&](const char *name) -> std::string {
    // Unset and empty both become an empty string, so neither is reported as a problem.
    const char *v = env ? env(name) : nullptr;
    return v ? std::string(v) : std::string();
  };
  auto number = [&](const char *name, int &out, int max) {
    const std::string v = get(name);
    if (v.empty()) return;
    // A refused number leaves out untouched: MORVANE_LAYOUT=65 parses to 65, exceeds 64, and
    // layout stays 0.
    const int n = positive(v);
    if (n > 0 && n <= max)
      out = n;
    else if (problems)
      problems->push_back(std::string(name) + ": not a number from 1 to " + std::to_string(max));
  };
  h.autologin = get("MORVANE_AUTOLOGIN") == "1";
  h.password = get("MORVANE_PASSWORD");
  number("MORVANE_LAYOUT", h.layout, 64);
  number("MORVANE_UI_STATS", h.statsSeconds, 3600);
  number("MORVANE_QUIT_AFTER", h.quitAfterSeconds, 24 * 3600);
  const std::string stream = lowerAscii(trimmed(get("MORVANE_STREAM")));
  if (stream == "main" || stream == "0")
    h.stream = 0;
  else if (stream == "sub" || stream == "1")
    h.stream = 1;
  else if (!stream.empty() && problems)
    problems->push_back("MORVANE_STREAM: main or sub");
  h.page = lowerAscii(trimmed(get("MORVANE_PAGE")));
  h.openParams = lowerAscii(trimmed(get("MORVANE_OPEN_PARAMS")));
  const std::string open = trimmed(get("MORVANE_OPEN"));
  if (open.rfind("all:", 0) == 0) {
    h.openFirst = positive(std::string_view(open).substr(4));
    if (!h.openFirst && problems) problems->push_back("MORVANE_OPEN: all:N with N from 1");
  } else if (!open.empty()) {
    size_t from = 0;
    // Each pass takes the text up to the next comma or the end, and from ends one past the size to
    // stop the loop. Empty pieces are dropped, so "a,,b," gives a and b.
    while (from <= open.size()) {
      size_t comma = open.find(',', from);
      if (comma == std::string::npos) comma = open.size();
      const std::string id = lowerAscii(trimmed(std::string_view(open).substr(from, comma - from)));
      if (!id.empty()) h.openIds.push_back(id);
      from = comma + 1;
    }
  }
  // the playback page reads the cameras and the range itself
  h.playOpen = !trimmed(get("MORVANE_PLAY_OPEN")).empty();
  h.map = trimmed(get("MORVANE_MAP"));
  h.mapPopup = lowerAscii(trimmed(get("MORVANE_MAP_POPUP")));
  const std::string probe = trimmed(get("MORVANE_UI_PROBE"));
  h.probe = probe == "1";
  if (!probe.empty() && !h.probe && problems) problems->push_back("MORVANE_UI_PROBE: 1");
  return h;
}

std::vector<DevTreeItem *> hookCameras(const DevTree &tree, const UiHooks &hooks,
                                       std::vector<std::string> *missing) {
  std::vector<DevTreeItem *> out;
  const auto items = tree.items();
  if (hooks.openFirst > 0) {
    // Cells may list a camera twice; an off-line camera would stream nothing.
    std::set<std::string> seen;
    for (DevTreeItem *i : items) {
      if (static_cast<int>(out.size()) >= hooks.openFirst) break;
      // The insert comes last so that an item that is not enabled does not use up its ID: a later
      // enabled entry of the same camera can still be taken.
      if (isCamera(*i) && i->enabled && seen.insert(cameraIdOf(*i)).second) out.push_back(i);
    }
    return out;
  }
  std::map<std::string, DevTreeItem *> byId;
  // emplace keeps the first item of a camera listed twice. Unlike all:N, named cameras are taken
  // even when not enabled.
  for (DevTreeItem *i : items)
    if (isCamera(*i)) byId.emplace(cameraIdOf(*i), i);
  for (const std::string &id : hooks.openIds) {
    auto it = byId.find(id);
    if (it != byId.end())
      out.push_back(it->second);
    else if (missing)
      missing->push_back(id);
  }
  return out;
}

}  // namespace morvane
