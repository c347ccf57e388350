// deps: playback_logic media store model net core
// Recording answers of any shape: a device-side list (record, count, entries), an index-point
// entry read into axis segments, and the rows the file list makes of them.
#include <algorithm>
#include <cstring>

#include "playback/logic/playsearch.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (auto reply = readDeviceReply(data, size)) {
    for (const tJQPlayFileinfox &x : reply->entries) (void)deviceRow(x, reply->cmd.fguid, reply->cmd.fport, "cam");
  }
  tJQPlayFileinfo e{};
  std::memcpy(&e, data, std::min(size, sizeof e));
  const RecordingRow r = platformRow(e, "cam");
  (void)segmentsOf(e, r.begin, r.end);
  (void)halfHourPieces(e.fJQFileFlag.fbegintime, e.fJQFileFlag.fendtime);
  (void)safeComponent(std::string_view(reinterpret_cast<const char *>(data), std::min<size_t>(size, 64)));
  return 0;
}
