// Recorded video of a Dahua camera (device type 1, the simulator's DHAV chunks) in the playback
// page: the container engine paces it, and single-frame stepping goes through the engine's step.

#include <gtest/gtest.h>

#include "core/oletime.h"
#include "enginefixture.h"
#include "media/channelstream.h"
#include "media/decodedh.h"
#include "media/decodemem.h"
#include "media/ui/tvideoplay.h"
#include "playback/tfrmplayback.h"
#include "sim/recordings.h"
#include "test_support/qt_test_app.h"

using namespace morvane;

namespace {

class DahuaPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    m_sim = pbtest::startSim(sim::defaultSite());
    ASSERT_TRUE(m_sim);
    m_core = std::make_unique<pbtest::Core>(m_sim->port());
    ASSERT_TRUE(m_core->load());
    host.pool = &m_core->pool();
    host.decoders = &decoders;
    host.stopWait = std::chrono::milliseconds(20);
    ChannelStream::install(&host);
  }
  void TearDown() override {
    ChannelStream::install(nullptr);
    m_core.reset();
    m_sim.reset();
  }
  tNatNvsDev *device(const char *key) {
    tNatNvsDev *d = nullptr;
    m_core->onUi([&] {
      d = static_cast<tNatNvs &>(*m_core->man->getNatNvsbyId(0)).getdev(sim::guidForKey("encoder", key));
    });
    return d;
  }
  int cameraNumber(const char *key) {
    const sim::Site site = m_sim->siteSnapshot();
    for (auto &e : site.root.encoders)
      if (e.key == key) return e.channels[0].cameraNumber;
    return 0;
  }

  std::unique_ptr<sim::SimServer> m_sim;
  std::unique_ptr<pbtest::Core> m_core;
  tDecodeMem decoders{std::string{}};
  ChannelStreamHost host;
};

TEST_F(DahuaPlayback, SingleFrameStepsShowOnePictureOfTheEnginePerPress) {
  TfrmPlayBack page;
  page.build(nullptr, m_core->man.get());
  page.resize(1600, 900);
  page.show();  // the engine draws into windows of a size only
  tNatNvsDev *gate = device("gate");
  ASSERT_TRUE(gate);
  ASSERT_EQ(gate->fNatDevInfo.devtype & 0xff, 1);
  const double now = nowOle();
  const auto files = sim::recordingsFor(cameraNumber("gate"), now - 1.0, now - 2.0 / 24, now);
  ASSERT_FALSE(files.empty());
  page.setRange(files.back().begin + 5.0 / 1440, files.back().begin + 50.0 / 1440);
  ASSERT_TRUE(page.pickCamera(gate->readportbyidx(0)));
  ASSERT_TRUE(test::pumpUntil([&] { return page.repliesIn() && page.fileCountOfRow(0) > 0; }, 20000));
  page.play();
  ASSERT_TRUE(page.player()->playing(0));
  auto *dec = dynamic_cast<tDecodeSdkDH *>(gate->fDecodeSdk);
  ASSERT_NE(dec, nullptr);
  ASSERT_NE(dec->engine(), nullptr);
  auto stats = [&] { return dec->engine()->portStats(page.player()->playRecord(0)->port.load()); };
  auto shown = [&] { return stats().shown; };
  ASSERT_TRUE(test::pumpUntil([&] { return shown() >= 10; }, 20000))
      << "in " << stats().bytesIn << " packets " << stats().packets << " pictures " << stats().pictures
      << " format " << stats().format << " port " << page.player()->playRecord(0)->port.load();
  EXPECT_STREQ(stats().format, "dhav");
  // at four times the speed the server sends four times as fast, and the engine shows as fast
  const int port = page.player()->playRecord(0)->port.load();
  page.faster();
  page.faster();
  EXPECT_DOUBLE_EQ(dec->engine()->portSpeed(port), 4.0);
  test::pumpFor(1500);

  tJqPewPlay *pl = page.player()->playState(0);
  page.step();  // from playing: the engine holds what it has, frames queue in the window
  EXPECT_EQ(pl->fplaystate.load(), DVM_PlayOnebyOne);
  test::pumpFor(200);  // the one picture let through lands
  const uint64_t still = shown();
  ASSERT_TRUE(test::pumpUntil([&] { return pl->fDataChain.count() >= 12; }, 20000));
  test::pumpFor(300);
  EXPECT_EQ(shown(), still) << "the picture must stand still in single-frame mode";
  uint64_t last = still;
  for (int press = 0; press < 8; ++press) {
    const double before = pl->fpriwtime;
    page.step();
    ASSERT_TRUE(test::pumpUntil([&] { return shown() > last; }, 10000)) << "press " << press;
    test::pumpFor(100);
    EXPECT_EQ(shown(), last + 1) << "press " << press;
    EXPECT_GT(pl->fpriwtime, before) << "press " << press;
    last = shown();
  }
  EXPECT_EQ(stats().errors, 0u);
  // "播放" plays on at normal speed, the engine's too
  page.play();
  EXPECT_DOUBLE_EQ(dec->engine()->portSpeed(page.player()->playRecord(0)->port.load()), 1.0);
  ASSERT_TRUE(test::pumpUntil([&] { return shown() >= last + 10; }, 20000));
  page.stopPlay();
}

}  // namespace
