#pragma once
// The application object: one for the whole run, reachable as `gApp`. It holds the
// configuration read from "Client.ini" and "DLPSource.ini", the stop signals every background
// loop watches (`factive`, `fhShutdownEvent`), the message-bus handles of the windows that
// workers post to, the log writer, and the shutdown sequence.
//
// The core knows none of the services of the layers above it (pool, workers, device model,
// decoders, previews, database ...). Each layer keeps its service where it likes and registers
// the steps that stop and free it with addShutdownStep(); the destructor runs them in order.
// The windowing layer installs a AppUi so that the wait dialog, message boxes and message
// processing reach real windows; without one these are silent no-ops.
//
// Threads: create, destroy, shut down, showwaiting, showmsgbox and jqsleepx on the UI thread
// only. Configuration fields are written during creation and read freely afterwards. The log
// functions, jqsleep, the table look-ups and the atomic fields may be used from any thread.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/logrecord.h"
#include "core/logsink.h"
#include "core/messages.h"
#include "core/records.h"
#include "core/rights.h"
#include "core/sync.h"

namespace morvane {

inline constexpr int cnTvTableSize = 128;

// What the windowing layer provides to the application object. Every member is called on the
// UI thread.
class AppUi {
 public:
  virtual ~AppUi() = default;
  // The single wait dialog (rules in core/waittimer.h). `seconds` 0 keeps the default 60 s.
  virtual void showwaiting(bool show, const std::string &text, std::function<void()> ontimeout,
                           MsgHandle owner, int seconds) = 0;
  // Yes/No box titled with the application title; returns the button pressed.
  virtual int showmsgbox(const std::string &text) = 0;
  // Yes/No box with the information icon, owned by `owner`.
  virtual int Msginfo(MsgHandle owner, const std::string &text) = 0;
  // Runs the UI events that are pending now.
  virtual void processMessages() = 0;
};

// Button results of the message boxes.
inline constexpr int idYes = 6;
inline constexpr int idNo = 7;

// One step of the shutdown sequence.
struct ShutdownStep {
  int order = 0;     // lower runs first; equal orders run in registration order
  std::string name;  // for the log when the step fails or overruns
  std::string text;  // shown in the wait dialog before the step; empty leaves the text
  // Before the action, with UI events processed around it; skipped when no AppUi is set.
  std::chrono::milliseconds pause{0};
  std::function<void()> action;  // may be empty (a text or pause only)
  // 0: the action runs on the UI thread and must bound itself (joins with time-outs).
  // Otherwise it runs on a helper thread and is abandoned after `limit`; use that only for
  // actions that touch no window and whose objects no later step frees.
  std::chrono::milliseconds limit{0};
};

// Orders of the shutdown stages. The texts of the stages and the core's own steps are built
// in; layers put their steps at the listed offsets.
namespace shutdown_order {
inline constexpr int kStopLive = 200;       // +10 live previews
inline constexpr int kStopPlayback = 300;   // +10 playback previews
inline constexpr int kStopNetwork = 400;    // +10 pool stop, +20 workers join and free
inline constexpr int kFreeResources = 500;  // +5 alarm sound
inline constexpr int kFreeScenes = 520;
inline constexpr int kFreePlayPreview = 530;
inline constexpr int kFreeUserTable = 540;  // built in
inline constexpr int kFreeLivePreview = 550;
inline constexpr int kFreeDeviceModel = 560;
inline constexpr int kFreeDecoders = 570;
inline constexpr int kFreePool = 580;
inline constexpr int kFreeTsPacker = 590;
inline constexpr int kFreeLogWriter = 600;  // built in
inline constexpr int kFreeDatabase = 610;
}  // namespace shutdown_order

// The "ClientLogin" section the login dialog remembers.
struct ClientLoginIni {
  std::string name = "888888";
  std::string serverip = "127.0.0.1";
  int serverport = 16688;
};

class tAppBase {
 public:
  // Start-up steps 1 and 2: run directory, processors, the shutdown event.
  tAppBase();
  virtual ~tAppBase() = default;
  tAppBase(const tAppBase &) = delete;
  tAppBase &operator=(const tAppBase &) = delete;

  // Directory of the executable with a trailing '/'; MORVANE_HOME overrides it; when it is
  // not writable, ~/.local/share/morvane/ (created).
  std::string frundir;
  std::atomic<bool> factive{false};
  std::atomic<bool> fInitMediaOver{false};
  int f_nThreads = 0;
  ManualResetEvent fhShutdownEvent;
  std::atomic<MsgHandle> fMainform{kNoHandle};
  // The log writer. Log through the LogSink functions; this is freed during shutdown.
  std::unique_ptr<tLogRecord> fLogRecord;
  // The user table (tApp hides this name with the login user's text; use userTable()).
  std::unique_ptr<tuser> fuser;
  uint8_t fndiv = 4;
  int fPixX = 0, fPixY = 0;
  int fDlpX = 0, fDlpY = 0, fDlpWidth = 0, fDlpHeight = 0;
  int fHasDlp = 0, fHasMainDlp = 0, fMainDlpNum = 0, fDLP_SP = 0;
  std::string fRecordPath;

  // The path of a file of the run directory, its name found case-blind.
  std::string runFile(std::string_view name) const;

  static std::string resolveRunDir();
  static int GetNoOfProcessors();
  // Blocks the calling thread.
  static void jqsleep(int ms);
};

class tApp : public tAppBase, public LogSink {
 public:
  // Start-up steps 3 to 5: reads "Client.ini", creates the log writer on "clientLog.txt"
  // (installed as the log sink), zeroes fnvsinfo, reads "DLPSource.ini"; sets gApp. Blocking
  // sends on the program's message bus are enabled again.
  tApp();
  // Runs shutdown() if it has not run; clears gApp.
  ~tApp() override;

  // Creates the user table, whose refusals show through showmsgbox; returns true. (The client
  // database is opened by its own layer.)
  bool init();

  std::atomic<MsgHandle> fPlayform{kNoHandle};
  std::atomic<MsgHandle> fPlayBackForm{kNoHandle};
  std::atomic<MsgHandle> fStateform{kNoHandle};
  tclientinfo fclientinfo;
  std::atomic<bool> flogin{false};
  std::string fserverip, fserverport, fuser, fpass;  // of the successful login (8-bit texts)
  tNvsInfo fnvsinfo{};
  std::atomic<bool> fInitOver{false};
  std::array<int, cnTvTableSize> fTvSource{};
  std::array<int, cnTvTableSize> fTvDecode{};

  tuser &userTable() { return *tAppBase::fuser; }

  // Writes "RecordPath" to section "Client" of "Client.ini" and updates fRecordPath.
  bool SaveRecordPath(const std::string &path);
  // Section "ClientLogin" of "client.ini" (the same file, found case-blind).
  ClientLoginIni readClientLogin() const;
  bool saveClientLogin(const ClientLoginIni &v);

  // Entry i of the tables; -1 for an index outside 0..127.
  int GetTvSource(int i) const;
  int GetTvDecode(int i) const;
  // First index 0..127 whose entry holds `value`, or -1: FindDVoutIndex in the decode table,
  // FindDVsource in the source table.
  int FindDVoutIndex(int value) const;
  int FindDVsource(int value) const;

  // The client's own GUID (sender id of commands).
  TGUID getLocalGuid() const { return fclientinfo.fguid; }
  // The platform-server login record initDev adds to the device model.
  tNatLogin makeServerLogin() const;

  // LogSink. show=true posts WM_APPMSG to fMainform: wParam = byte length, lParam = a heap
  // copy of the UTF-8 text (see postBytes; the bus frees it).
  void AddLogText(std::string_view text, bool show) override;
  void AddLogText1(std::string_view text, bool show) override;
  void AddLog(int code, int errcode) override;
  void AddDbLog(const tJQDevRecord &record);

  // UI services (through the installed AppUi; without one: no-ops, message boxes answer No).
  void setUi(AppUi *ui) { m_ui = ui; }  // not owned; remove it before it dies
  void showwaiting(bool show, const std::string &text = {},
                   std::function<void()> ontimeout = nullptr, MsgHandle owner = kNoHandle,
                   int seconds = 0);
  int showmsgbox(const std::string &text);
  int Msginfo(MsgHandle owner, const std::string &text);
  // Processes pending UI events, sleeps, processes them again (UI thread, during shutdown).
  void jqsleepx(int ms);

  // Adds a step to the shutdown sequence (UI thread, before shutdown()).
  void addShutdownStep(ShutdownStep step);
  // The shutdown sequence: stops blocking sends on the message bus, signals fhShutdownEvent,
  // pauses, runs the steps in order (every failure swallowed and logged), then clears factive
  // and closes the wait dialog. Runs once; later calls return at once.
  void shutdown();
  bool isShutDown() const { return m_shutDown; }

 private:
  void readClientIni();
  void readDlpSource();
  void freeLogWriter();
  void runStep(const ShutdownStep &step);
  void logLine(std::string_view line);

  AppUi *m_ui = nullptr;
  std::vector<ShutdownStep> m_steps;
  bool m_shutDown = false;
  mutable std::shared_mutex m_logMutex;  // guards fLogRecord against its free at shutdown
};

// The application object, or nullptr before it exists and after it is gone. Set and cleared on
// the UI thread, before any worker starts and after every worker has stopped.
extern tApp *gApp;

// The joined-list rule of "DLPSource.ini": the values are joined with commas in key order, split
// at every comma, item i fills entry i (an empty or non-numeric item gives -1); items beyond the
// table are ignored, entries no item reaches stay 0.
void fillTvTable(std::array<int, cnTvTableSize> &table, const std::vector<std::string> &values);

}  // namespace morvane
