// deps: devconfig_logic model core
// An alarm input's read answer (59/3): the two link counts of the answering record, then the
// payload; parsed, loaded into the input dialog's state and "确定" run on it.
#include <cstdint>

#include "devconfig/logic/sensor.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  tRDSensorIN rec{};
  rec.fport = data[0] & 7;
  InputEdit e(rec);
  std::string why;
  if (e.loadAnswer(data[0], data[1], data + 2, size - 2, &why)) {
    e.fEraycapinfos = e.frayOutinfos;  // a change in both lists
    e.fErayOutinfos.clear();
    e.ok();
    e.ok();
  }
  return 0;
}
