// deps: model net core
// State notices (83), state-request replies (88) and device-state notices (89) of any shape.
#include "model_env.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::Env env;
  static bool loaded = false;
  if (!loaded) {
    env.reset();
    loaded = true;
  }
  if (size < 2) return 0;
  static const uint8_t codes[] = {DVM_RemoteInfo, DVM_RemoteRequestState, DVM_RemoteStateChanged};
  const uint8_t code = codes[data[0] % 3];
  const TGUID target = fuzz::guidOf(data[1] % 3 == 0 ? 0xD1 : data[1] % 3 == 1 ? 0xA1 : 0x5E);
  std::vector<uint8_t> p = fuzz::Env::command(code, target, fuzz::guidOf(0x5E), data[1] & 4);
  // the rest overwrites the command's small fields, then becomes the data
  const size_t rec = std::min<size_t>(size - 2, 8);
  for (size_t i = 0; i < rec; ++i) {
    static const size_t at[] = {1, 2, 3, 56, 57, 64, 65, 60};
    p[at[i]] = data[2 + i];
  }
  p.insert(p.end(), data + 2 + rec, data + size);
  env.host.now = [t = double(data[0])] { return 46000.0 + t; };
  env.feed(*env.server, p);
  return 0;
}
