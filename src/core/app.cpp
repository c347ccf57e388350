#include "core/app.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "core/codes.h"
#include "core/eventtext.h"
#include "core/gbk.h"
#include "core/ini.h"
#include "core/oletime.h"
#include "core/textutil.h"

namespace morvane {

tApp *gApp = nullptr;

namespace {

constexpr const char *kClientIni = "Client.ini";
constexpr const char *kLoginIni = "client.ini";
constexpr const char *kDlpSourceIni = "DLPSource.ini";
constexpr const char *kLogFile = "clientLog.txt";

// Callers append file names directly, so the slash must be there: "/opt/x" becomes "/opt/x/",
// while "/opt/x/" stays as it is.
std::string withSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// An empty HOME counts as unset. The result is used without a trailing slash, so callers start
// their suffix with one.
std::string homeDir() {
  if (const char *h = std::getenv("HOME"); h && *h) return h;
  if (passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string executableDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing; the empty result is then refused by
  // writableDir(), which sends resolveRunDir() to its fallback.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return withSlash(exe.parent_path().string());
}

bool writableDir(const std::string &dir) {
  // Creating a file in a directory needs search permission as well as write permission.
  return !dir.empty() && access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

// ---- tAppBase ---------------------------------------------------------------------------------

tAppBase::tAppBase() : frundir(resolveRunDir()), f_nThreads(GetNoOfProcessors()) {}

std::string tAppBase::resolveRunDir() {
  std::error_code ec;
  if (const char *home = std::getenv("MORVANE_HOME"); home && *home) {
    std::filesystem::create_directories(home, ec);
    return withSlash(home);
  }
  std::string dir = executableDir();
  if (writableDir(dir)) return dir;
  std::string fallback = homeDir() + "/.local/share/morvane/";
  std::filesystem::create_directories(fallback, ec);
  return fallback;
}

std::string tAppBase::runFile(std::string_view name) const {
  return resolveCaseBlind(frundir, name);
}

int tAppBase::GetNoOfProcessors() {
  // sysconf gives -1 when it cannot tell, which becomes one processor.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

void tAppBase::jqsleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- tApp: creation and configuration ---------------------------------------------------------

tApp::tApp() {
  // a new run: blocking sends work again after an earlier application object's shutdown
  MessageBus::instance().resumeSending();
  readClientIni();
  flogin = false;
  fInitOver = false;
  fLogRecord = std::make_unique<tLogRecord>(frundir + kLogFile);
  installLogSink(this);
  fnvsinfo = tNvsInfo{};
  readDlpSource();
  gApp = this;
}

tApp::~tApp() {
  shutdown();
  freeLogWriter();  // when shutdown ran before without reaching it
  // A newer application object may already have taken over gApp, and its pointer must survive this
  // destructor.
  if (gApp == this) gApp = nullptr;
}

bool tApp::init() {
  // A second init() keeps the existing table and only sets its message box again.
  if (!tAppBase::fuser) tAppBase::fuser = std::make_unique<tuser>();
  // a refused right is told in the application's own message box
  tAppBase::fuser->setMessageBox([this](std::string_view text) { showmsgbox(std::string(text)); });
  return true;
}

void tApp::readClientIni() {
  IniFile ini(frundir, kClientIni);
  // Replaces the processor count that the base constructor put into f_nThreads.
  f_nThreads = ini.readInteger("Client", "nCpuThread", 16);
  // no worker at all would leave every link dead
  if (f_nThreads < 1) f_nThreads = 16;
  fndiv = static_cast<uint8_t>(ini.readInteger("Client", "ndiv", 4));
  fPixX = selfstrtoint(ini.readString("Client", "PIX_X", ""));
  fPixY = selfstrtoint(ini.readString("Client", "PIX_Y", ""));
  fRecordPath = ini.readString("Client", "RecordPath", homeDir() + "/JQDownload/");

  fDlpX = ini.readInteger("DLPInfo", "X", 0);
  fDlpY = ini.readInteger("DLPInfo", "Y", 0);
  fDlpWidth = ini.readInteger("DLPInfo", "Width", 0);
  fDlpHeight = ini.readInteger("DLPInfo", "Height", 0);
  fHasDlp = ini.readInteger("DLPInfo", "HasDlp", 0);
  fHasMainDlp = ini.readInteger("DLPInfo", "HasMainDlp", 0);
  fMainDlpNum = ini.readInteger("DLPInfo", "MainDlpNum", 0);
  fDLP_SP = ini.readInteger("DLPInfo", "DLP_SP", 0);
}

// Because the values are joined before splitting, one value can fill several entries: "3,4", ""
// and "x" join to "3,4,,x" and give 3, 4, -1, -1. An empty list still yields one empty item, so
// entry 0 becomes -1.
void fillTvTable(std::array<int, cnTvTableSize> &table, const std::vector<std::string> &values) {
  std::string joined;
  for (size_t k = 0; k < values.size(); ++k) {
    if (k) joined += ',';
    joined += values[k];
  }
  size_t i = 0;
  size_t pos = 0;
  for (;;) {
    size_t comma = joined.find(',', pos);
    std::string_view item(joined.data() + pos,
                          (comma == std::string::npos ? joined.size() : comma) - pos);
    if (i >= table.size()) break;
    table[i++] = parseStrictInt(item).value_or(-1);
    // Must come before the step to the next item: npos + 1 wraps to 0 and would start again at the
    // first item.
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
}

void tApp::readDlpSource() {
  IniFile ini(frundir, kDlpSourceIni);
  // A missing key reads as an empty text and still takes its place in the list. Without the ini
  // file, source entries 0 to 4 and decode entries 0 to 3 are therefore -1 and the rest 0.
  auto values = [&](const char *section, int keys) {
    std::vector<std::string> v;
    for (int k = 0; k < keys; ++k)
      v.push_back(ini.readString(section, "source" + std::to_string(k), ""));
    return v;
  };
  fTvSource.fill(0);
  fTvDecode.fill(0);
  fillTvTable(fTvSource, values("DLPSource", 5));
  fillTvTable(fTvDecode, values("DLPDecode", 4));
}

bool tApp::SaveRecordPath(const std::string &path) {
  // The new path applies to this run even when writing the file fails; the result reports only the
  // write.
  fRecordPath = path;
  IniFile ini(frundir, kClientIni);
  return ini.writeString("Client", "RecordPath", path);
}

ClientLoginIni tApp::readClientLogin() const {
  IniFile ini(frundir, kLoginIni);
  ClientLoginIni v;
  // The defaults of ClientLoginIni serve as the fallback for each missing key.
  v.name = ini.readString("ClientLogin", "name", v.name);
  v.serverip = ini.readString("ClientLogin", "serverip", v.serverip);
  v.serverport = ini.readInteger("ClientLogin", "serverport", v.serverport);
  return v;
}

bool tApp::saveClientLogin(const ClientLoginIni &v) {
  IniFile ini(frundir, kLoginIni);
  bool ok = ini.writeString("ClientLogin", "name", v.name);
  // The write stands before "&& ok" so that it is still attempted after an earlier one failed.
  ok = ini.writeString("ClientLogin", "serverip", v.serverip) && ok;
  ok = ini.writeInteger("ClientLogin", "serverport", v.serverport) && ok;
  return ok;
}

namespace {
int tableAt(const std::array<int, cnTvTableSize> &t, int i) {
  return (i >= 0 && i < cnTvTableSize) ? t[static_cast<size_t>(i)] : -1;
}
// Unfilled entries hold 0 and take part in the search: in a table of 3, 4, -1, -1 and then zeros,
// looking for 0 gives 4 and looking for -1 gives 2.
int tableFind(const std::array<int, cnTvTableSize> &t, int value) {
  auto it = std::find(t.begin(), t.end(), value);
  return it == t.end() ? -1 : static_cast<int>(it - t.begin());
}
}  // namespace

int tApp::GetTvSource(int i) const {
  return tableAt(fTvSource, i);
}
int tApp::GetTvDecode(int i) const {
  return tableAt(fTvDecode, i);
}
int tApp::FindDVoutIndex(int value) const {
  return tableFind(fTvDecode, value);
}
int tApp::FindDVsource(int value) const {
  return tableFind(fTvSource, value);
}

// Meaningful only after a successful login has filled fnvsinfo and the login texts. Here fuser is
// the user name, not the user table of the base class.
tNatLogin tApp::makeServerLogin() const {
  tNatLogin l{};
  setFixedText(l.DevName, fixedText(fnvsinfo.fname));  // the first 50 bytes of the name
  l.devtype = fnvsinfo.fnodetype != ndNatNvs ? 1 : 0;
  setFixedText(l.suser, fuser);
  setFixedText(l.spass, fpass);
  setFixedText(l.sip, fserverip);
  l.port = static_cast<uint32_t>(selfstrtoint(fserverport));
  return l;
}

// ---- logging ----------------------------------------------------------------------------------

void tApp::logLine(std::string_view line) {
  // A shared lock lets several threads log at once and only holds off freeLogWriter(). Once the
  // writer is gone, lines are dropped.
  std::shared_lock lock(m_logMutex);
  if (fLogRecord) fLogRecord->addLog(line);
}

// Without show the text goes to the log file exactly as given. With show it gets a time stamp and
// "---", and goes to both the file and the main window.
void tApp::AddLogText(std::string_view text, bool show) {
  if (!show) {
    logLine(text);
    return;
  }
  if (text.empty()) return;
  std::string line = formatOleDateTime(nowOle());
  line += "---";
  line += text;
  logLine(line);
  postText(fMainform.load(), WM_APPMSG, line);
}

void tApp::AddLogText1(std::string_view text, bool show) {
  if (!show) {
    logLine(text);
    return;
  }
  // Unlike AddLogText, a shown text goes to the window alone, without a time stamp and without a
  // line in the file.
  if (!text.empty()) postText(fMainform.load(), WM_APPMSG, text);
}

void tApp::AddLog(int code, int errcode) {
  std::string line = getMsg(code);
  // Only a negative errcode means there is none; 0 is still printed.
  if (errcode >= 0) {
    line += "错误代码:";
    line += std::to_string(errcode);
  }
  logLine(line);
}

void tApp::AddDbLog(const tJQDevRecord &record) {
  std::shared_lock lock(m_logMutex);
  if (fLogRecord) fLogRecord->addsyslog(record);
}

void tApp::freeLogWriter() {
  // The sink is removed first, then the writer is taken out under the exclusive lock and destroyed
  // after its release, so the flush does not hold up threads that log meanwhile. A second call
  // finds an empty pointer and does no harm.
  installLogSink(nullptr);
  std::unique_ptr<tLogRecord> writer;
  {
    std::unique_lock lock(m_logMutex);
    writer = std::move(fLogRecord);
  }
  writer.reset();  // flushes what is queued
}

// ---- UI services ------------------------------------------------------------------------------

void tApp::showwaiting(bool show, const std::string &text, std::function<void()> ontimeout,
                       MsgHandle owner, int seconds) {
  if (m_ui) m_ui->showwaiting(show, text, std::move(ontimeout), owner, seconds);
}

int tApp::showmsgbox(const std::string &text) {
  return m_ui ? m_ui->showmsgbox(text) : idNo;
}

int tApp::Msginfo(MsgHandle owner, const std::string &text) {
  return m_ui ? m_ui->Msginfo(owner, text) : idNo;
}

void tApp::jqsleepx(int ms) {
  if (m_ui) m_ui->processMessages();
  jqsleep(ms);
  if (m_ui) m_ui->processMessages();
}

// ---- shutdown ---------------------------------------------------------------------------------

void tApp::addShutdownStep(ShutdownStep step) {
  m_steps.push_back(std::move(step));
}

void tApp::runStep(const ShutdownStep &step) {
  try {
    if (!step.text.empty()) showwaiting(true, step.text);
    // the pauses only let windows repaint: headless there is nothing to wait for
    if (step.pause.count() > 0 && m_ui) jqsleepx(static_cast<int>(step.pause.count()));
    if (!step.action) return;
    // Without a limit the action runs right here, and an exception from it is logged by the
    // handlers below.
    if (step.limit.count() <= 0) {
      step.action();
      return;
    }
    // The helper shares the action and the outcome, so an abandoned one stays valid.
    auto action = std::make_shared<std::function<void()>>(step.action);
    auto done = std::make_shared<std::promise<void>>();
    // A future taken from a promise does not wait in its destructor, as one from std::async would,
    // so this function can return while the helper is still running.
    std::future<void> finished = done->get_future();
    std::thread([action, done] {
      setCurrentThreadName("shutdown");
      try {
        (*action)();
      } catch (...) {
      }
      // Reached after a throw as well, so a failing action counts as finished and does not use up
      // the whole limit.
      done->set_value();
    }).detach();
    if (finished.wait_for(step.limit) != std::future_status::ready)
      AddLogText("shutdown step " + step.name + " abandoned after its time limit", false);
  } catch (const std::exception &e) {
    AddLogText("shutdown step " + step.name + " failed: " + e.what(), false);
  } catch (...) {
    AddLogText("shutdown step " + step.name + " failed", false);
  }
}

void tApp::shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  using namespace shutdown_order;
  using std::chrono::milliseconds;

  // No worker may wait on the UI thread from here on: it is about to join them.
  MessageBus::instance().stopSending();

  // built-in steps first, so a layer's step of the same order runs after them
  std::vector<ShutdownStep> steps;
  auto builtIn = [&](int order, std::string name, std::string text, int pauseMs,
                     std::function<void()> action) {
    ShutdownStep s;
    s.order = order;
    s.name = std::move(name);
    s.text = std::move(text);
    s.pause = milliseconds(pauseMs);
    s.action = std::move(action);
    steps.push_back(std::move(s));
  };
  // The pauses only let the windows repaint the dialog's text (UI events run before and after
  // each): 100 ms is plenty for that, and the whole close of 64 windows stays well under 2 s.
  constexpr int kRepaint = 100;
  builtIn(kStopLive - 100, "signal", "", 0, [this] { fhShutdownEvent.set(); });
  builtIn(kStopLive - 99, "settle", "", kRepaint, nullptr);
  builtIn(kStopLive, "live", "正在停止实时播放服务", kRepaint, nullptr);
  builtIn(kStopPlayback, "playback", "正在停止历史播放服务", kRepaint, nullptr);
  builtIn(kStopNetwork, "network", "正在停止网络服务", kRepaint, nullptr);
  builtIn(kStopNetwork + 15, "pool-freed", "", 0,
          [this] { AddLogText("gIOClientMem.Free", false); });
  builtIn(kFreeResources, "resources", "正在释放资源", 0, nullptr);
  builtIn(kFreeResources + 10, "nodes-freed", "", kRepaint,
          [this] { AddLogText("gNatNvsMem.Free", false); });
  builtIn(kFreeUserTable, "users", "", 0, [this] { tAppBase::fuser.reset(); });
  builtIn(kFreeLogWriter, "log", "", 0, [this] { freeLogWriter(); });
  for (ShutdownStep &s : m_steps) steps.push_back(std::move(s));
  m_steps.clear();

  std::stable_sort(steps.begin(), steps.end(), [](const ShutdownStep &a, const ShutdownStep &b) {
    return a.order < b.order;
  });
  for (const ShutdownStep &s : steps) runStep(s);

  // The final step always runs.
  factive = false;
  try {
    showwaiting(false);
  } catch (...) {
  }
}

}  // namespace morvane
