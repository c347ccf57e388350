/*
 * Gathers what is needed to show one map: the picture's size, the parsed chart and the device node
 * behind a symbol. The picture is checked first, and a fault there does not stop the chart from
 * loading. A missing or broken chart file ends the work early and returns what was found so far.
 * Bindings are matched to symbols by position and then looked up in the device model, if there is
 * one.
 */
#include "map/mapload.h"

#include <filesystem>
#include <fstream>

#include "core/logsink.h"
#include "model/nodes.h"

namespace morvane {

int LoadedMap::count(SymbolKind k) const {
  int n = 0;
  for (const LoadedSymbol &s : symbols) n += s.symbol.kind == k;
  return n;
}

int LoadedMap::unbound() const {
  int n = 0;
  // Labels are left out because they never get a node.
  for (const LoadedSymbol &s : symbols) n += s.symbol.kind != SymbolKind::Label && !s.node;
  return n;
}

tJqNodebase *resolveBinding(const tDeviceMan &model, SymbolKind k, const Binding &b) {
  switch (k) {
    case SymbolKind::Camera:
      return model.getnatportbystring(bindingKey(b));
    case SymbolKind::Input:
    case SymbolKind::Output: {
      tJqNodebase *n = model.getNvsNodeByID(b.guid);
      // The type has to be checked before the cast, since the GUID lookup returns a general node
      // that need not be an alarm host.
      if (!n || n->fnodetype != ndDevsensor) return nullptr;
      auto *host = static_cast<tdevsensor *>(n);
      if (k == SymbolKind::Input) return host->GetSensorIN(b.number);
      return host->GetSensorOut(b.number);
    }
    case SymbolKind::Label:
      return nullptr;
  }
  return nullptr;
}

LoadedMap loadMap(const MapFolder &folder, const MapName &name, const tDeviceMan *model) {
  namespace fs = std::filesystem;
  LoadedMap m;
  std::error_code ec;
  // Sends one text to both the log, with the map's name in front, and the fault list.
  auto fault = [&](std::string text) {
    AddLogText("map " + name.utf8 + ": " + text);
    m.faults.push_back(std::move(text));
  };
  m.picturePath = folder.file(name, ".jpg");
  m.hasPicture = fs::is_regular_file(m.picturePath, ec);
  if (m.hasPicture) {
    std::string head;
    // the frame header sits near the start; 1 MiB covers large EXIF blocks
    std::ifstream f(m.picturePath, std::ios::binary);
    head.resize(1u << 20);
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A picture shorter than 1 MiB ends the read early; gcount cuts the buffer back to the bytes
    // really read, so no zero padding reaches jpegSize.
    head.resize(static_cast<size_t>(f.gcount()));
    m.pictureSize = jpegSize(head);
    if (!m.pictureSize)
      fault("地图图片无法读取");
    else if (!pictureAllowed(*m.pictureSize))
      fault("地图图片过大(" + std::to_string(m.pictureSize->width) + "x" +
            std::to_string(m.pictureSize->height) + ")");
  }
  const std::string pf = folder.file(name, ".pf"), dat = folder.file(name, ".dat");
  m.hasChart = fs::is_regular_file(pf, ec);
  if (!m.hasChart) return m;
  if (!fs::is_regular_file(dat, ec)) {
    m.missingDat = true;
    return m;
  }
  std::string chartText, datText, err;
  if (!readWholeFile(pf, chartText, cnChartMaxBytes)) {
    fault("地图符号文件无法读取或超过16MB");
    return m;
  }
  m.chart = parseChart(chartText, &err);
  if (!m.chart) {
    fault("地图符号文件格式错误: " + err);
    return m;
  }
  readWholeFile(dat, datText, cnChartMaxBytes);
  const auto lines = parseDat(datText);
  for (size_t i = 0; i < m.chart->symbols.size(); ++i) {
    LoadedSymbol s;
    s.symbol = m.chart->symbols[i];
    // Line i belongs to symbol i. A file with too few lines leaves the last symbols without a
    // binding, and they are still added so that they can be drawn unbound.
    if (i < lines.size()) s.binding = lines[i];
    if (s.binding && model && s.symbol.kind != SymbolKind::Label)
      s.node = resolveBinding(*model, s.symbol.kind, *s.binding);
    m.symbols.push_back(std::move(s));
  }
  return m;
}

}  // namespace morvane
