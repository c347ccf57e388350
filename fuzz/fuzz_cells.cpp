// deps: model net core
// Organisation-cell replies in modes 1 and 2 and on a server with child servers, then the view.
#include "model_env.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::Env env;
  if (size < 1) return 0;
  const int mode = data[0] % 3;
  env.reset(mode == 2 ? 2 : 1);
  std::vector<uint8_t> p = fuzz::Env::command(DVM_DVLoadNvsCell, fuzz::guidOf(0x5E), TGUID{}, true);
  p.insert(p.end(), data + 1, data + size);
  TreeModel tree;
  if (mode == 0) {
    tNatLogin login{};
    login.devtype = 1;
    auto *node = static_cast<tNatNvsNode *>(env.man->addNvsNode(login));
    node->fNvsInfo.fguid = fuzz::guidOf(0x5E);
    env.feed(*node, p);
    inittree(*node->fNatNvsDevCellM, tree, nullptr, node);
  } else {
    env.feed(*env.server, p);
    inittree(*env.server->fNatNvsDevCell, tree, nullptr, env.server);
    for (auto &d : env.server->fNatNvsDevls) inittree(*d->fNatNvsDevCell, tree, nullptr, d.get());
  }
  // the block parser on its own, from every start offset the input names
  tNatNvsDevCell holder(env.server, nullptr);
  size_t pos = size > 1 ? data[1] % size : 0;
  setnetinfo(holder, data, size, pos);
  return 0;
}
