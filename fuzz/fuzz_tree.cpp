// deps: model net core
// Device-tree replies of both server classes: any bytes after the command record.
#include "model_env.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::Env env;
  if (size < 1) return 0;
  const bool group = data[0] & 1;
  env.reset(static_cast<uint8_t>(data[0] >> 1 & 3));
  std::vector<uint8_t> p = fuzz::Env::command(DVM_DVLoadNvs, fuzz::guidOf(0x60), TGUID{}, true);
  p.insert(p.end(), data + 1, data + size);
  tNatLogin login{};
  if (group) {
    login.devtype = 1;
    auto *node = env.man->addNvsNode(login);
    node->fNvsInfo.fguid = fuzz::guidOf(0x60);
    env.feed(*node, p);
  } else {
    auto *s = env.man->addNvsNode(login);
    s->fNvsInfo.fguid = fuzz::guidOf(0x60);
    env.feed(*s, p);
  }
  env.man->checkloadAll();
  return 0;
}
