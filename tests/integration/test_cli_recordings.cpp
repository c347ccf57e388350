// morvane-cli's recording commands against the simulated platform: search (platform files,
// index points, device-side files, JSON), download (pieces, a stalled stream that reconnects)
// and play (windows on one time line with the toolbar's commands).
#ifdef MORVANE_CLI_PATH
#include <filesystem>
#include <regex>

#include "clirun.h"
#include "core/oletime.h"
#include "harness.h"
#include "sim/recordings.h"

namespace morvane::itest {
namespace {

namespace fs = std::filesystem;

// Searches, downloads and plays recordings that the simulator makes up relative to the current
// time. The fixture therefore works out its times at start: m_range covers the last 24 hours for
// searches, and m_fileBegin is the start of one finished file of camera park 0. Downloads and
// playback address moments inside that file through at(), so they don't depend on the hour at
// which the tests run. Results are judged by the CLI's text, the files on disk, and the frames and
// counters the simulator recorded.
class CliRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    m_sim = startSim(sim::defaultSite());
    ASSERT_TRUE(m_sim);
    // Lifts the simulator's pacing of downloads, so that six seconds of video don't hold up the
    // test.
    m_sim->control("download-speed max");
    m_server = "--server 127.0.0.1:" + std::to_string(m_sim->port()) + " --user 888888 ";
    const double now = nowOle();
    // the last day up to now, not the calendar day: just after midnight today holds one file
    m_range = " --from \"" + formatOleDateTime(now - 1.0) + "\" --to \"" + formatOleDateTime(now) + "\"";
    // an older file of camera park 1 (not the current hour, which is still growing)
    const auto site = m_sim->siteSnapshot();
    for (auto &e : site.root.encoders)
      if (e.key == "park") {
        // Times are in days, so 2.0 / 24 is two hours: the search window ends that long before
        // now, which keeps the newest files out.
        auto files = sim::recordingsFor(e.channels[0].cameraNumber, now - 1.0, now - 2.0 / 24, now);
        ASSERT_FALSE(files.empty());
        // The start of the last file in the list is the zero point for at(); the assertion before
        // it matters because back() on an empty list is undefined.
        m_fileBegin = files.back().begin;
      }
  }
  CliRun cli(const std::string &args) { return runCli(m_server + args, "888888"); }
  static std::string id(const char *key, int ch) {
    char c[8];
    std::snprintf(c, sizeof c, "%06d", ch);
    return GUIDToString(sim::guidForKey("encoder", key)) + c;
  }
  // Turns seconds into days, so at(10) adds 10/86400 of a day to the file's start. The quotes are
  // part of the result because the date and time have a space between them.
  std::string at(double offsetSeconds) const {
    return "\"" + formatOleDateTime(m_fileBegin + offsetSeconds / 86400) + "\"";
  }
  std::unique_ptr<sim::SimServer> m_sim;
  std::string m_server, m_range;
  double m_fileBegin = 0;
};

TEST_F(CliRecordings, SearchListsPlatformDeviceAndIndexPointFiles) {
  const std::string &range = m_range;
  CliRun r = cli("search " + id("park", 0) + range);
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("停车场\t"), std::string::npos) << r.out;
  // The leading [1-9] rejects "found 0 recordings", and the end anchor requires the summary to be
  // the last line.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nfound [1-9][0-9]* recordings\n$"))) << r.out;
  EXPECT_NE(r.out.find(":\\NVSCapture\\"), std::string::npos);
  EXPECT_GT(m_sim->counters().pointRequests, 0u) << "files listed with one frame ask for their points";

  CliRun j = cli("search " + id("park", 0) + range + " --json");
  ASSERT_EQ(j.rc, 0) << j.out;
  EXPECT_NE(j.out.find("\"source\":\"platform\""), std::string::npos);
  // a file with index points has two stretches on the axis
  EXPECT_TRUE(std::regex_search(j.out, std::regex("\"segments\":\\[\\[[^\\]]*\\],\\[[^\\]]*\\]\\]"))) << j.out;

  CliRun d = cli("search " + id("lobby", 0) + range + " --json");
  ASSERT_EQ(d.rc, 0) << d.out;
  EXPECT_NE(d.out.find("\"source\":\"device\""), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("/mnt/sd/ch01_"), std::string::npos);

  CliRun unknown = cli("search 00000000000000000000000000000000000000" + range);
  EXPECT_EQ(unknown.rc, 1);
}

TEST_F(CliRecordings, DownloadWritesTheRangeAndSurvivesAStall) {
  const fs::path out = fs::temp_directory_path() / ("morvane-cli-dl-" + std::to_string(::getpid()));
  fs::remove_all(out);
  CliRun plain = cli("download " + id("park", 0) + " --from " + at(10) + " --to " + at(16) + " --out " +
                     (out / "a").string() + " --fast-ms 50");
  ASSERT_EQ(plain.rc, 0) << plain.out;
  // The range from 10 to 16 seconds must give 150 to 199 frames, which is about 25 to 33 a second.
  EXPECT_TRUE(std::regex_search(plain.out, std::regex("downloaded 1 files, [0-9]+ bytes, 1[5-9][0-9] frames, 0 reconnects, 0 failed")))
      << plain.out;
  m_sim->control("stall downloads 30 after 60");
  // Asks for the same range again with a shorter check interval and stall limit, so the client
  // notices the silent stream after about 800 ms and reconnects.
  CliRun stalled = cli("download " + id("park", 0) + " --from " + at(10) + " --to " + at(16) + " --out " +
                       (out / "b").string() + " --fast-ms 50 --timer-ms 100 --stall-ms 800");
  ASSERT_EQ(stalled.rc, 0) << stalled.out;
  EXPECT_TRUE(std::regex_search(stalled.out, std::regex("[1-9] reconnects, 0 failed"))) << stalled.out;
  // Takes the first entry of a folder, which must hold at least one file; the summaries checked
  // above say that no download failed.
  const auto name = [](const fs::path &d) { return fs::directory_iterator(d)->path(); };
  // Equal sizes show that the reconnect neither dropped a part of the range nor wrote one twice.
  EXPECT_EQ(fs::file_size(name(out / "a")), fs::file_size(name(out / "b")));
  EXPECT_EQ(name(out / "a").filename(), name(out / "b").filename());
  EXPECT_EQ(name(out / "a").extension(), ".H264");
  fs::remove_all(out);
}

// Plays two cameras together from 60 seconds into the file and jumps to 600 seconds. The final
// position is compared by its first 15 characters, so the seconds that pass after the jump don't
// matter. The frames the simulator received then show that pause and seek really went out.
TEST_F(CliRecordings, PlayWindowsFollowTheToolbar) {
  CliRun r = cli("play " + id("park", 0) + "," + id("store", 0) + " --from " + at(60) +
                 " --seconds 4 --at \"1:pause,2:play,3:seek=" + formatOle(m_fileBegin + 600.0 / 86400, "hh:nn:ss") + "\"");
  ASSERT_EQ(r.rc, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("played 2 windows, ([0-9]+) frames, 0 decoded, 0 errors, position (.*)\n")))
      << r.out;
  EXPECT_GT(std::stoi(m[1]), 50);
  // after the seek the position is near the seek target
  EXPECT_EQ(m[2].str().substr(0, 15), formatOleDateTime(m_fileBegin + 600.0 / 86400).substr(0, 15)) << r.out;
  // The frames are scanned as a whole, since others lie between the two wanted ones; the lengths 1
  // and 9 make sure that each command carried its full payload.
  bool sawPause = false, sawSeek = false;
  for (const auto &f : m_sim->received()) {
    sawPause = sawPause || (!f.command && f.ftype == DVM_PlayPause && f.length == 1);
    sawSeek = sawSeek || (!f.command && f.ftype == DVM_PlayChangePos && f.length == 9);
  }
  EXPECT_TRUE(sawPause);
  EXPECT_TRUE(sawSeek);
}

}  // namespace
}  // namespace morvane::itest
#endif
