// The last view comes back: what played at exit opens again after the next login, in the same
// windows with the same stream types; cameras that are gone are named, the rest open.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/ini.h"
#include "live/logic/lastview.h"
#include "shell/test_robust_client.h"
#include "widgets/statuspanels.h"

namespace morvane {
namespace {

using robust::WholeClient;

// A second run of the program in the same program directory.
void startAgain(WholeClient &c) {
  // The first run has to end before its tApp is replaced. The home directory belongs to the client
  // and stays, so the new run finds the same Client.ini.
  c.shutdown();
  c.app = std::make_unique<tApp>();
  c.app->init();
  c.app->setUi(&c.ui);
  // A fatal assertion returns from the function it stands in, which is why this helper returns
  // void.
  ASSERT_TRUE(c.login());
  c.openMain();
  ASSERT_TRUE(c.loaded());
}

TEST(LastView, TheCamerasOfTheLastRunComeBackInTheirWindows) {
  WholeClient client;
  ASSERT_TRUE(client.login());
  client.openMain();
  ASSERT_TRUE(client.loaded());
  // Nine windows are needed for the previews opened below in windows 4 and 8.
  client.main->livePage()->chooseLayout(9);
  const auto cams = client.cameras("仓库");
  // Opened before the stream type is switched, so window 0 must come back with type 0 while
  // windows 4 and 8 come back with type 1.
  ASSERT_EQ(client.live()->DVStartPreview(cams[3], 0), 0);
  client.main->livePage()->setStreamType(1);
  ASSERT_EQ(client.live()->DVStartPreview(cams[7], 4), 0);
  ASSERT_EQ(client.live()->DVStartPreview(cams[1], 8), 0);

  startAgain(client);
  EXPECT_EQ(client.grid()->nVideo(), 9);
  struct Want {
    int window, channel, type;
  } want[] = {{0, 3, 0}, {4, 7, 1}, {8, 1, 1}};
  for (const Want &w : want) {
    SCOPED_TRACE(w.window);
    auto *ch = dynamic_cast<tNatDevPort *>(client.live()->windowNode(w.window));
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->port(), w.channel);
    EXPECT_EQ(client.live()->getJqPewInfolsIDX(w.window).channeltype, w.type);
  }
  // Window 1 was empty at exit and stays empty: the cameras return to their own windows and are
  // not packed together from window 0.
  EXPECT_FALSE(client.live()->getJqPewInfolsIDX(1).inuse);
  EXPECT_TRUE(robust::pumpUntil([&] { return client.sim->counters().activeStreams == 3; }));

  // Switched off: the next start is empty.
  client.shutdown();
  {
    IniFile ini(client.home.path().toStdString(), "Client.ini");
    ASSERT_TRUE(ini.writeInteger(kLastViewSection, "restore", 0));
  }
  startAgain(client);
  for (int w = 0; w < 9; ++w) EXPECT_FALSE(client.live()->getJqPewInfolsIDX(w).inuse) << w;
}

TEST(LastView, CamerasThatAreGoneAreNamedAndTheRestOpen) {
  WholeClient client;
  {
    // The last view is written before the first login, so it stands in for an earlier run that
    // this client never had.
    IniFile ini(client.home.path().toStdString(), "Client.ini");
    LastView v;
    v.layout = 4;
    const sim::SimEncoder *store = nullptr;
    for (const sim::SimEncoder *e : client.m_site.allEncoders())
      if (e->name == "仓库") store = e;
    ASSERT_NE(store, nullptr);
    TGUID gone{};
    gone.D1 = 0x1234;
    // Each entry is window, device, channel and stream type. Window 0 can be opened; window 1
    // names a device the site does not have; window 2 names a known device with a channel, 40,
    // that it lacks. The last two must both be reported.
    v.windows = {{0, store->guid, 2, 0}, {1, gone, 0, 0}, {2, store->guid, 40, 0}};
    ASSERT_TRUE(writeLastView(ini, v));
  }
  ASSERT_TRUE(client.login());
  client.openMain();
  ASSERT_TRUE(client.loaded());
  EXPECT_EQ(client.grid()->nVideo(), 4);
  EXPECT_TRUE(client.live()->getJqPewInfolsIDX(0).inuse);
  EXPECT_FALSE(client.live()->getJqPewInfolsIDX(1).inuse);
  auto *status = dynamic_cast<StatusPanels *>(client.main->statusBar());
  ASSERT_NE(status, nullptr);
  const QString text = status->text(2);
  EXPECT_TRUE(text.startsWith(QStringLiteral("上次画面中已不存在的摄像机："))) << text.toStdString();
  // The names are joined by a full-width comma, so one comma means two names.
  EXPECT_EQ(text.count(QStringLiteral("，")), 1) << "two cameras named";
}

TEST(LastViewFile, WrittenEntriesReadBackAndBrokenOnesAreSkipped) {
  QTemporaryDir dir;
  IniFile ini(dir.path().toStdString(), "Client.ini");
  TGUID g{};
  g.D1 = 0xabcdef01;
  LastView v;
  v.layout = 16;
  // Windows 0 and 15 are the first and last of a sixteen-window layout, which covers both ends of
  // the valid range.
  v.windows = {{0, g, 0, 1}, {15, g, 12, 1}};
  ASSERT_TRUE(writeLastView(ini, v));
  // A second IniFile on the same path reads what was written to disk, not the state held by the
  // first.
  const IniFile again(dir.path().toStdString(), "Client.ini");
  const LastView r = readLastView(again);
  EXPECT_EQ(r.layout, 16);
  EXPECT_EQ(r.windows, v.windows);
  EXPECT_TRUE(restoreViewEnabled(again)) << "on by default";

  IniFile bad;
  // Every entry but w3 has one defect: w0 has an unreadable device id, w1 has window 70, w2 has
  // stream type 2, and w4 repeats w3 with an extra field. Only w3 is left, giving window 2 and
  // channel 3.
  bad.loadFromText(
      "[LastView]\nlayout=99\ncount=5\nw0=1,zz,2,0\nw1=70,0123456789abcdef0123456789abcdef,1,0\n"
      "w2=1,0123456789abcdef0123456789abcdef,1,2\nw3=2,0123456789abcdef0123456789abcdef,3,1\n"
      "w4=2,0123456789abcdef0123456789abcdef,3,1,junk\n");
  const LastView b = readLastView(bad);
  // A bad layout does not discard the entries: it reads as 0 and the valid window is still
  // returned.
  EXPECT_EQ(b.layout, 0) << "a layout outside 1..64 is none";
  ASSERT_EQ(b.windows.size(), 1u);
  EXPECT_EQ(b.windows[0].window, 2);
  EXPECT_EQ(b.windows[0].channel, 3);
}

}  // namespace
}  // namespace morvane
