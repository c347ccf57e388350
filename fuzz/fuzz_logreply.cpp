// deps: syslog_logic devstate_logic model net core
// The event-log answer (99) and its rows, the foot-switch files, and state reports (83) of any
// shape applied to the state monitor's tables.
#include <cstring>

#include "devstate/logic/monitor.h"
#include "model_env.h"
#include "syslog/logic/logquery.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::Env env;
  static bool loaded = false;
  if (!loaded) {
    env.reset();
    loaded = true;
  }
  if (size < 1) return 0;
  const auto *nvs = static_cast<const tNatNvsNodebase *>(env.server);
  switch (data[0] % 3) {
    case 0: {
      // an answer whose head echoes the query it is checked against
      tsearchlog q{};
      if (size >= 1 + sizeof q) std::memcpy(&q, data + 1, sizeof q);
      if (auto a = parseLogAnswer(data + 1, size - 1, q)) answerRows(*a, nvs);
      break;
    }
    case 1:
      footSwitchRows(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
      break;
    default: {
      static DevStateMonitor mon(*env.man);
      static bool built = false;
      if (!built) {
        // the main tree as the window would have it: the server, its devices and channels
        std::vector<MainTreeRow> rows{{env.server, "s", 1, 0, true}};
        for (auto &d : env.server->fNatNvsDevls) {
          rows.push_back({d.get(), "d", 2, 1, d->getportcount() > 1});
          if (d->getportcount() > 1)
            for (auto &c : d->fportls) rows.push_back({c.get(), "c", 2, 2, false});
        }
        mon.build(rows);
        built = true;
      }
      tRemoteCtrl r{};
      std::memcpy(&r, data + 1, std::min(size - 1, sizeof r));
      r.ftype = DVM_RemoteInfo;
      mon.apply(r);
      break;
    }
  }
  return 0;
}
