// Alarms from the platform on the live tiles: a red frame with the alarm's name and time on
// every window of the camera until the alarm ends; an input alarm marks the camera its
// recording link names; a camera not on screen only blinks in the tree.
#include <gtest/gtest.h>

#include <QTreeWidgetItem>

#include "live/logic/tilealarms.h"
#include "shell/test_robust_client.h"

namespace morvane {
namespace {

using robust::WholeClient;

class TileAlarm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(client.port, 0);
    ASSERT_TRUE(client.login());
    client.openMain();
    ASSERT_TRUE(client.loaded());
    client.main->livePage()->chooseLayout(4);
    for (const sim::SimEncoder *e : client.m_site.allEncoders()) keys[e->name] = e->key;
    gate = client.cameras("大门");
    store = client.cameras("仓库");
    ASSERT_EQ(gate.size(), 1u);
    ASSERT_GE(store.size(), 2u);
    ASSERT_EQ(client.live()->DVStartPreview(gate[0], 0), 0);
    ASSERT_EQ(client.live()->DVStartPreview(store[0], 1), 0);
  }
  bool alarmOn(int w) const { return client.grid()->windowAlarm(w); }
  bool becomes(const std::function<bool()> &c) { return robust::pumpUntil(c, 10000); }

  WholeClient client;
  std::map<std::string, std::string> keys;
  std::vector<tJqNodebase *> gate, store;
};

TEST_F(TileAlarm, CameraAlarmsFrameTheirTilesUntilTheyEnd) {
  struct Row {
    uint8_t start, stop;
    const char *name;
  } rows[] = {{9, 12, "移动侦测报警"}, {10, 13, "遮挡报警"}, {11, 14, "视频丢失报警"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(client.sim->cameraNotice(keys.at("仓库"), 0, r.start, 1));
    ASSERT_TRUE(becomes([&] { return alarmOn(1); }));
    EXPECT_TRUE(client.grid()->windowAlarmText(1).startsWith(QString::fromUtf8(r.name) + " "))
        << client.grid()->windowAlarmText(1).toStdString();
    EXPECT_FALSE(alarmOn(0)) << "only the camera's own tile";
    // the caption ends with the time of day
    EXPECT_EQ(client.grid()->windowAlarmText(1).section(' ', -1).count(':'), 2);
    ASSERT_TRUE(client.sim->cameraNotice(keys.at("仓库"), 0, r.stop, 0));
    ASSERT_TRUE(becomes([&] { return !alarmOn(1); }));
  }
}

TEST_F(TileAlarm, AnInputAlarmMarksTheCameraItsLinkNames) {
  // the demo site links input 1 of the first alarm host to the first channel of "大门"
  const std::string host = client.m_site.root.hosts.at(0).key;
  ASSERT_TRUE(client.sim->inputNotice(host, 0, 16));
  ASSERT_TRUE(becomes([&] { return alarmOn(0); }));
  EXPECT_TRUE(client.grid()->windowAlarmText(0).startsWith(QStringLiteral("报警输入")));
  EXPECT_FALSE(alarmOn(1));
  ASSERT_TRUE(client.sim->inputNotice(host, 0, 15));
  ASSERT_TRUE(becomes([&] { return !alarmOn(0); }));
}

TEST_F(TileAlarm, ACameraNotOnScreenOnlyBlinksInTheTree) {
  ASSERT_TRUE(client.sim->cameraNotice(keys.at("仓库"), 5, 9, 1));
  auto *item = static_cast<QTreeWidgetItem *>(
      client.main->livePage()->devTree().findnodeBydevPort(
          *static_cast<tNatDevPort *>(store[5])->device(), 5)->view);
  ASSERT_NE(item, nullptr);
  bool red = false, plain = false;
  ASSERT_TRUE(becomes([&] {
    const bool isRed = item->background(0).color() == QColor(200, 30, 30) &&
                       item->background(0).style() != Qt::NoBrush;
    red |= isRed;
    plain |= red && !isRed;
    return red && plain;
  })) << "the item blinks";
  for (int w = 0; w < 4; ++w) EXPECT_FALSE(alarmOn(w)) << w;
  // opened now, its tile shows the alarm still on
  ASSERT_EQ(client.live()->DVStartPreview(store[5], 2), 0);
  EXPECT_TRUE(becomes([&] { return alarmOn(2); }));
  ASSERT_TRUE(client.sim->cameraNotice(keys.at("仓库"), 5, 12, 0));
  EXPECT_TRUE(becomes([&] { return !alarmOn(2) && item->background(0).style() == Qt::NoBrush; }));
}

TEST(TileAlarms, KindsOverlapAndTheNewestCaptionShows) {
  TileAlarms a;
  int cam = 0, input = 0;
  EXPECT_TRUE(a.apply(&cam, AlarmKind::Motion, true, "移动侦测报警", "10:00:00"));
  EXPECT_TRUE(a.apply(&cam, AlarmKind::Input, true, "报警输入 门", "10:00:05", &input));
  EXPECT_EQ(a.caption(&cam), "报警输入 门 10:00:05");
  EXPECT_TRUE(a.apply(&cam, AlarmKind::Input, false, {}, {}, &input));
  EXPECT_EQ(a.caption(&cam), "移动侦测报警 10:00:00") << "the motion alarm is still on";
  EXPECT_FALSE(a.apply(&cam, AlarmKind::Blind, false, {}, {})) << "ending what never began";
  EXPECT_TRUE(a.apply(&cam, AlarmKind::Motion, false, {}, {}));
  EXPECT_FALSE(a.active(&cam));
  EXPECT_TRUE(a.empty());
  for (int sub : {1, 2, 3, 4, 15, 16}) EXPECT_FALSE(cameraAlarmEdge(sub)) << sub;
}

}  // namespace
}  // namespace morvane
