/*
 * Tests the application object against real files: settings, TV tables, logging, shutdown, window
 * services and the login record. AppTest gives each test its own directory under /tmp through
 * MORVANE_HOME, and the ini files are written there before a tApp is built. Most log checks come
 * after the tApp's scope has closed, because its destruction runs the shutdown and adds the last
 * lines. gApp, the environment variable and the message bus are shared by the whole process, so
 * the tests keep one tApp alive at a time.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/app.h"
#include "core/codes.h"
#include "core/eventtext.h"
#include "core/gbk.h"
#include "core/ini.h"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A windowing layer that remembers what the application asked of it.
class RecordingUi : public AppUi {
 public:
  // Records opening and closing as different entries so that tests can compare the sequence. The
  // timeout callback is dropped and does not run.
  void showwaiting(bool show, const std::string &text, std::function<void()>, MsgHandle,
                   int) override {
    calls.push_back(show ? "wait:" + text : "wait-close");
  }
  int showmsgbox(const std::string &text) override {
    calls.push_back("box:" + text);
    // Answers Yes, which tells it apart from the idNo expected when no windowing layer is set.
    return idYes;
  }
  int Msginfo(MsgHandle, const std::string &text) override {
    calls.push_back("info:" + text);
    return idYes;
  }
  void processMessages() override { ++processed; }
  std::vector<std::string> calls;
  int processed = 0;
};

// Owns the temporary run directory. m_root is what TearDown deletes; m_dir is what the application
// sees and may lie deeper inside it.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { useHome("morvane-app-XXXXXX"); }
  void TearDown() override {
    unsetenv("MORVANE_HOME");
    // Shutdown leaves sending stopped on the process-wide bus; without this, a later test that
    // builds no tApp would have its sends refused.
    MessageBus::instance().resumeSending();
    fs::remove_all(m_root);
  }
  void useHome(const std::string &pattern, const std::string &sub = "") {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real path.
    std::string tmpl = "/tmp/" + pattern;
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_root = tmpl;
    m_dir = m_root + sub;
    fs::create_directories(m_dir);
    setenv("MORVANE_HOME", m_dir.c_str(), 1);
  }
  void put(const std::string &name, const std::string &text) {
    std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string.
  std::string read(const std::string &name) const {
    std::ifstream in(m_dir + "/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Texts of the log lines (time stamp checked and cut off), converted back to UTF-8.
  std::vector<std::string> logTexts() const {
    // The stamp is 19 characters of date and time plus one blank, the 20 characters cut off below.
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d $)");
    std::vector<std::string> out;
    std::string all = read("clientLog.txt");
    for (size_t pos = 0; pos < all.size();) {
      size_t e = all.find("\r\n", pos);
      // A last line without a line end runs to the end of the text; pos then passes the size and
      // the loop stops.
      if (e == std::string::npos) e = all.size();
      std::string line = all.substr(pos, e - pos);
      EXPECT_TRUE(line.size() >= 20 && std::regex_match(line.substr(0, 20), stamp)) << line;
      // The min keeps substr from throwing on a line shorter than the stamp, which the check above
      // has already reported.
      out.push_back(gbkToUtf8(line.substr(std::min<size_t>(20, line.size()))));
      pos = e + 2;
    }
    return out;
  }
  // The lines a run wrote itself, without the two the shutdown sequence always adds.
  std::vector<std::string> runTexts() const {
    std::vector<std::string> out;
    for (std::string &t : logTexts())
      if (t != "gIOClientMem.Free" && t != "gNatNvsMem.Free") out.push_back(std::move(t));
    return out;
  }
  std::string m_root, m_dir;
};

// Unlike the stamp in logTexts, this has no trailing blank, because it matches the time inside a
// message.
const std::regex kTimeText(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");

}  // namespace

TEST_F(AppTest, WithoutIniFilesEverythingHasItsDefault) {
  tApp app;
  EXPECT_EQ(gApp, &app);
  EXPECT_EQ(app.frundir, m_dir + "/");
  EXPECT_EQ(app.f_nThreads, 16);
  EXPECT_EQ(app.fndiv, 4);
  // Needs HOME in the environment, since a std::string cannot be built from a null pointer.
  EXPECT_EQ(app.fRecordPath, std::string(std::getenv("HOME")) + "/JQDownload/");
  for (int v : {app.fPixX, app.fPixY, app.fDlpX, app.fDlpY, app.fDlpWidth, app.fDlpHeight,
                app.fHasDlp, app.fHasMainDlp, app.fMainDlpNum, app.fDLP_SP})
    EXPECT_EQ(v, 0);
  // no DLPSource.ini: five empty items for the sources, four for the decoders
  for (int i = 0; i < 5; ++i) EXPECT_EQ(app.GetTvSource(i), -1) << i;
  // The two values differ: -1 is an item that holds no number, 0 is a slot that no item reached.
  for (int i = 5; i < cnTvTableSize; ++i) EXPECT_EQ(app.GetTvSource(i), 0) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(app.GetTvDecode(i), -1) << i;
  for (int i = 4; i < cnTvTableSize; ++i) EXPECT_EQ(app.GetTvDecode(i), 0) << i;
  // An index outside the table gives -1 too, the same value as an empty item.
  EXPECT_EQ(app.GetTvSource(128), -1);
  EXPECT_EQ(app.GetTvSource(-1), -1);
  EXPECT_FALSE(app.factive.load());
  EXPECT_FALSE(app.flogin.load());
  EXPECT_FALSE(app.fhShutdownEvent.isSet());
  EXPECT_EQ(app.fMainform.load(), kNoHandle);
  tNvsInfo zero{};
  EXPECT_EQ(std::memcmp(&app.fnvsinfo, &zero, sizeof zero), 0);
  EXPECT_TRUE(fs::exists(m_dir + "/clientLog.txt"));
  ClientLoginIni login = app.readClientLogin();
  EXPECT_EQ(login.name, "888888");
  EXPECT_EQ(login.serverip, "127.0.0.1");
  EXPECT_EQ(login.serverport, 16688);
}

TEST_F(AppTest, ClientIniIsReadWhateverTheCaseOfItsName) {
  // The name differs in case from the Client.ini used elsewhere, so on a case-sensitive file
  // system an exact lookup would miss it.
  put("client.INI",
      "[Client]\r\nnCpuThread=8\r\nndiv=9\r\nPIX_X=12a\r\nPIX_Y= 640\r\nRecordPath=/data/rec/\r\n"
      "[DLPInfo]\r\nX=1\r\nY=2\r\nWidth=1920\r\nHeight=1080\r\nHasDlp=1\r\nHasMainDlp=1\r\n"
      "MainDlpNum=3\r\nDLP_SP=5\r\n[ClientLogin]\r\nname=op\r\nserverip=10.1.2.3\r\n"
      "serverport=17000\r\n");
  tApp app;
  EXPECT_EQ(app.f_nThreads, 8);
  EXPECT_EQ(app.fndiv, 9);
  EXPECT_EQ(app.fPixX, 0);  // not a number
  // The blank before 640 is skipped, whereas 12a above is refused as a whole and not read as 12.
  EXPECT_EQ(app.fPixY, 640);
  EXPECT_EQ(app.fRecordPath, "/data/rec/");
  EXPECT_EQ(app.fDlpX, 1);
  EXPECT_EQ(app.fDlpY, 2);
  EXPECT_EQ(app.fDlpWidth, 1920);
  EXPECT_EQ(app.fDlpHeight, 1080);
  EXPECT_EQ(app.fHasDlp, 1);
  EXPECT_EQ(app.fHasMainDlp, 1);
  EXPECT_EQ(app.fMainDlpNum, 3);
  EXPECT_EQ(app.fDLP_SP, 5);
  ClientLoginIni login = app.readClientLogin();
  EXPECT_EQ(login.name, "op");
  EXPECT_EQ(login.serverip, "10.1.2.3");
  EXPECT_EQ(login.serverport, 17000);
}

TEST_F(AppTest, WorkerCountBelowOneFallsBackToTheDefault) {
  // Zero is a valid number but no usable count, so the result equals that of a missing key.
  put("Client.ini", "[Client]\nnCpuThread=0\n");
  tApp app;
  EXPECT_EQ(app.f_nThreads, 16);
}

TEST_F(AppTest, DlpSourceListsAreJoinedAndSplitAcrossKeys) {
  put("DLPSource.ini",
      "[DLPSource]\nsource0=3,5\nsource1=7\n[DLPDecode]\nsource0=11,,x,12\n"
      "source3=13\n");
  tApp app;
  // source0 gives 3 and 5, source1 gives 7, and the three absent keys source2 to source4 give one
  // -1 each: six items in all.
  const int expected[] = {3, 5, 7, -1, -1, -1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(app.GetTvSource(i), expected[i]) << i;
  for (int i = 6; i < cnTvTableSize; ++i) EXPECT_EQ(app.GetTvSource(i), 0) << i;
  // decoders: "11,,x,12" "" "" "13" -> 11 -1 -1 12 -1 -1 13
  const int dec[] = {11, -1, -1, 12, -1, -1, 13, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(app.GetTvDecode(i), dec[i]) << i;
  EXPECT_EQ(app.FindDVsource(7), 2);
  // The search returns the first match: -1 stands at 3, 4 and 5, and 0 first appears at 6, the
  // first unfilled slot. A result of -1 means not found.
  EXPECT_EQ(app.FindDVsource(-1), 3);
  EXPECT_EQ(app.FindDVsource(0), 6);
  EXPECT_EQ(app.FindDVsource(42), -1);
  EXPECT_EQ(app.FindDVoutIndex(12), 3);
  EXPECT_EQ(app.FindDVoutIndex(3), -1);  // in the other table only
  EXPECT_EQ(app.FindDVoutIndex(42), -1);
}

TEST(TvTable, ItemsBeyondTheTableAreIgnored) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += (i ? "," : "") + std::to_string(i + 1);
  std::array<int, cnTvTableSize> t{};
  // The first list alone is longer than the table, so its tail is dropped and 999 finds no room
  // either.
  fillTvTable(t, {many, "999"});
  for (int i = 0; i < cnTvTableSize; ++i) EXPECT_EQ(t[static_cast<size_t>(i)], i + 1);
  std::array<int, cnTvTableSize> one{};
  // Blanks around a number and a plus sign are accepted; 1.5 is not a whole number and becomes -1.
  // The fourth slot keeps the 0 it was initialised with.
  fillTvTable(one, {" 4 ", "+2", "1.5"});
  EXPECT_EQ(one[0], 4);
  EXPECT_EQ(one[1], 2);
  EXPECT_EQ(one[2], -1);
  EXPECT_EQ(one[3], 0);
}

TEST_F(AppTest, SaveRecordPathRewritesOnlyThatKey) {
  put("Client.ini", "[Client]\r\nndiv=6\r\nRecordPath=/old/\r\n[ClientLogin]\r\nname=op\r\n");
  {
    // The scope ends this object before the next one is built, so the values checked below must
    // have come from the file.
    tApp app;
    EXPECT_TRUE(app.SaveRecordPath("/media/new/"));
    EXPECT_EQ(app.fRecordPath, "/media/new/");
    ClientLoginIni login = app.readClientLogin();
    login.serverip = "10.9.9.9";
    EXPECT_TRUE(app.saveClientLogin(login));
  }
  // On a case-sensitive file system a save under another spelling would leave a second file beside
  // Client.ini.
  EXPECT_FALSE(fs::exists(m_dir + "/client.ini"));  // the login section went into the same file
  tApp again;
  EXPECT_EQ(again.fRecordPath, "/media/new/");
  EXPECT_EQ(again.fndiv, 6);
  EXPECT_EQ(again.readClientLogin().name, "op");
  EXPECT_EQ(again.readClientLogin().serverip, "10.9.9.9");
  // The first file had no port; the default that readClientLogin supplied is still what comes back
  // after saving.
  EXPECT_EQ(again.readClientLogin().serverport, 16688);
}

TEST_F(AppTest, LogOperationsWriteTheSpecifiedLines) {
  // Posted messages wait in this dispatcher until processPending, so `shown` stays empty while the
  // lines are being logged.
  auto main = std::make_shared<QueueDispatcher>();
  std::vector<std::string> shown;
  FunctionTarget mainform([&](uint32_t msg, uintptr_t w, intptr_t l) {
    EXPECT_EQ(msg, WM_APPMSG);
    // Copies the text, because the payload is freed once the handler returns.
    shown.emplace_back(payloadBytes(w, l));
  });
  MsgHandle h = registerTarget(&mainform, main);
  {
    tApp app;
    app.fMainform = h;
    morvane::AddLog(10, 10061);  // through the installed sink, as every module logs
    morvane::AddLog(18, -1);
    morvane::AddLog(erDoAccpet, 0);
    morvane::AddLogText("plain", false);
    morvane::AddLogText("shown", true);
    morvane::AddLogText("", true);  // nothing at all
    morvane::AddLogText1("list only", true);
    morvane::AddLogText1("file only", false);
    morvane::AddLogText1("", true);
    tJQDevRecord rec{};
    app.AddDbLog(rec);
    // Checked inside the scope, since shutdown releases fLogRecord.
    EXPECT_EQ(app.fLogRecord->syslogCount(), 1u);
  }
  morvane::AddLogText("after the application object", false);  // no sink any more: dropped
  // Delivers the waiting messages while the target is still registered; the tApp that posted them
  // has already gone.
  main->processPending();
  unregisterTarget(h);

  auto texts = runTexts();
  // Nine logging calls were made in the scope. The two empty texts write nothing and "list only"
  // goes to the window alone, which leaves six lines in the file.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "erDoAccpet错误代码:10061");
  EXPECT_EQ(texts[1], "程序启动完成.");
  EXPECT_EQ(texts[2], "erDoAccpet错误代码:0");
  EXPECT_EQ(texts[3], "plain");
  // the queue time, a blank, then the same time again, "---" and the text
  ASSERT_EQ(texts[4].size(), 19u + 3 + 5);
  // The 27 characters are 19 of time, 3 dashes and 5 of "shown".
  EXPECT_TRUE(std::regex_match(texts[4].substr(0, 19), kTimeText));
  EXPECT_EQ(texts[4].substr(19), "---shown");
  EXPECT_EQ(texts[5], "file only");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], texts[4]);
  EXPECT_EQ(shown[1], "list only");
}

TEST_F(AppTest, ShownLinesWithoutAMainWindowAreFreed) {
  tApp app;  // fMainform not set: the copy goes nowhere and is freed (LeakSanitizer)
  app.AddLogText("nobody listens", true);
  app.AddLogText1("nobody listens", true);
}

TEST_F(AppTest, TwoStartsLeaveOnlyTheSecondRunsLines) {
  {
    tApp first;
    first.AddLogText("first run", false);
  }
  {
    tApp second;
    second.AddLogText("second run", false);
  }
  // Uses logTexts, not runTexts, so that the two closing lines are also seen to appear once, from
  // the second run.
  EXPECT_EQ(logTexts(),
            (std::vector<std::string>{"second run", "gIOClientMem.Free", "gNatNvsMem.Free"}));
}

TEST_F(AppTest, RunDirectoryWithAnApostropheWorks) {
  // SetUp has already made a directory; it must go now, because useHome overwrites m_root and
  // TearDown would no longer find it.
  fs::remove_all(m_root);
  useHome("morvane-app-XXXXXX", "/it's O'Neil");
  put("Client.ini", "[Client]\nndiv=2\n");
  {
    tApp app;
    EXPECT_EQ(app.frundir, m_dir + "/");
    EXPECT_EQ(app.fndiv, 2);
    EXPECT_TRUE(app.SaveRecordPath("/rec/it's/"));
    app.AddLogText("quote ' here", false);
  }
  EXPECT_EQ(runTexts(), std::vector<std::string>{"quote ' here"});
  EXPECT_NE(read("Client.ini").find("RecordPath=/rec/it's/"), std::string::npos);
}

// Covers order, failure and timeout in one run: one step throws, one hangs, and the steps after
// them must still run.
TEST_F(AppTest, ShutdownRunsTheStepsInOrderAndAlwaysFinishes) {
  RecordingUi ui;
  std::vector<std::string> order;
  // The hanging step may outlive this block, so it shares ownership of the event and the flag
  // instead of referring to locals.
  auto blocker = std::make_shared<ManualResetEvent>();
  auto workersEntered = std::make_shared<std::atomic<bool>>(false);
  {
    tApp app;
    app.setUi(&ui);
    app.init();
    app.factive = true;
    using namespace shutdown_order;
    // Only "workers" passes a limit; the other steps keep the default of 0 ms.
    auto step = [&](int at, std::string name, std::function<void()> fn,
                    std::chrono::milliseconds limit = 0ms) {
      ShutdownStep s;
      s.order = at;
      s.name = name;
      s.action = std::move(fn);
      s.limit = limit;
      app.addShutdownStep(std::move(s));
    };
    // registered out of order on purpose
    step(kFreeDatabase, "db", [&] { order.push_back("db"); });
    step(kFreeDeviceModel, "model", [&] {
      order.push_back("model");
      app.AddLogText("model freed", false);  // the log writer is still there
    });
    // Sending must already be stopped and the shutdown event set before the first registered step
    // runs.
    step(kStopLive + 10, "live", [&] {
      EXPECT_TRUE(app.fhShutdownEvent.isSet());
      EXPECT_FALSE(MessageBus::instance().isSending());
      order.push_back("live");
    });
    step(kStopNetwork + 10, "pool", [&] {
      order.push_back("pool");
      // The exception must not stop the sequence; its text is expected in the log below.
      throw std::runtime_error("pool refused to stop");
    });
    step(
        kStopNetwork + 20, "workers",
        [blocker, workersEntered] {
          *workersEntered = true;
          blocker->wait();  // hangs until released below
        },
        100ms);
    step(kFreeResources + 5, "sound", [&] { order.push_back("sound"); });
    // One place after kFreeUserTable, so the base class's user table pointer must already be null.
    step(kFreeUserTable + 1, "after-users", [&] {
      EXPECT_EQ(app.tAppBase::fuser, nullptr);
      order.push_back("after-users");
    });
    app.shutdown();
    EXPECT_FALSE(app.factive.load());
    EXPECT_EQ(app.fLogRecord, nullptr);
    // A second run would repeat entries in `order` and ui.calls and break the exact comparisons
    // below.
    app.shutdown();  // once only
    app.setUi(nullptr);
  }
  // Releases the abandoned step, then waits up to 500 times 10 ms for proof that it had really
  // started.
  blocker->set();
  for (int i = 0; i < 500 && !workersEntered->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(workersEntered->load());
  // "workers" is missing from the list because that step sets its own flag and does not touch
  // `order` from a thread that may still be running.
  EXPECT_EQ(order,
            (std::vector<std::string>{"live", "pool", "sound", "after-users", "model", "db"}));
  EXPECT_EQ(ui.calls,
            (std::vector<std::string>{"wait:正在停止实时播放服务", "wait:正在停止历史播放服务",
                                      "wait:正在停止网络服务", "wait:正在释放资源", "wait-close"}));
  EXPECT_GT(ui.processed, 0);  // pauses let the windows repaint
  auto texts = logTexts();
  auto has = [&](const std::string &t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  };
  EXPECT_TRUE(has("gIOClientMem.Free"));
  EXPECT_TRUE(has("gNatNvsMem.Free"));
  EXPECT_TRUE(has("model freed"));
  EXPECT_TRUE(has("shutdown step pool failed: pool refused to stop"));
  EXPECT_TRUE(has("shutdown step workers abandoned after its time limit"));
  std::this_thread::sleep_for(20ms);  // let the released helper end before the process does
}

TEST_F(AppTest, ShutdownStopsBlockingSendsUntilTheNextRun) {
  auto disp = std::make_shared<QueueDispatcher>();
  int calls = 0;
  FunctionTarget t([&](uint32_t, uintptr_t, intptr_t) { ++calls; });
  MsgHandle h = registerTarget(&t, disp);
  {
    tApp app;
    EXPECT_TRUE(sendMessage(h, 1, 0, 0));
  }
  // The tApp has been destroyed, and its shutdown stopped sending; building the next one allows it
  // again.
  EXPECT_FALSE(sendMessage(h, 1, 0, 0));
  tApp next;
  EXPECT_TRUE(sendMessage(h, 1, 0, 0));
  // Two of the three sends reached the handler; the refused one did not.
  EXPECT_EQ(calls, 2);
  unregisterTarget(h);
}

// The destructor runs the shutdown when nobody called it. The step has neither a name nor a limit,
// so both are optional.
TEST_F(AppTest, DestroyWithoutShutdownStillRunsIt) {
  int ran = 0;
  {
    tApp app;
    ShutdownStep s;
    s.order = shutdown_order::kFreeDecoders;
    s.action = [&] { ++ran; };
    app.addShutdownStep(std::move(s));
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(gApp, nullptr);
}

TEST_F(AppTest, UiServicesWithAndWithoutAWindowingLayer) {
  tApp app;
  // With nobody to ask, a question is answered with No.
  EXPECT_EQ(app.showmsgbox("x"), idNo);
  app.showwaiting(true, "t");  // nothing to show it on: ignored
  RecordingUi ui;
  app.setUi(&ui);
  EXPECT_EQ(app.showmsgbox("程序已经运行"), idYes);
  EXPECT_EQ(app.Msginfo(kNoHandle, "确定?"), idYes);
  app.jqsleepx(1);
  EXPECT_EQ(ui.processed, 2);
  EXPECT_EQ(ui.calls, (std::vector<std::string>{"box:程序已经运行", "info:确定?"}));
  ASSERT_TRUE(app.init());
  // A refused right does more than return false: it also shows the message checked on the next
  // line.
  EXPECT_FALSE(app.userTable().checklocalright(rbgSys, rbsysSet));  // no rights received
  EXPECT_EQ(ui.calls.back(), "box:你没有该操作权限，请退出程序换身份重新登录。");
  // `ui` was declared after `app` and is destroyed first, so it must be detached before the
  // destructor's shutdown could call it.
  app.setUi(nullptr);
}

TEST_F(AppTest, ServerLoginRecordFromTheLoginResult) {
  tApp app;
  app.fuser = "admin";
  app.fpass = "pw";
  app.fserverip = "192.168.100.200";
  app.fserverport = "16688";
  // Fills the whole field, so the name must be copied by its length and not by searching for a
  // terminator.
  std::memset(app.fnvsinfo.fname, 'N', sizeof app.fnvsinfo.fname);  // full: no terminator
  app.fnvsinfo.fnodetype = ndNatNvsnode;
  tNatLogin l = app.makeServerLogin();
  // The explicit length is needed for the same reason: nothing ends the text inside the field.
  EXPECT_EQ(std::string(l.DevName, 50), std::string(50, 'N'));
  EXPECT_EQ(l.devtype, 1);
  EXPECT_EQ(fixedText(l.suser), "admin");
  EXPECT_EQ(fixedText(l.spass), "pw");
  // The address has 15 characters, the longest a dotted IPv4 address can be, and is compared by
  // length.
  EXPECT_EQ(std::string(l.sip, 15), "192.168.100.200");
  EXPECT_EQ(l.port, 16688u);
  EXPECT_TRUE(l.guid.isNull());
  // The node type alone decides devtype: ndNatNvsnode gave 1 above, ndNatNvs gives 0.
  app.fnvsinfo.fnodetype = ndNatNvs;
  EXPECT_EQ(app.makeServerLogin().devtype, 0);
  app.fclientinfo.fguid.D1 = 0x12345678;
  EXPECT_EQ(app.getLocalGuid().D1, 0x12345678u);
}

TEST(AppBase, RunDirectoryAndSmallServices) {
  // Without the variable the run directory has to be worked out from the executable's own place.
  unsetenv("MORVANE_HOME");
  std::string dir = tAppBase::resolveRunDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  std::string exeDir = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  // The exact directory is checked only when it is writable; otherwise the test asks just for a
  // non-empty path with a trailing slash.
  if (access(exeDir.c_str(), W_OK) == 0) {
    EXPECT_EQ(dir, exeDir);
  }
  EXPECT_GE(tAppBase::GetNoOfProcessors(), 1);
  tAppBase::jqsleep(1);
  // A negative time must simply return.
  tAppBase::jqsleep(-5);
}
