/*
 * Turns chart and binding text into structs and back, and reads a JPEG's frame size from its
 * headers. The text parsers move a string_view forward through nextLine, and the chart parser
 * splits each line further with word and number, so text is copied only for an accepted symbol. A
 * malformed chart line fails the whole chart, while a malformed binding line only leaves an empty
 * entry, which keeps later entries at their index.
 */
#include "map/mapchart.h"

#include <charconv>
#include <cstdio>

namespace morvane {

namespace {

constexpr std::string_view kMagic = "morvane-chart 1";

// The next line of `rest` without its LF and CR.
std::string_view nextLine(std::string_view &rest) {
  const size_t nl = rest.find('\n');
  // Without an LF, nl is npos and substr takes all that remains; rest then becomes empty, which
  // ends the callers' loops.
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A space-separated word of `s`, removed from it.
std::string_view word(std::string_view &s) {
  const size_t sp = s.find(' ');
  std::string_view w = s.substr(0, sp);
  s = sp == std::string_view::npos ? std::string_view() : s.substr(sp + 1);
  return w;
}

// The whole word must be a number in lo..hi: 12a stops from_chars early and fails. out is written
// only on success.
bool number(std::string_view w, int lo, int hi, int &out) {
  if (w.empty() || w.size() > 6) return false;
  int v = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || p != w.data() + w.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::optional<SymbolKind> kindOf(std::string_view w) {
  if (w == "camera") return SymbolKind::Camera;
  if (w == "input") return SymbolKind::Input;
  if (w == "output") return SymbolKind::Output;
  if (w == "label") return SymbolKind::Label;
  return std::nullopt;
}

bool fail(std::string *err, std::string text) {
  if (err) *err = std::move(text);
  return false;
}

bool hexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

const char *symbolKindName(SymbolKind k) {
  switch (k) {
    case SymbolKind::Camera:
      return "camera";
    case SymbolKind::Input:
      return "input";
    case SymbolKind::Output:
      return "output";
    case SymbolKind::Label:
      return "label";
  }
  return "label";
}

std::optional<Chart> parseChart(std::string_view bytes, std::string *err) {
  if (bytes.size() > cnChartMaxBytes) {
    fail(err, "chart over 16 MiB");
    return std::nullopt;
  }
  std::string_view rest = bytes;
  if (nextLine(rest) != kMagic) {
    fail(err, "not a chart of version 1");
    return std::nullopt;
  }
  Chart c;
  std::string_view size = nextLine(rest);
  // Each word call consumes part of size, so the tests must run in this order; for picture 800 600
  // size ends empty, and a further word is refused.
  if (word(size) != "picture" || !number(word(size), 1, cnChartMaxCoord, c.width) ||
      !number(word(size), 1, cnChartMaxCoord, c.height) || !size.empty()) {
    fail(err, "line 2: picture W H expected");
    return std::nullopt;
  }
  // Two lines are already consumed; blank lines count too, so the number in an error matches the
  // file.
  for (int line = 3; !rest.empty(); ++line) {
    std::string_view l = nextLine(rest);
    if (l.empty()) continue;
    if (c.symbols.size() >= cnChartMaxSymbols) {
      fail(err, "more than 10000 symbols");
      return std::nullopt;
    }
    ChartSymbol s;
    auto k = kindOf(word(l));
    if (!k || !number(word(l), 0, cnChartMaxCoord, s.x) || !number(word(l), 0, cnChartMaxCoord, s.y) ||
        !number(word(l), 1, cnChartMaxCoord, s.w) || !number(word(l), 1, cnChartMaxCoord, s.h)) {
      fail(err, "line " + std::to_string(line) + ": KIND X Y W H TEXT expected");
      return std::nullopt;
    }
    s.kind = *k;
    // What is left after five words is the text, inner spaces included: input 10 20 32 32 Gate 2
    // gives Gate 2.
    s.text = std::string(l);
    c.symbols.push_back(std::move(s));
  }
  return c;
}

std::string writeChart(const Chart &chart) {
  std::string out(kMagic);
  out += "\npicture " + std::to_string(chart.width) + " " + std::to_string(chart.height) + "\n";
  for (const ChartSymbol &s : chart.symbols) {
    out += symbolKindName(s.kind);
    for (int v : {s.x, s.y, s.w, s.h}) out += " " + std::to_string(v);
    out += " ";
    // A line break inside the text would start a new symbol line and could make parseChart refuse
    // the chart, so it becomes a space.
    for (char ch : s.text) out += (ch == '\n' || ch == '\r') ? ' ' : ch;
    out += "\n";
  }
  return out;
}

std::vector<std::optional<Binding>> parseDat(std::string_view bytes) {
  std::vector<std::optional<Binding>> out;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::string_view l = nextLine(rest);
    std::optional<Binding> b;
    bool ok = l.size() == 38;
    for (size_t i = 0; ok && i < 32; ++i) ok = hexDigit(l[i]);
    for (size_t i = 32; ok && i < 38; ++i) ok = l[i] >= '0' && l[i] <= '9';
    if (ok) {
      Binding v;
      selfStringToGUID(l.substr(0, 32), v.guid);
      number(l.substr(32), 0, 999999, v.number);
      b = v;
    }
    out.push_back(b);
  }
  return out;
}

std::string bindingKey(const Binding &b) {
  char num[16];
  std::snprintf(num, sizeof num, "%.6d", b.number);
  return GUIDToString(b.guid) + num;
}

std::string writeDat(const std::vector<std::optional<Binding>> &lines) {
  std::string out;
  for (const auto &b : lines) out += (b ? bindingKey(*b) : std::string(38, '0')) + "\r\n";
  return out;
}

std::optional<ImageSize> jpegSize(std::string_view b) {
  // char may be signed; without the cast a 0xFF byte could compare as -1 and the shifts below
  // would go wrong.
  const auto u = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (b.size() < 4 || u(0) != 0xFF || u(1) != 0xD8) return std::nullopt;
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (u(i) != 0xFF) return std::nullopt;
    const uint8_t m = u(i + 1);
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers stand alone, with no length field to skip.
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    // The length is big-endian and counts its own two bytes but not the two marker bytes, hence
    // the step of 2 + segLen below.
    const size_t segLen = (size_t{u(i + 2)} << 8) | u(i + 3);
    if (segLen < 2) return std::nullopt;
    // C4, C8 and CC lie in the SOF range but are not frame headers.
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) {
      if (i + 9 > b.size() || segLen < 7) return std::nullopt;
      // Height is stored before width; bytes 07 80 at i + 7 give a width of 7 * 256 + 128 = 1920.
      ImageSize s{(u(i + 7) << 8) | u(i + 8), (u(i + 5) << 8) | u(i + 6)};
      if (s.width == 0 || s.height == 0) return std::nullopt;
      return s;
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;  // end or scan before any frame header
    i += 2 + segLen;
  }
  return std::nullopt;
}

}  // namespace morvane
