// Alarm host and input "确定", the link dialogs' entries and the batch sequencer.
#include <gtest/gtest.h>

#include <cstring>

#include "core/gbk.h"
#include "devconfig/logic/sensor.h"
#include "fixture.h"
#include "test_support/tree_fixture.h"

namespace devtest {
namespace {

// Takes the editing state of an alarm input or host through its confirmation and checks which
// writes come out, in which order and with which bytes. InputEdit holds edited values beside the
// values last read; ok() sends the differences and then takes them as read. hostOk compares a form
// with the stored record and outputs in the same way. The link tests build tick lists from a
// device model and turn them back into links. The batch test feeds answers to a sequencer that has
// one kind in flight.
tRDSensorIN inputRecord(int32_t port) {
  tRDSensorIN r{};
  r.fport = port;
  setFixedUtf8(r.fname, "防区1");
  // Ids start at 500, so a slot found in a write can be traced to its index: Id 501 is index 1.
  for (int i = 0; i < cnWeekSlots; ++i) r.fweekSchTime[i].Id = 500u + static_cast<uint32_t>(i);
  return r;
}

// Reduces the writes to their sub-codes in sending order, so one comparison checks both which
// writes exist and their order.
std::vector<int> subs(const std::vector<ParamWrite> &w) {
  std::vector<int> s;
  for (const auto &x : w) s.push_back(x.fsubtype);
  return s;
}

TEST(InputOk, UnchangedSendsNothing) {
  InputEdit e(inputRecord(4));
  e.fromModel({link(1, 0)}, {link(2, 1)});
  // The blank name is taken into fname but leads to no write, unlike the changed name in the next
  // test.
  e.setName("");
  EXPECT_TRUE(e.ok().empty());
  EXPECT_EQ(e.fname[0], 0);
}

TEST(InputOk, WritesInOrderWithTheirFields) {
  InputEdit e(inputRecord(4));
  e.fromModel({link(1, 0)}, {});
  // Emptying the capture list is itself a change, so it needs a write just as the added output
  // link does.
  e.fEraycapinfos = {};
  e.fErayOutinfos = {link(2, 1)};
  auto s = e.schedule();
  s.setEndHour(0, 1, 3);
  s.setBeginHour(0, 1, 2);
  // Changes a second slot on another day, index 5 x 6 + 3 = 33, so the schedule write has to
  // gather slots that are not neighbours.
  s.setEndHour(5, 3, 4);
  ASSERT_TRUE(e.setName("后门"));
  auto w = e.ok();
  ASSERT_EQ(subs(w), (std::vector<int>{5, 6, 8, 7}));
  for (const auto &x : w) {
    EXPECT_EQ(x.ftype, DVM_RemoteParamDevSensor);
    EXPECT_EQ(x.fport, 4);
  }
  EXPECT_EQ(w[0].fdevtype, 1);
  EXPECT_EQ(w[1].fdevtype, 1);
  EXPECT_EQ(w[2].fdata, 2);
  // Only changed slots travel: two at 16 bytes each, with their number in fdata.
  ASSERT_EQ(w[2].data.size(), 32u);
  tTimePoint first{};
  std::memcpy(&first, w[2].data.data(), 16);
  EXPECT_EQ(first.Id, 501u) << "slots travel with their Id";
  EXPECT_EQ(first.fbegin, 120u);
  EXPECT_EQ(w[3].data.size(), 32u);
  EXPECT_EQ(fixedToUtf8(e.fname), "后门");
  EXPECT_TRUE(e.ok().empty()) << "the read copies took what was sent";
}

TEST(InputOk, BadScheduleStillSendsLinksAndName) {
  InputEdit e(inputRecord(1));
  auto s = e.schedule();
  // The begin lies after the end, so the schedule write, 8, is left out and bad is set; the other
  // changes still go out.
  s.slot(2, 0).fbegin = 600;
  s.slot(2, 0).fend = 60;
  e.fEraycapinfos = {link(3, 3)};
  e.setName("X");
  bool bad = false;
  EXPECT_EQ(subs(e.ok(&bad)), (std::vector<int>{5, 7}));
  EXPECT_TRUE(bad);
  EXPECT_FALSE(e.setName("\xF0\x9F\x98\x80")) << "no GBK form: refused";
}

TEST(InputOk, AnswerFillsBothCopies) {
  InputEdit e(inputRecord(0));
  InputAnswer a;
  a.sch[7] = {507, 60, 70, 0, 1};
  a.capture = {link(1, 1)};
  const Bytes b = encodeInputAnswer(a);
  // Counts 1 and 1 need 672 + 40 bytes, but the answer has 672 + 20. The same bytes pass below
  // with counts 1 and 0.
  EXPECT_FALSE(e.loadAnswer(1, 1, b.data(), b.size(), nullptr)) << "one output link short";
  ASSERT_TRUE(e.loadAnswer(1, 0, b.data(), b.size(), nullptr));
  EXPECT_EQ(e.ESensorIN.fweekSchTime[7].fend, 70u);
  // Had the answer filled only the edited copy, the link and the slot would now look like changes
  // and be sent.
  EXPECT_TRUE(e.ok().empty());
}

TEST(HostOk, RecordOutputNamesAndGuid) {
  tRDDevSensor h{};
  h.guid = guidN(40);
  setFixedUtf8(h.fname, "主机");
  setFixedText(h.fip, "10.0.0.5");
  h.fport = 4001;
  h.finput = 0;  // an existing host without inputs
  std::vector<tRDSensorOut> outs(4);
  for (int i = 0; i < 4; ++i) setFixedUtf8(outs[static_cast<size_t>(i)].fname, "继电器" + std::to_string(i + 1));
  HostForm f = hostFormOf(h, outs);
  EXPECT_TRUE(f.network);
  // A form made from the record and confirmed untouched must give back equal values, or opening
  // and closing the dialog would send writes.
  EXPECT_TRUE(hostOk(h, outs, f, nullptr)->writes.empty()) << "unchanged: nothing sent";

  f.outputNames[2] = "警灯";
  auto a = hostOk(h, outs, f, nullptr);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->writes.size(), 1u);
  const ParamWrite &w = a->writes[0];
  EXPECT_EQ(w.fsubtype, DVM_RemoteParamDevSensorOutSet);
  EXPECT_EQ(w.fport, 1);
  // One byte for the output's index, then its 32-byte name field.
  ASSERT_EQ(w.data.size(), 33u);
  EXPECT_EQ(w.data[0], 2);
  EXPECT_EQ(fixedToUtf8(reinterpret_cast<const char *>(w.data.data() + 1), 32), "警灯");
  EXPECT_EQ(a->rec.guid, h.guid) << "an existing host keeps its GUID";

  f.network = false;
  f.serialIndex = 2;
  f.baud = 19200;
  f.async = false;
  a = hostOk(h, outs, f, nullptr);
  // The record goes first. The output name still differs from outs, so its write follows again.
  ASSERT_EQ(subs(a->writes), (std::vector<int>{1, 2}));
  EXPECT_EQ(a->writes[0].data.size(), 108u);
  EXPECT_EQ(a->rec.fip[0], 0);
  // For a serial host fport holds the list index plus one, so index 2 gives 3, and the address is
  // cleared.
  EXPECT_EQ(a->rec.fport, 3);
  EXPECT_EQ(a->rec.frate, 19200);
  EXPECT_EQ(a->rec.fcomthread, 1);

  tRDDevSensor fresh{};
  f.name = std::string(30, 'a') + "报警主机报警主机报警主机";  // 54 GBK bytes
  a = hostOk(fresh, {}, f, nullptr);
  // 30 letters and ten two-byte characters fill the 50 bytes; the last two characters are dropped.
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->rec.guid.isNull()) << "a new host gets a GUID";
  EXPECT_EQ(fixedText(a->rec.fname).size(), 50u) << "cut at a character boundary";
  f.name = "\xF0\x9F\x98\x80";
  std::string err;
  EXPECT_FALSE(hostOk(h, outs, f, &err));
  EXPECT_NE(err.find("name"), std::string::npos);
}

TEST(LinkDialogs, CameraAndOutputEntries) {
  logictest::Model m;
  m.addDevice("四路", 1, 4);
  tNatNvsDev *one = m.addDevice("单路", 2, 1);
  setFixedText(one->fNatDevInfo.sip, "192.168.1.9");
  tRDDevSensor hr{};
  hr.guid = guidN(50);
  m.server->fdevsensors.push_back(std::make_unique<tdevsensor>(m.server, hr));
  tdevsensor *host = m.server->fdevsensors.back().get();
  for (int i = 0; i < 3; ++i) {
    host->fOutlist.push_back(std::make_unique<tSensorOut>(host));
    setFixedUtf8(host->fOutlist.back()->fRDSensorOut.fname, "输出" + std::to_string(i + 1));
  }
  const TGUID dev4 = logictest::devGuid(1), dev1 = logictest::devGuid(2);
  const trayinfo elsewhere = link(77, 3);  // a camera of another platform
  // The first two links match listed cameras, entries 2 and 4; the third has no entry and must
  // survive the rebuild.
  const LinkList ray{{dev4, 2}, {dev1, 0}, elsewhere};
  auto c = cameraChoices(*m.server, ray);
  // Four entries for the four-channel device and one for the single-channel device, which is
  // listed by its address.
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].text, "四路-0");
  EXPECT_EQ(c[4].text, "192.168.1.9");
  std::vector<bool> ticked;
  for (auto &x : c) ticked.push_back(x.ticked);
  EXPECT_EQ(ticked, (std::vector<bool>{false, false, true, false, true}));
  c[0].ticked = true;
  c[2].ticked = false;
  const LinkList rebuilt = rebuildLinks(c, ray, true);
  EXPECT_TRUE(sameLinks(rebuilt, (LinkList{{dev4, 0}, {dev1, 0}, elsewhere})))
      << "links the dialog does not list are kept";

  auto o = outputChoices(*m.server, {{hr.guid, 1}});
  ASSERT_EQ(o.size(), 3u);
  EXPECT_TRUE(o[1].ticked);
  EXPECT_EQ(o[2].text, "输出3");
  o[1].ticked = false;
  EXPECT_TRUE(rebuildLinks(o, {{hr.guid, 1}}, false).empty()) << "an empty list is a result too";
}

TEST(LinkDialogs, AnEmptiedInputListIsKeptInTheModel) {
  logictest::Model m;
  tRDDevSensor hr{};
  m.server->fdevsensors.push_back(std::make_unique<tdevsensor>(m.server, hr));
  tdevsensor &h = *m.server->fdevsensors.back();
  // Both lists are kept per input, so input 1 has to stay as it is when input 0 is stored.
  h.fraycapinfos = {{link(1, 0)}, {link(2, 0)}};
  h.frayOutinfos = {{link(3, 0)}, {}};
  storeInputLinks(h, 0, {}, {link(4, 1)});
  EXPECT_TRUE(h.getraycapinfo(0).empty()) << "the operator removed every link";
  EXPECT_TRUE(sameLinks(h.getrayoutinfo(0), {link(4, 1)}));
  EXPECT_TRUE(sameLinks(h.getraycapinfo(1), {link(2, 0)}));
  storeInputLinks(h, 9, {}, {});  // no such input: nothing
}

TEST(Batch, OneTickedKindAtATime) {
  BatchSequencer b(DVM_RemoteParamDevASALL, {false, true, true, false});
  ASSERT_EQ(b.start(), 1);
  tRemoteCtrl ans{};
  ans.ftype = DVM_RemoteParamDevASALL;
  // An answer for a kind that is ticked but not in flight is not accepted, and the batch stays on
  // 1.
  ans.fsubtype = 2;  // not the kind in flight
  bool accepted = true;
  EXPECT_EQ(b.onAnswer(ans, &accepted), 1);
  EXPECT_FALSE(accepted);
  ans.fsubtype = 1;
  EXPECT_EQ(b.onAnswer(ans), 2);
  ans.fsubtype = 2;
  // Kind 3 is not ticked, so after 2 nothing is left and the batch is done.
  EXPECT_EQ(b.onAnswer(ans), std::nullopt);
  EXPECT_TRUE(b.done());

  BatchSequencer none(DVM_RemoteParamDevASALL, std::vector<bool>(11, false));
  EXPECT_EQ(none.start(), std::nullopt);
  EXPECT_TRUE(none.done());

  BatchSequencer in(DVM_RemoteParamSensorASALL, {true, false, false});
  ASSERT_EQ(in.start(), 0);
  const ParamWrite w = in.command(0, 5);
  EXPECT_EQ(w.ftype, 41);
  EXPECT_EQ(w.fsubtype, 0);
  EXPECT_EQ(w.fport, 5);
  EXPECT_TRUE(w.data.empty());
  in.stop();
  EXPECT_EQ(in.onAnswer(ans), std::nullopt) << "a stopped batch does not advance";
  // Stopped and done are different states; done() stays false because the kind in flight was never
  // answered.
  EXPECT_FALSE(in.done());
  EXPECT_EQ(cameraBatchCaptions().size(), 11u);
  EXPECT_EQ(cameraBatchCaptions()[3], "视频丢失侦测时间段");
}

}  // namespace
}  // namespace devtest
