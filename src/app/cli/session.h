#pragma once
// The headless client's session: the same core the desktop client runs (application object,
// pre-login, workers, connection pool, device model, load check) without windows. The UI
// thread of the desktop client is a dispatcher thread ("ui") here; the model's messages reach
// the load check and the state printer through the message bus as they would reach windows.
//
// Subcommands (tree, watch, and later live, record, search, download) are functions over a
// session that register themselves with MORVANE_CLI_COMMAND in their own file.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/messages.h"
#include "model/cells.h"
#include "model/host.h"
#include "model/loadcheck.h"
#include "model/nodes.h"
#include "net/ioclientmem.h"
#include "net/iocpworker.h"

namespace morvane::cli {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitRefused = 2;
inline constexpr int kExitUnreachable = 3;
inline constexpr int kExitIncomplete = 4;
inline constexpr int kExitMapFetch = 5;  // maps: the fetch failed

struct Options {
  std::string host;
  int port = 16688;
  std::string user;
  std::string command;
  std::vector<std::string> args;  // after the command
  int waitSeconds = 60;           // the tree wait before giving up
};

class Session {
 public:
  explicit Session(Options opt);
  ~Session();  // stops everything in order, bounded

  // Pre-login with the password; returns an exit code (kExitOk on success).
  int login(const std::string &password);
  // Starts the services and the server node, and waits for the whole tree (or the wait's
  // end). Returns kExitOk or kExitIncomplete.
  int loadTree();
  // Prints the tree as the main window shows it, then the summary line.
  void printTree() const;
  std::string summaryLine() const;

  // Runs `fn` on the session's UI thread and waits for it.
  void onUi(std::function<void()> fn);
  // Messages that are not the load check's (state changes, alarms, log lines) go here, on the
  // UI thread. Set before loadTree.
  std::function<void(uint32_t msg, uintptr_t w, intptr_t l)> onMessage;
  // Registers a state-monitor target: notices (WM_StateMain) arrive at onMessage.
  void enableStateWindow();
  // State notices (83) for the running subcommand, on the UI thread (with a state target).
  std::function<void(const tRemoteCtrl &notice)> onNotice;
  // A window of the subcommand's own (replies carry its handle in fHwnd); its handler runs on
  // the UI thread; unregistered when the session ends.
  MsgHandle addTarget(FunctionTarget::Handler handler);
  // The main tree as loaded (read it on the UI thread).
  const TreeModel &tree() const { return m_tree; }

  tApp &app() { return *m_app; }
  tDeviceMan &model() { return *m_man; }
  TIOClientMem &pool() { return *m_pool; }
  ModelHost &host() { return m_host; }
  const Options &options() const { return m_opt; }
  // The session's UI thread, for message targets of the subcommands (set once the tree loads).
  std::shared_ptr<Dispatcher> uiDispatcher() const { return m_ui; }

 private:
  Options m_opt;
  std::unique_ptr<tApp> m_app;
  std::shared_ptr<ThreadDispatcher> m_ui;
  std::unique_ptr<tIOCPworker> m_worker;
  std::unique_ptr<TIOClientMem> m_pool;
  ModelHost m_host;
  std::unique_ptr<tDeviceMan> m_man;
  TreeModel m_tree;
  std::unique_ptr<TreeLoadCheck> m_check;
  std::unique_ptr<FunctionTarget> m_stateTarget;
  MsgHandle m_mainH = kNoHandle;
  MsgHandle m_stateH = kNoHandle;
  std::vector<std::pair<MsgHandle, std::unique_ptr<FunctionTarget>>> m_targets;
};

using CommandFn = int (*)(Session &session);
struct Command {
  const char *name;
  const char *usage;
  CommandFn run;
  bool needsTree;  // the session loads the whole tree before running it
};
// Registration of a subcommand (static initialisation of its file).
bool registerCommand(const Command &c);
const std::vector<Command> &commands();

// Texts of the printer, shared by the subcommands.
std::string describeNotice(tDeviceMan &man, const tRemoteCtrl &cmd);

}  // namespace morvane::cli

#define MORVANE_CLI_COMMAND(var, ...) \
  static const bool var = ::morvane::cli::registerCommand(::morvane::cli::Command{__VA_ARGS__})
