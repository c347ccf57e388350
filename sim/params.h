#pragma once
// The simulated platform's device parameters: per camera channel a stored parameter record of
// its encoder's family with six link lists, per alarm input its arming schedule and links.
// Records are made on first use from the site (plausible capabilities and values per family).
// Every member is used under the server's site lock.

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devconfig/logic/codec.h"
#include "sim/site.h"

namespace morvane::sim {

struct ChannelParams {
  tonvifparam rec{};
  std::array<LinkList, cnLinkLists> links;
};

struct InputParams {
  tTimePoint sch[cnWeekSlots]{};
  LinkList capture, output;
};

struct ParamStats {
  uint64_t reads = 0, writes = 0, refused = 0, batches = 0;
};

class ParamStore {
 public:
  // The channel's parameters, made on first use; null when the site has no such channel.
  ChannelParams *channel(Site &site, const TGUID &encoder, int32_t ch);
  // The input's parameters, made on first use; null when the site has no such input.
  InputParams *input(Site &site, const TGUID &host, int32_t in);

  // A write (97) about a channel of family `devtype`: stored, or refused with `why` (the
  // record is unchanged then).
  bool write(ChannelParams &p, int32_t devtype, uint8_t sub, const uint8_t *data, size_t n,
             std::string *why);

  ParamStats stats;
  std::set<uint8_t> noAnswer;  // command codes that are applied but not answered

 private:
  std::map<std::pair<std::string, int32_t>, ChannelParams> m_channels;
  std::map<std::pair<std::string, int32_t>, InputParams> m_inputs;
};

// The record a channel of `e` starts with.
ChannelParams initialParams(const Site &site, const SimEncoder &e, int32_t ch);

}  // namespace morvane::sim
