#pragma once
// Showing a map, as far as it needs no window: which files exist, the chart and its bindings
// resolved against the device model, and what goes wrong (each fault with the text the status
// bar shows and the log gets). The window decodes the picture itself; `morvane-cli maps
// --check` uses the same steps. Any thread that may read the device model (the UI thread).

#include <optional>
#include <string>
#include <vector>

#include "map/mapchart.h"
#include "map/mapfolder.h"

namespace morvane {

class tDeviceMan;
class tJqNodebase;

struct LoadedSymbol {
  ChartSymbol symbol;
  std::optional<Binding> binding;   // the ".dat" line, when well-formed
  tJqNodebase *node = nullptr;      // camera channel, alarm input or relay output; null: unbound
};

struct LoadedMap {
  bool hasPicture = false;       // the ".jpg" exists
  std::string picturePath;
  std::optional<ImageSize> pictureSize;  // from its header
  bool hasChart = false;         // the ".pf" exists (else an empty map)
  bool missingDat = false;       // ".pf" without ".dat": "拓扑图信息不全或丢失，请重新编辑拓扑图."
  std::optional<Chart> chart;    // a chart that parsed
  std::vector<LoadedSymbol> symbols;
  std::vector<std::string> faults;  // status texts (UTF-8), also logged

  int count(SymbolKind k) const;
  int unbound() const;  // cameras, inputs and outputs without a node
};

inline constexpr const char *kMapIncompleteText = "拓扑图信息不全或丢失，请重新编辑拓扑图.";

// Reads `name`'s files from `folder`; `model` may be null (every symbol unbound).
LoadedMap loadMap(const MapFolder &folder, const MapName &name, const tDeviceMan *model);
// The node of one binding for a symbol of kind `k`: a camera is a channel of an encoder (the
// number below its channel count), an input or output one of an alarm host.
tJqNodebase *resolveBinding(const tDeviceMan &model, SymbolKind k, const Binding &b);

}  // namespace morvane
