// deps: map model net core
// The map's outside bytes: file answers (list, pieces, no data), charts, ".dat" lines and the
// picture header probe. The first byte picks the reader.
#include <cstdint>
#include <string_view>

#include "map/mapchart.h"
#include "map/mapfile.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t *p = data + 1;
  const size_t n = size - 1;
  const std::string_view text(reinterpret_cast<const char *>(p), n);
  switch (data[0] % 4) {
    case 0: {
      FileAnswer a = parseFileAnswer(p, n);
      for (const std::string &name : a.names) {
        std::string why;
        if (auto ok = checkMapName(name, &why)) (void)ok->utf8.size();
        (void)printableName(name);
      }
      if (a.kind == FileAnswer::Kind::Piece && a.size) {
        volatile uint8_t last = a.data[a.size - 1];  // inside the payload
        (void)last;
      }
      break;
    }
    case 1:
      if (auto c = parseChart(text)) (void)writeChart(*c);
      break;
    case 2: {
      auto lines = parseDat(text);
      (void)writeDat(lines);
      break;
    }
    case 3:
      if (auto s = jpegSize(text)) (void)pictureAllowed(*s);
      break;
  }
  return 0;
}
