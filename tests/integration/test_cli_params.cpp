// morvane-cli's parameter commands against the simulated platform: writes of each device family
// read back from the platform, a refused write, an alarm input's round trip, the alarm host's
// settings, and batches (one completed, one stopped by an unanswered kind).
#ifdef MORVANE_CLI_PATH
#include <unistd.h>

#include <filesystem>

#include "clirun.h"
#include "harness.h"

namespace morvane::itest {
namespace {

// Changes device parameters through the CLI and then asks the simulator what it really holds, so a
// write that the CLI merely reports as done does not pass. Tests build a channel key with cam() or
// host(), run a command through cli(), and compare its exit code and text with stored() or the
// "params stats" counters. Each test gets its own simulator, so those counters start fresh and
// values written in one test don't reach the next. Within a test the commands share that
// simulator, and later steps build on earlier writes.
class CliParams : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = startSim(sim::defaultSite());
    ASSERT_TRUE(sim);
    server = "--server 127.0.0.1:" + std::to_string(sim->port()) + " --user 888888 ";
  }
  CliRun cli(const std::string &args) { return runCli(server + args, "888888"); }
  static std::string cam(const char *encoder, int ch) {
    char n[8];
    // A channel key is the device's GUID text followed by the channel as six digits, so channel 1
    // becomes 000001. Six digits and the closing zero take seven of the eight bytes.
    std::snprintf(n, sizeof n, "%.6d", ch);
    return GUIDToString(sim::guidForKey("encoder", encoder)) + n;
  }
  static std::string host(const char *key) { return GUIDToString(sim::guidForKey("alarmhost", key)); }
  // the platform's own view of a channel ("key = value" lines)
  std::string stored(const char *encoder, int ch) {
    // Goes round the CLI: the simulator's control channel is asked directly, which makes it an
    // independent witness for what the CLI wrote.
    return sim->control(std::string("params ") + encoder + " " + std::to_string(ch));
  }
  static bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }

  std::unique_ptr<sim::SimServer> sim;
  std::string server;
};

TEST_F(CliParams, ReadShowsTheFamilyAndThePages) {
  CliRun r = cli("params " + cam("lobby", 1) + " --page camera");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "main.resolution = 1920*1080\n")) << r.out;
  EXPECT_TRUE(has(r.out, "main.ratetype = 变码流\n")) << r.out;
  EXPECT_TRUE(has(r.out, "read 17 values, family hik\n")) << r.out;
  // The page filter has to leave out keys of other pages, so no recording key may appear beside
  // the 17 camera values.
  EXPECT_FALSE(has(r.out, "record.")) << r.out;
  r = cli("params " + cam("store", 2) + " --page info --json");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "\"info.maker\": \"DAHUA\"")) << r.out;
  EXPECT_TRUE(has(r.out, "read 5 values, family dh\n")) << r.out;
}

// Each case mixes keys that travel in different records, so a single command has to split its
// assignments into several writes and still verify them together. The assignments with spaces are
// in single quotes so that each reaches the CLI as one argument.
TEST_F(CliParams, SetIsVerifiedForEachFamily) {
  struct Case {
    const char *encoder;
    int ch;
    std::string assignments;
    std::vector<std::string> stored;
  };
  // Output 1 of the alarm host, used both in the assignment and in the expected line, so the link
  // must come back as the same full key.
  const std::string out0 = host("alarm1") + "000001";
  const Case cases[] = {
      {"lobby", 1,  // HIK: stream, OSD, slot, alarm, link (all in the whole record but the link)
       "main.resolution=1280*720 osd.name.left=40 'record.mon.2=on 08:00-12:00 sub' "
       "motion.level=5 motion.links.output=" + out0,
       {"main.resolution = 1280*720", "osd.name.left = 40", "record.mon.2 = on 08:00-12:00 sub",
        "motion.level = 5", "motion.links.output = " + out0}},
      {"store", 3,  // DH: whole record, schedule, alarms on 16, a link
       "main.resolution=720 sub.resolution=D1 osd.name.show=off cover.enable=on "
       "motion.area=1,1-3,4 'loss.sun.2=on 01:00-02:00' loss.links.record=" + cam("gate", 0),
       {"main.resolution = 720", "sub.resolution = D1", "osd.name.show = off", "cover.enable = on",
        "motion.area = 1,1-3,4", "loss.sun.2 = on 01:00-02:00",
        "loss.links.record = " + cam("gate", 0)}},
      {"park", 2,  // ONVIF: 272-byte streams, a schedule slot, single alarm records, a link
       "main.resolution=1280*720 main.quality=0 sub.framerate=15 'record.sun.1=on 01:00-23:00' "
       "loss.enable=on motion.links.record=none",
       {"main.resolution = 1280*720", "main.quality = 0", "sub.framerate = 15",
        "record.sun.1 = on 01:00-23:00", "loss.enable = on", "motion.links.record = none"}},
  };
  for (const auto &c : cases) {
    CliRun r = cli("params set " + cam(c.encoder, c.ch) + " " + c.assignments);
    EXPECT_EQ(r.rc, 0) << c.encoder << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "values, verified\n")) << r.out;
    const std::string now = stored(c.encoder, c.ch);
    // The added line end makes the match cover the whole value: "osd.name.left = 40" would
    // otherwise also be found in a line ending in 400.
    for (const auto &line : c.stored) EXPECT_TRUE(has(now, line + "\n")) << c.encoder << ": " << line;
  }
  // Read after the loop, so it covers the writes of all three families at once.
  EXPECT_TRUE(has(sim->control("params stats"), "refused=0\n"));
}

TEST_F(CliParams, RefusalsAndDryRun) {
  // the platform refuses an alarm schedule that ends before it begins: nothing changes
  CliRun r = cli("params set " + cam("store", 1) + " 'motion.mon.1=on 18:00-08:00' cover.level=4");
  // Exit code 5 stands for a platform that did not carry out the request, while the cases below
  // end with 1 because the CLI turns the arguments down itself.
  EXPECT_EQ(r.rc, 5) << r.out;
  EXPECT_TRUE(has(r.out, "set 2 values, 2 not applied\n")) << r.out;
  // Two values but one refusal: the valid cover.level=4 went down together with the bad schedule,
  // which is why it still reads 2 afterwards.
  EXPECT_TRUE(has(sim->control("params stats"), "refused=1\n"));
  EXPECT_TRUE(has(stored("store", 1), "cover.level = 2\n"));
  // a value outside the device's list: named with what is allowed, nothing sent
  r = cli("params set " + cam("lobby", 0) + " main.resolution=800*600");
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(has(r.out, "main.resolution: 800*600 is not offered; allowed: 1280*720|1920*1080")) << r.out;
  r = cli("params set " + cam("lobby", 0) + " network.http=81");
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(has(r.out, "network.http: read-only")) << r.out;
  // A dry run still reads the current value, as it prints the change from 3 to 6, and then lists
  // the write it would make without sending it.
  r = cli("params set " + cam("lobby", 0) + " sub.quality=6 --dry-run");
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(has(r.out, "sub.quality: 3 -> 6\nwrite 32 4484\nset 1 values, dry run\n")) << r.out;
  // The count is for the whole test, so it also shows that the two commands turned down above
  // wrote nothing.
  EXPECT_TRUE(has(sim->control("params stats"), "writes=0\n")) << "nothing sent";
}

TEST_F(CliParams, AlarmInputAndHostRoundTrip) {
  // Channels count from 0, so 000002 is the host's third input.
  const std::string in = host("alarm1") + "000002";
  CliRun r = cli("sensor " + in + " set name=后门 'mon.2=on 08:00-18:00' links.output=" + host("alarm1") +
                 "000001 links.record=none");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "set 4 values, verified\n")) << r.out;
  // A second run has no memory of the first, so the values it prints must have come from the
  // platform.
  r = cli("sensor " + in);
  EXPECT_TRUE(has(r.out, "name = 后门\n")) << r.out;
  EXPECT_TRUE(has(r.out, "mon.2 = on 08:00-18:00\n")) << r.out;
  EXPECT_TRUE(has(r.out, "links.record = none\n")) << r.out;
  r = cli("sensor " + host("alarm1") + " set name=东门主机 output.2.name=警灯 serial=3 baud=19200");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "set 4 values, verified\n")) << r.out;
  // The tree is loaded afresh and has to show the new names of both the host and its input under
  // unchanged keys.
  r = cli("tree");
  EXPECT_TRUE(has(r.out, "alarm host: 东门主机 (演示平台)  " + host("alarm1") + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  input: 后门  " + in + "\n")) << r.out;
}

TEST_F(CliParams, BatchRunsKindByKindAndStopsAtAnUnansweredOne) {
  // Puts a recognisable slot on channel 0 first; finding it on other cameras afterwards shows that
  // the batch spread it.
  ASSERT_EQ(cli("params set " + cam("store", 0) + " 'record.tue.3=on 06:00-07:00'").rc, 0);
  CliRun r = cli("batch " + cam("store", 0) + " 0 3");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "kind 0 录像时间段: done\nkind 3 视频丢失侦测时间段: done\nbatch 2 of 2 kinds done\n"))
      << r.out;
  EXPECT_TRUE(has(stored("store", 9), "record.tue.3 = on 06:00-07:00\n"));
  EXPECT_TRUE(has(stored("gate", 0), "record.tue.3 = on 06:00-07:00\n")) << "every camera of the platform";

  // From here the simulator leaves the batch request unanswered, and the short timeout keeps the
  // wait down to about two seconds.
  sim->control("noanswer 40 on");
  r = cli("batch " + cam("store", 0) + " 1 2 --timeout 2");
  EXPECT_EQ(r.rc, 5) << r.out;
  EXPECT_TRUE(has(r.out, "kind 1 移动侦测时间段: no answer\nbatch 0 of 2 kinds done\n")) << r.out;
  EXPECT_FALSE(has(r.out, "kind 2")) << "stops at the first unanswered kind";
}

TEST_F(CliParams, CopyExportAndImport) {
  // the recording page and the alarm page of a DH camera to a HIK and another DH camera
  ASSERT_EQ(cli("params set " + cam("store", 4) + " 'record.wed.2=on 09:00-10:00' cover.level=5").rc, 0);
  // The source has one marker on each copied page: record.wed.2 for recording and cover.level for
  // alarm. If either page were left out, one of the two checks in the loop below would fail.
  CliRun r = cli("params copy " + cam("store", 4) + " " + cam("lobby", 2) + " " + cam("store", 5) +
                 " --pages record,alarm");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "copied to 2 of 2 cameras\n")) << r.out;
  // One target is of another family than the source and one is of the same, so the copy is checked
  // both with and without a change of record format.
  for (auto [enc, ch] : {std::pair{"lobby", 2}, std::pair{"store", 5}}) {
    const std::string now = stored(enc, ch);
    EXPECT_TRUE(has(now, "record.wed.2 = on 09:00-10:00\n")) << enc;
    EXPECT_TRUE(has(now, "cover.level = 5\n")) << enc;
  }
  // a channel's keys to a file and back onto another channel
  const auto file = std::filesystem::temp_directory_path() /
                    ("params-" + std::to_string(::getpid()) + ".json");
  // Exports the channel that was changed above, so the file carries the Wednesday slot that the
  // import must bring to channel 6.
  r = cli("params export " + cam("store", 4) + " " + file.string());
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "exported 209 values to")) << r.out;
  r = cli("params import " + cam("store", 6) + " " + file.string());
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(has(r.out, "values, verified\n")) << r.out;
  EXPECT_TRUE(has(stored("store", 6), "record.wed.2 = on 09:00-10:00\n"));
  // The file lies in the shared temporary folder and not in one owned by the fixture, so the test
  // removes it itself.
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace morvane::itest
#endif
