// deps: devconfig_logic model core
// The parameter read answer (96) as the platform could send it, through the same steps the
// dialog and the headless client take: parse, load, every list and key, "应用"; and the link
// change list the platform side reads.
#include <cstdint>
#include <cstring>

#include "devconfig/logic/paramedit.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const int32_t kTypes[] = {dtHIK, dtDH, dtOnvif, 24};
  ParamEdit e(kTypes[data[0] % 4], data[0] >> 2);
  std::string why;
  if (e.loadAnswer(data + 1, size - 1, &why)) {
    for (bool sub : {false, true}) {
      const auto list = e.resolutions(sub);
      e.resolutionIndex(sub);
      if (!list.empty()) e.chooseResolution(sub, static_cast<int>(data[0] % list.size()));
      e.quality(sub);
      e.frameRate(sub);
    }
    const KeyValues kv = e.values({"10.0.0.1", "camera"});
    for (const auto &[k, v] : kv) e.set(k, v, nullptr);  // every value read can be set back
    e.pending({});
    e.apply();
    e.apply();
  }
  parseChangeList(data, size, &why);
  return 0;
}
