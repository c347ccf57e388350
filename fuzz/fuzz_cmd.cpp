// deps: model net core
// Whole command payloads through the link's dispatch, as the platform could send them.
#include "model_env.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::Env env;
  static bool loaded = false;
  if (!loaded) {
    env.reset();
    loaded = true;
  }
  std::vector<uint8_t> p(data, data + size);
  // steer part of the inputs at this client and at the known objects, so the handlers run
  if (size >= 68 && (data[4] & 1)) {
    const TGUID own = fuzz::guidOf(0xC11E);
    std::memcpy(p.data() + 8, &own, 16);
    const TGUID srv = fuzz::guidOf(0x5E);
    if (data[4] & 2) std::memcpy(p.data() + 24, &srv, 16);
    const TGUID obj = fuzz::guidOf(data[4] & 4 ? 0xD1 : data[4] & 8 ? 0xA1 : 0x5E);
    std::memcpy(p.data() + 40, &obj, 16);
    // windows that exist
    const int32_t h = env.h;
    std::memcpy(p.data() + 64, &h, 4);
  }
  env.feed(*env.server, p);
  return 0;
}
