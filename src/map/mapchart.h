#pragma once
// The map's chart (".pf", our own text format, described in docs/map-format.md) and its
// symbol bindings (".dat"), and the size probe of the background picture. Pure functions; any
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guid.h"

namespace morvane {

inline constexpr size_t cnChartMaxBytes = 16u << 20;
inline constexpr size_t cnChartMaxSymbols = 10000;
inline constexpr int cnChartMaxCoord = 65535;

enum class SymbolKind : uint8_t { Camera, Input, Output, Label };
const char *symbolKindName(SymbolKind k);

// One symbol; its position and size are in picture pixels, so it stays on its place of the
// picture at any zoom.
struct ChartSymbol {
  SymbolKind kind = SymbolKind::Camera;
  int x = 0, y = 0, w = 0, h = 0;
  std::string text;  // UTF-8
  bool operator==(const ChartSymbol &) const = default;
};

struct Chart {
  int width = 0, height = 0;  // the picture the positions refer to
  std::vector<ChartSymbol> symbols;  // in ".dat" order
  bool operator==(const Chart &) const = default;
};

// Parses a chart; nullopt (and `err`) when it is malformed, too large or of another version.
std::optional<Chart> parseChart(std::string_view bytes, std::string *err = nullptr);
std::string writeChart(const Chart &chart);

// One line of ".dat": the device (encoder or alarm host) GUID and the channel, input or output
// number.
struct Binding {
  TGUID guid{};
  int number = 0;
  bool operator==(const Binding &) const = default;
};
// One entry per line (CR LF or LF; CR stripped). A line that is not 32 hex digits followed by 6
// decimal digits is nullopt: its symbol stays unbound.
std::vector<std::optional<Binding>> parseDat(std::string_view bytes);
// The key form "%32x%.6d" of a binding (the channel key of the device model).
std::string bindingKey(const Binding &b);
// Lines with CR LF; an unbound entry (a label) is written as 38 zeros.
std::string writeDat(const std::vector<std::optional<Binding>> &lines);

struct ImageSize {
  int width = 0, height = 0;
  bool operator==(const ImageSize &) const = default;
};
// The frame size of a JPEG from its SOF segment (no decoding); nullopt when none is found.
std::optional<ImageSize> jpegSize(std::string_view bytes);
// The image reader's allocation limit: pictures whose decoded RGBA form needs more than this
// are refused (8192 x 8192 passes).
inline constexpr uint64_t cnPictureMaxBytes = 512ull << 20;
inline bool pictureAllowed(ImageSize s) {
  return s.width > 0 && s.height > 0 &&
         static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height) * 4 < cnPictureMaxBytes;
}

}  // namespace morvane
