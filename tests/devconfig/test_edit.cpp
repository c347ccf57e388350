// The channel dialog's working state: lists per family, edits, and the writes of "应用".
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"

namespace devtest {
namespace {

std::vector<std::string> texts(const std::vector<ResolutionEntry> &l) {
  std::vector<std::string> t;
  for (const auto &e : l) t.push_back(e.text);
  return t;
}

// Writes the DH layout into the raw bytes: the main mask in the first four, then one four-byte sub
// mask per main entry. A sub mask belongs to an entry's position in the list, not to its bit
// number. memcpy is used because the field is a byte array.
void setDhMasks(tonvifjqPro &m, uint32_t mainMask, std::initializer_list<uint32_t> subs) {
  std::memcpy(m.fJqRul, &mainMask, 4);
  int i = 1;
  for (uint32_t s : subs) std::memcpy(m.fJqRul + 4 * i++, &s, 4);
}

TEST(ResolutionTables, LookUpsAndMisses) {
  int w = -1, h = -1, code = -1;
  EXPECT_TRUE(getResolution(19, w, h));
  // Width and height are folded into one number, so a single comparison covers both.
  EXPECT_EQ(w * 10000 + h, 1280 * 10000 + 720);
  w = h = -1;
  EXPECT_FALSE(getResolution(5, w, h));  // not in the table: outputs unchanged
  EXPECT_EQ(w, -1);
  EXPECT_TRUE(getResolutionId(1920, 1080, code));
  EXPECT_EQ(code, 27);  // the first of 27, 37, 39
  code = -7;
  EXPECT_FALSE(getResolutionId(1921, 1080, code));
  EXPECT_EQ(code, -7);
  EXPECT_EQ(ResolutionRDs().size(), 57u);
  EXPECT_EQ(Resolutions().size(), 33u);
  EXPECT_EQ(Resolutions()[18], "1080");
}

TEST(ResolutionLists, PerFamily) {
  tonvifparam r = sampleRecord();
  // ONVIF 0x0021: 352*288 and 1280*720, the stored size selected
  r.fmastjqPro.fRfesolutions = 0x0021;
  // 0x0021 has bits 0 and 5 set, which gives two entries in that order. The stored size equals the
  // second, hence index 1 below.
  r.fmastjqPro.fWidth = 1280;
  r.fmastjqPro.fHeight = 720;
  {
    ParamEdit e = loadedEdit(dtOnvif, r);
    EXPECT_EQ(texts(e.resolutions(false)), (std::vector<std::string>{"352*288", "1280*720"}));
    EXPECT_EQ(e.resolutionIndex(false), 1);
    ASSERT_TRUE(e.chooseResolution(false, 0));
    // ONVIF keeps real pixel sizes in fWidth and fHeight, while for HIK and DH fWidth holds a
    // resolution code.
    EXPECT_EQ(e.edonvifparam.fmastjqPro.fWidth, 352);
    EXPECT_EQ(e.edonvifparam.fmastjqPro.fHeight, 288);
  }
  // HIK: codes 37 and 39 share 1920*1080 with 27; each entry keeps its own code; an
  // out-of-table code (5) selects nothing and lists nothing
  tonvifparam h = sampleRecord();
  // The leading 4 is the number of codes that follow. Of 19, 37, 39 and 5 the last is not in the
  // table, so three entries remain and the stored 39 is at index 2.
  const uint8_t codes[] = {4, 19, 37, 39, 5};
  std::memcpy(h.fmastjqPro.fJqRul, codes, sizeof codes);
  h.fmastjqPro.fWidth = 39;
  {
    ParamEdit e = loadedEdit(dtHIK, h);
    EXPECT_EQ(texts(e.resolutions(false)),
              (std::vector<std::string>{"1280*720", "1920*1080", "1920*1080"}));
    EXPECT_EQ(e.resolutionIndex(false), 2);
    ASSERT_TRUE(e.chooseResolution(false, 1));
    EXPECT_EQ(e.edonvifparam.fmastjqPro.fWidth, 37);
    std::string err;
    EXPECT_TRUE(e.set("main.resolution", "1920*1080", &err)) << err;
    EXPECT_EQ(e.edonvifparam.fmastjqPro.fWidth, 37) << "the same text keeps the chosen code";
    // Assigned directly, because a code without an entry cannot be picked through
    // chooseResolution().
    e.edonvifparam.fmastjqPro.fWidth = 5;
    EXPECT_EQ(e.resolutionIndex(false), -1);
  }
  // HIK: a count byte past 99 reads no more than the field holds
  tonvifparam big = sampleRecord();
  // The field holds one count byte and 99 codes. All 99 are set to a code that is in the table, so
  // the number of entries equals the number of codes read, although the count says 250.
  big.fmastjqPro.fJqRul[0] = 250;
  std::memset(big.fmastjqPro.fJqRul + 1, 1, 99);
  EXPECT_EQ(loadedEdit(dtHIK, big).resolutions(false).size(), 99u);
  // DH: main from the mask, sub from the mask of the chosen main entry's position
  tonvifparam d = sampleRecord();
  // Bits 0, 3 and 18 take positions 0, 1 and 2. The chosen code 18 is at position 2, so the sub
  // list comes from the third mask: bits 3 and 4, CIF and QCIF.
  setDhMasks(d.fmastjqPro, (1u << 0) | (1u << 3) | (1u << 18), {1u << 3, 1u << 4, (1u << 3) | (1u << 4)});
  d.fmastjqPro.fWidth = 18;
  d.fsubjqPro.fWidth = 4;
  {
    ParamEdit e = loadedEdit(dtDH, d);
    EXPECT_EQ(texts(e.resolutions(false)), (std::vector<std::string>{"D1", "CIF", "1080"}));
    EXPECT_EQ(texts(e.resolutions(true)), (std::vector<std::string>{"CIF", "QCIF"}));
    EXPECT_EQ(e.resolutionIndex(true), 1);
    ASSERT_TRUE(e.chooseResolution(false, 1));  // CIF: its sub mask has QCIF only
    EXPECT_EQ(e.edonvifparam.fmastjqPro.fWidth, 3);
    EXPECT_EQ(texts(e.resolutions(true)), (std::vector<std::string>{"QCIF"}));
    // The sub code is still 4, but the shorter list moves it from index 1 to index 0.
    EXPECT_EQ(e.resolutionIndex(true), 0) << "the current sub code is reselected";
  }
}

TEST(QualityAndFrameRate, ItemsAndSelection) {
  struct Case {
    Family f;
    bool hikMain;
    uint16_t range, quality;
    std::string first, last;
    int selected;
  };
  // With the top bit set, as in 0x8005, the list runs from 0 to 5; a plain 6 gives 1 to 6. A
  // stored 2 is then index 2 in the first and index 1 in the second. On the HIK main stream the
  // stored value is the index itself: 2 selects the third item, and 6 is one past the last.
  const Case cases[] = {
      {Family::DH, false, 0x8005, 2, "0", "5", 2},
      {Family::DH, false, 6, 2, "1", "6", 1},
      {Family::HIK, true, 6, 2, "1", "6", 2},
      {Family::HIK, true, 6, 6, "1", "6", -1},  // out of the list: nothing
      {Family::DH, false, 6, 0, "1", "6", -1},
  };
  for (const auto &c : cases) {
    tonvifjqPro s{};
    s.fQualityRange = c.range;
    s.fQuality = c.quality;
    const ChoiceList q = qualityList(s, c.hikMain);
    EXPECT_EQ(q.items.front(), c.first);
    EXPECT_EQ(q.items.back(), c.last);
    EXPECT_EQ(q.selected, c.selected) << c.range << " " << c.quality;
  }
  tonvifjqPro s{};
  s.fFrameRateRange = 1000;
  s.fFrameRateLimit = 30;
  const ChoiceList f = frameRateList(s);
  // The range of 1000 is cut to 240 items. They count from 1, so a limit of 30 is index 29.
  EXPECT_EQ(f.items.size(), 240u);
  EXPECT_EQ(f.selected, 29);
}

TEST(QualityAndFrameRate, HikMainQualityDoesNotDriftOnATouch) {
  tonvifparam r = sampleRecord();
  r.fmastjqPro.fQuality = 2;
  ParamEdit e = loadedEdit(dtHIK, r);
  const ChoiceList q = e.quality(false);
  ASSERT_EQ(q.selected, 2);
  // Index 2 shows the text 3. Storing that text as the value would raise the quality by one on
  // each touch, so choosing has to undo exactly what selecting did.
  ASSERT_TRUE(e.chooseQuality(false, q.selected));
  EXPECT_EQ(e.edonvifparam.fmastjqPro.fQuality, 2);
  EXPECT_TRUE(e.apply().empty()) << "re-choosing the shown item changes nothing";
  // The sub stream maps the other way: a stored 3 is index 2, and choosing index 2 must store 3
  // again.
  ASSERT_TRUE(e.chooseQuality(true, e.quality(true).selected));
  EXPECT_EQ(e.edonvifparam.fsubjqPro.fQuality, 3);
}

// Reduces the writes to sub-type and payload size but keeps their sequence, so the tables below
// check the order as well.
std::vector<std::pair<int, size_t>> shape(const std::vector<ParamWrite> &w) {
  std::vector<std::pair<int, size_t>> s;
  for (const auto &x : w) s.emplace_back(x.fsubtype, x.data.size());
  return s;
}
using Shape = std::vector<std::pair<int, size_t>>;

TEST(Apply, WritesPerFamilyInOrder) {
  const tonvifparam base = sampleRecord();
  struct Case {
    const char *what;
    int32_t devtype;
    // A plain function pointer is enough, since none of the lambdas in the table captures
    // anything.
    void (*edit)(ParamEdit &);
    Shape writes;
  };
  const Case cases[] = {
      {"DH time OSD: whole record", dtDH, [](ParamEdit &e) { e.edonvifparam.fTimeOSD.left = 9; },
       {{32, 4484}}},
      {"HIK alarm: inside the whole record", dtHIK,
       [](ParamEdit &e) { e.setAlarmEnabled(AlarmKind::Loss, true); }, {{32, 4484}}},
      {"DH alarm: the three alarms on 16", dtDH,
       [](ParamEdit &e) { e.setAlarmEnabled(AlarmKind::Cover, true); }, {{16, 3052}}},
      {"ONVIF streams: 272 bytes each on 32 and 33", dtOnvif,
       [](ParamEdit &e) {
         e.setBitrate(false, 100);
         e.setBitrate(true, 50);
       },
       {{32, 272}, {33, 272}}},
      {"ONVIF loss and cover rays", dtOnvif,
       [](ParamEdit &e) {
         e.setAlarmEnabled(AlarmKind::Loss, true);
         e.setAlarmLevel(AlarmKind::Cover, 5);
       },
       {{17, 676}, {18, 676}}},
      {"other family: streams never written", 24,
       [](ParamEdit &e) {
         e.setBitrate(false, 100);
         e.setAlarmEnabled(AlarmKind::Motion, true);
       },
       {{16, 676}}},
      {"order: stream, schedule, links, alarms", dtDH,
       [](ParamEdit &e) {
         // The edits are made in the reverse of the sending order, so the result cannot simply
         // follow the calls. Link list i goes out on sub-type 19 + i, here 19 and 23. The schedule
         // has no write of its own because the 4484-byte record already carries it.
         e.setAlarmEnabled(AlarmKind::Motion, true);
         e.fEray[4] = {link(5, 1)};
         e.fEray[0] = {link(4, 0)};
         e.recordSchedule().setEndHour(1, 0, 10);
         e.setBitrate(true, 10);
       },
       {{32, 4484}, {19, 28}, {23, 28}, {16, 3052}}},
      {"ONVIF order: streams, schedule, links, rays", dtOnvif,
       [](ParamEdit &e) {
         // Again in reverse order. A 272-byte ONVIF stream write holds no schedule, so here the
         // schedule follows separately on 64.
         e.setAlarmLevel(AlarmKind::Motion, 2);
         e.fEray[2] = {link(4, 0)};
         e.recordSchedule().setEndHour(1, 0, 10);
         e.setBitrate(false, 10);
       },
       {{32, 272}, {64, 672}, {21, 28}, {16, 676}}},
  };
  for (const auto &c : cases) {
    // A fresh edit for each row, so no change is carried over from the row before.
    ParamEdit e = loadedEdit(c.devtype, base);
    c.edit(e);
    auto w = e.apply();
    EXPECT_EQ(shape(w), c.writes) << c.what;
    for (const auto &x : w) {
      EXPECT_EQ(x.ftype, DVM_RemoteParamDevSet);
      EXPECT_EQ(x.fport, 2);
    }
  }
}

TEST(Apply, SecondApplySendsNoStreamAndNoLinkAgain) {
  ParamEdit e = loadedEdit(dtDH, sampleRecord(), {LinkList{link(1, 0), link(2, 0)}});
  e.edonvifparam.fTimeOSD.bShow = 1;
  e.fEray[0] = {link(2, 0), link(3, 0)};
  // Links are sent as differences from the list that was read: device 1 is removed, device 3 is
  // added and device 2 is left out. Two changes take 48 bytes, where a single one takes 28.
  EXPECT_EQ(shape(e.apply()), (Shape{{32, 4484}, {19, 48}}));
  EXPECT_TRUE(e.apply().empty()) << "a sent change list is the read list: no second add";
  EXPECT_TRUE(e.pending({}).empty());
}

TEST(Apply, BadScheduleIsHeldBackWhileTheRestIsSent) {
  ParamEdit e = loadedEdit(dtHIK, sampleRecord());
  // Although `s` is held by value, its setters reach the record inside `e`: the apply() calls
  // below act on what is set through it.
  WeekSchedule s = e.recordSchedule();
  ASSERT_TRUE(s.setBeginHour(3, 0, 18));
  ASSERT_TRUE(s.setEndHour(3, 0, 8));  // 18:00 - 08:00
  e.fEray[3] = {link(1, 2)};
  bool bad = false;
  // Only the link write goes out. The schedule stays pending and is reported through `bad`.
  EXPECT_EQ(shape(e.apply(&bad)), (Shape{{22, 28}}));
  EXPECT_TRUE(bad);
  // a stream change goes out in the whole record, which carries the schedule as read
  e.setBitrate(false, 99);
  auto w = e.apply(&bad);
  ASSERT_EQ(shape(w), (Shape{{32, 4484}}));
  EXPECT_TRUE(bad);
  tonvifparam sent{};
  std::memcpy(&sent, w[0].data.data(), sizeof sent);
  // Day 3, slot 0 is index 3 * 6 + 0 = 18. The record sent has the 0 that was read there, not the
  // edited 18 * 60 = 1080.
  EXPECT_EQ(sent.fweekSchTime[18].fbegin, 0u);
  EXPECT_EQ(sent.fmastjqPro.fBitrateLimit, 99);
  s.setEndHour(3, 0, 20);
  // With the end at 20:00 the slot is valid, and the schedule held back twice is sent without
  // being edited anew: 42 slots in 672 bytes.
  EXPECT_EQ(shape(e.apply(&bad)), (Shape{{64, 672}}));
  EXPECT_FALSE(bad);
}

TEST(Apply, ALaterAnswerNeverOverwritesEdits) {
  ParamEdit e = loadedEdit(dtDH, sampleRecord());
  e.setBitrate(false, 777);
  ParamAnswer again;
  again.rec = sampleRecord();
  const Bytes b = encodeParamAnswer(again);
  EXPECT_FALSE(e.loadAnswer(b.data(), b.size(), nullptr));
  EXPECT_EQ(e.edonvifparam.fmastjqPro.fBitrateLimit, 777);
}

TEST(Keys, ValuesOfARecord) {
  tonvifparam r = sampleRecord();
  setFixedUtf8(r.fonvifDev.fproname, "海康");
  setFixedUtf8(r.fonvifDev.fdevver, "V5.4");
  setFixedUtf8(r.fonvifDev.fdevsri, "SN01");
  // Index 1 * 6 + 2 = 8 is Monday's third slot. Times are minutes after midnight: 480 is 08:00 and
  // 1080 is 18:00.
  r.fweekSchTime[8] = {3, 480, 1080, 1, 1};  // Monday slot 3
  // Two single cells far apart: motion.area reports the rectangle around them, while motion.cells
  // counts just the 2 that are marked.
  r.fAlarmRayx.fbyDetected[1][2] = r.fAlarmRayx.fbyDetected[3][4] = 1;
  r.fonvifnet.fHttp = 80;
  ParamEdit e = loadedEdit(dtHIK, r, {LinkList{link(1, 3)}});
  KeyValues kv = e.values({"10.0.0.9", "大门"});
  auto get = [&](const std::string &k) {
    for (auto &[key, v] : kv)
      if (key == k) return v;
    // A marker, so that an absent key cannot pass for a key with an empty value.
    return std::string("<missing>");
  };
  EXPECT_EQ(get("info.maker"), "海康");
  EXPECT_EQ(get("info.version"), "V5.4");
  EXPECT_EQ(get("info.serial"), "SN01");
  EXPECT_EQ(get("channel.name"), "大门");
  EXPECT_EQ(get("main.ratetype"), "定码流");
  EXPECT_EQ(get("record.mon.3"), "on 08:00-18:00 sub");
  EXPECT_EQ(get("motion.area"), "1,2-3,4");
  EXPECT_EQ(get("motion.cells"), "2");
  EXPECT_EQ(get("motion.links.record"), linkId(link(1, 3)));
  EXPECT_EQ(get("cover.links.output"), "none");
  EXPECT_EQ(get("network.http"), "80");
  EXPECT_EQ(get("network.ip"), "10.0.0.9");
  EXPECT_EQ(linkId(link(1, 3)).size(), 38u);
  EXPECT_EQ(get("loss.level"), "<missing>");
}

TEST(Keys, RefusalsNameTheKeyAndWhatIsAllowed) {
  tonvifparam r = sampleRecord();
  r.fmastjqPro.fRfesolutions = 0x0021;
  r.fmastjqPro.fWidth = 352;
  r.fmastjqPro.fHeight = 288;
  ParamEdit onvif = loadedEdit(dtOnvif, r);
  ParamEdit hik = loadedEdit(dtHIK, r);
  struct Case {
    ParamEdit *e;
    const char *key, *value, *says;
  };
  const Case cases[] = {
      {&onvif, "main.resolution", "1920*1080", "352*288|1280*720"},
      {&onvif, "main.ratetype", "变码流", "not offered"},
      {&onvif, "osd.name.show", "on", "read-only"},
      {&onvif, "motion.area", "1,1-2,2", "does not write"},
      {&hik, "osd.time.show", "on", "always shown as read"},
      {&hik, "network.http", "81", "read-only"},
      {&hik, "info.maker", "x", "read-only"},
      {&hik, "main.quality", "9", "1|2|3|4|5|6"},
      {&hik, "record.mon.7", "on 01:00-02:00", "no such key"},
      {&hik, "record.mon.1", "on 23:00-24:30", "24:00"},
      {&hik, "loss.links.record", "abc", "IDs"},
      {&hik, "cover.level", "7", "1-6"},
      {&hik, "motion.area", "0,0-18,0", "rows 0-17"},
  };
  for (const auto &c : cases) {
    // The record is copied before the attempt and compared byte for byte afterwards, since a
    // refused value must not leave a partial change. The message has to name both the key and the
    // reason or the permitted values.
    const tonvifparam before = c.e->edonvifparam;
    std::string err;
    EXPECT_FALSE(c.e->set(c.key, c.value, &err)) << c.key;
    EXPECT_NE(err.find(c.key), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(std::memcmp(&before, &c.e->edonvifparam, sizeof before), 0) << c.key;
  }
  std::string err;
  EXPECT_TRUE(hik.set("motion.area", "2,3-4,5", &err)) << err;
  // Rows 2 to 4 and columns 3 to 5, both ends included, make 3 * 3 = 9 cells.
  EXPECT_EQ(markedCount(hik.edonvifparam.fAlarmRayx.fbyDetected), 9);
  EXPECT_TRUE(hik.set("motion.links.output", linkId(link(3, 1)) + "," + linkId(link(3, 2)), &err));
  EXPECT_EQ(hik.fEray[3].size(), 2u);
  const auto p = hik.pending({});
  ASSERT_EQ(p.size(), 3u);  // motion.cells, motion.area, motion.links.output
  // Each pending entry holds the key, the value as read and the new value. One area edit appears
  // under two keys, because the cell count changes with it.
  EXPECT_EQ(p[1][0], "motion.area");
  EXPECT_EQ(p[1][1], "none");
  EXPECT_EQ(p[1][2], "2,3-4,5");
}

TEST(Keys, JsonRoundTrip) {
  const KeyValues kv{{"a.b", "on 08:00-09:00"}, {"name", "大门 \"东\"\\"}, {"c", "x\ny"}};
  auto back = fromJson(toJson(kv), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kv);
  // Each text breaks a different rule: nothing at all, an array, a number as value, a missing
  // brace, text after the end, a missing colon. The null second argument must be accepted on
  // failure too.
  for (const char *bad : {"", "[", "{\"a\":1}", "{\"a\":\"b\"", "{\"a\":\"b\"} x", "{\"a\" \"b\"}"})
    EXPECT_FALSE(fromJson(bad, nullptr)) << bad;
}

}  // namespace
}  // namespace devtest
