// The simulated platform's parameter store: what a write of each sub-code and family may
// change, and the writes it refuses unchanged.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "sim/params.h"

namespace devtest {
namespace {

// Sends parameter writes to the simulated platform's store and looks at the channel record
// afterwards. Store pairs a default site with a parameter store, and ch() finds a channel by
// encoder key and number. The first test runs a table of writes that break a length, family or
// value rule; each must be refused with a fitting reason and leave the record as it was. The
// second makes accepted writes and separates what a client may set from what the device keeps.
struct Store {
  sim::Site site = sim::defaultSite();
  sim::ParamStore ps;
  sim::ChannelParams *ch(const char *enc, int c) {
    return ps.channel(site, sim::guidForKey("encoder", enc), c);
  }
};

// One stream block alone, which is the form ONVIF takes on sub-code 32; the HIK and DH rows send
// the whole record there.
Bytes streamBytes(const tonvifjqPro &s) { return bytesOf(s); }

TEST(SimParams, RefusedWritesLeaveTheRecordUnchanged) {
  Store st;
  sim::ChannelParams *hik = st.ch("lobby", 0);   // HIK
  sim::ChannelParams *dh = st.ch("store", 0);    // DH
  sim::ChannelParams *onvif = st.ch("park", 0);  // ONVIF
  ASSERT_TRUE(hik && dh && onvif);
  EXPECT_EQ(st.ch("lobby", 4), nullptr) << "no such channel";
  struct Case {
    const char *what;
    sim::ChannelParams *p;
    int32_t devtype;
    uint8_t sub;
    std::function<Bytes(const tonvifparam &)> data;
    const char *why;
  };
  // Wraps a change to the record: the returned function copies the current record, applies the
  // change and gives the bytes. So a row breaks one value while the rest stays as stored.
  auto whole = [](void (*f)(tonvifparam &)) {
    return [f](const tonvifparam &r) {
      tonvifparam w = r;
      f(w);
      return bytesOf(w);
    };
  };
  // The last column is a piece of the expected reason, so a write refused by some other rule does
  // not pass as this case.
  const Case cases[] = {
      {"HIK stream of 272 bytes", hik, dtHIK, 32, [](const tonvifparam &r) { return streamBytes(r.fmastjqPro); }, "length"},
      {"ONVIF whole record", onvif, dtOnvif, 32, [](const tonvifparam &r) { return bytesOf(r); }, "length"},
      {"DH sub-stream alone", dh, dtDH, 33, [](const tonvifparam &r) { return streamBytes(r.fsubjqPro); }, "not for family"},
      {"HIK alarms on 16", hik, dtHIK, 16, [](const tonvifparam &r) { return bytesOf(r.fAlarmRayx); }, "HIK"},
      {"DH single ray", dh, dtDH, 17, [](const tonvifparam &r) { return bytesOf(r.fAlarmRayx.LostRay); }, "not for family"},
      {"schedule cut", dh, dtDH, 64, [](const tonvifparam &) { return Bytes(671, 0); }, "length"},
      {"HIK code off the list", hik, dtHIK, 32, whole([](tonvifparam &w) { w.fmastjqPro.fWidth = 64; }), "resolution"},
      {"DH sub code off its main entry's list", dh, dtDH, 32, whole([](tonvifparam &w) { w.fsubjqPro.fWidth = 17; }), "resolution"},
      {"quality past the range", dh, dtDH, 32, whole([](tonvifparam &w) { w.fmastjqPro.fQuality = 7; }), "quality"},
      {"frame rate 0", hik, dtHIK, 32, whole([](tonvifparam &w) { w.fsubjqPro.fFrameRateLimit = 0; }), "frame rate"},
      {"slot ends before it begins", dh, dtDH, 32, whole([](tonvifparam &w) { w.fweekSchTime[3] = {4, 600, 60, 0, 1}; }), "slot"},
      {"alarm slot past 24:00", dh, dtDH, 32, whole([](tonvifparam &w) { w.fAlarmRayx.LostRay.fweekSchTime[0].fend = 1441; }), "slot"},
      {"ONVIF size off the list", onvif, dtOnvif, 32,
       [](const tonvifparam &r) {
         tonvifjqPro s = r.fmastjqPro;
         s.fWidth = 640;
         // 640 x 480 is not among the sizes on offer, although the block has the right length and
         // so gets past the length check.
         s.fHeight = 480;
         return streamBytes(s);
       },
       "resolution"},
      {"change list with a lying count", dh, dtDH, 19, [](const tonvifparam &) { return Bytes{9, 0, 0, 0, 0, 0, 0, 0}; }, "links announced"},
  };
  for (const auto &c : cases) {
    const sim::ChannelParams before = *c.p;
    // Built from the record at this moment. Rows share channels, so this relies on earlier
    // refusals having changed nothing.
    const Bytes b = c.data(c.p->rec);
    std::string why;
    EXPECT_FALSE(st.ps.write(*c.p, c.devtype, c.sub, b.data(), b.size(), &why)) << c.what;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    // Compares raw bytes, so a change in a field that no row names is seen too.
    EXPECT_EQ(std::memcmp(&before.rec, &c.p->rec, sizeof before.rec), 0) << c.what;
  }
}

TEST(SimParams, StoredWritesKeepTheDevicesOwnFacts) {
  Store st;
  sim::ChannelParams *dh = st.ch("store", 1);
  tonvifparam w = dh->rec;
  w.fmastjqPro.fWidth = 17;  // 720
  w.fmastjqPro.fBitrateLimit = 1234;
  // Name, port and capability bits describe the device. The write is accepted as a whole, but
  // these keep the device's values while width and bit rate are stored.
  setFixedText(w.fonvifDev.fproname, "FAKE");
  w.fonvifnet.fHttp = 1;
  std::memset(w.fmastjqPro.fJqRul, 0xff, 4);  // a client cannot widen the capabilities
  std::string why;
  ASSERT_TRUE(st.ps.write(*dh, dtDH, 32, reinterpret_cast<const uint8_t *>(&w), sizeof w, &why)) << why;
  EXPECT_EQ(dh->rec.fmastjqPro.fWidth, 17);
  EXPECT_EQ(dh->rec.fmastjqPro.fBitrateLimit, 1234);
  EXPECT_EQ(fixedText(dh->rec.fonvifDev.fproname), "DAHUA");
  EXPECT_EQ(dh->rec.fonvifnet.fHttp, 80);
  uint32_t mask;
  std::memcpy(&mask, dh->rec.fmastjqPro.fJqRul, 4);
  // All bits set would mean that the client's mask had been stored.
  EXPECT_NE(mask, 0xffffffffu);
  // a change list: removed then added
  LinkList edited = {trayinfo{sim::guidForKey("encoder", "gate"), 0}};
  const auto lists = changeLists(edited, dh->links[0]);
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_TRUE(st.ps.write(*dh, dtDH, 19, lists[0].data(), lists[0].size(), &why)) << why;
  // Sub-code 19 changes the first link list, which must now hold exactly the edited link.
  EXPECT_TRUE(sameLinks(dh->links[0], edited));
}

}  // namespace
}  // namespace devtest
