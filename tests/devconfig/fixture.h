#pragma once
// Records and answers built by hand for the parameter tests.
#include <gtest/gtest.h>

#include <cstring>

#include "core/gbk.h"
#include "devconfig/logic/codec.h"
#include "devconfig/logic/paramedit.h"

namespace devtest {

using namespace morvane;

inline TGUID guidN(uint8_t n) {
  TGUID g{};
  g.D1 = 0x11110000u + n;
  g.D4[7] = n;
  return g;
}

inline trayinfo link(uint8_t dev, uint32_t port) { return trayinfo{guidN(dev), port}; }

// A plausible record: HIK codes 27/37/19 (main), DH masks, ONVIF sizes 0 and 5, qualities 1-6.
inline tonvifparam sampleRecord() {
  tonvifparam r{};
  for (tonvifjqPro *s : {&r.fmastjqPro, &r.fsubjqPro}) {
    s->fQualityRange = 6;
    s->fQuality = 3;
    s->fFrameRateRange = 25;
    s->fFrameRateLimit = 25;
    s->fBitrateLimit = 2048;
  }
  return r;
}

inline ParamEdit loadedEdit(int32_t devtype, const tonvifparam &rec,
                            const std::array<LinkList, cnLinkLists> &links = {}) {
  ParamEdit e(devtype, 2);
  ParamAnswer a;
  a.rec = rec;
  a.links = links;
  const Bytes b = encodeParamAnswer(a);
  std::string why;
  EXPECT_TRUE(e.loadAnswer(b.data(), b.size(), &why)) << why;
  return e;
}

}  // namespace devtest
