// deps: media core
// Arbitrary bytes into the H.264 back-end, cut into frames of varying type and length the way a
// misbehaving camera or a lying server could send them. Nothing may crash, hang or leak, and the
// port must keep taking frames.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/codes.h"
#include "media/decodeffmpeg.h"
#include "media/videosurface.h"

using namespace morvane;

namespace {

struct Rig {
  OffscreenSurface surface{PictureSize{96, 54}};
  tDecodeFFMpeg dec{"./", H264DecoderLib::load(), [](unsigned, unsigned) { return std::unique_ptr<PcmDevice>(); }};
  int port = -1;
  unsigned runs = 0;
  Rig() {
    port = dec.GetFreePort(&surface);
    dec.PlayOpen(port, &surface, ptReal, nullptr);
    dec.PlaySound(port, true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Rig rig;
  // a fresh decoder now and then, so state from earlier inputs does not pile up
  if (++rig.runs % 64 == 0) rig.dec.PlayOpen(rig.port, &rig.surface, ptReal, nullptr);
  size_t pos = 0;
  // frames: [type][length hi][length lo][bytes...]; the last one takes what is left
  while (pos < size) {
    const int type = data[pos] % 9;
    size_t len = size - pos - 1;
    if (pos + 3 <= size) {
      const size_t want = (size_t(data[pos + 1]) << 8) | data[pos + 2];
      len = std::min(want, size - pos - 3);
      pos += 3;
    } else {
      pos += 1;
    }
    rig.dec.addframe(rig.port, data + pos, static_cast<int>(len), type);
    if (type == 0) rig.dec.Resized(rig.port, 32 + int(len % 64), 18 + int(len % 32));
    pos += len;
  }
  return 0;
}
