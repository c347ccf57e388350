/*
 * Carries one client run from login to exit without windows: it logs in, loads the device tree,
 * prints and counts it, and words notices for the subcommands. After login, loadTree stacks
 * worker, pool, model and load check on each other, and the destructor takes them down the other
 * way round. Model messages travel over the message bus to handlers on one dispatcher thread, and
 * onUi runs work on that same thread. Subcommands enter a registry that is filled during static
 * initialisation.
 */
#include "session.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>

#include "core/eventtext.h"
#include "core/gbk.h"
#include "core/guid.h"
#include "core/oletime.h"
#include "model/platformlogin.h"
#include "model/apphost.h"

namespace morvane::cli {

namespace {

// The first IPv4 address of a host name, as dotted text; empty when it cannot be resolved.
std::string resolveIPv4(const std::string &host) {
  addrinfo hints{};
  // AF_INET limits the results to IPv4, which is what makes the cast to sockaddr_in below valid.
  // The address is copied into `text` before the list that holds it is freed.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return {};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(res);
  return text;
}

// Counts enabled cells through the whole hierarchy. A disabled cell is not counted itself, but its
// sub-cells are still visited.
void countCells(const tNatNvsDevCell &h, int &n) {
  if (h.fPlatCell.fenable) ++n;
  for (auto &c : h.fPlatCell.fSubCells) countCells(*c, n);
}

struct Counts {
  int servers = 0, devices = 0, channels = 0, hosts = 0, inputs = 0, outputs = 0, cells = 0;
};

// Adds one server and all below it to the running totals. A node group counts as a server too, so
// a group holding two platforms adds 3. Any type other than ndNatNvs is cast to a group, so only
// these two kinds may be passed.
void countServer(const tNatNvsNodebase &s, Counts &c) {
  ++c.servers;
  countCells(*s.fNatNvsDevCell, c.cells);
  if (s.fnodetype == ndNatNvs) {
    auto &n = static_cast<const tNatNvs &>(s);
    for (auto &d : n.fNatNvsDevls) {
      ++c.devices;
      c.channels += d->getportcount();
      countCells(*d->fNatNvsDevCell, c.cells);
    }
    for (auto &h : n.fdevsensors) {
      ++c.hosts;
      c.inputs += static_cast<int>(h->fInlist.size());
      c.outputs += static_cast<int>(h->fOutlist.size());
    }
  } else {
    auto &n = static_cast<const tNatNvsNode &>(s);
    // Starts at the sub-cells, so the root cell of fNatNvsDevCellM itself is left out of the
    // total.
    for (auto &sub : n.fNatNvsDevCellM->fPlatCell.fSubCells) countCells(*sub, c.cells);
    for (auto &ch : n.fNatNvsLs) countServer(*ch, c);
  }
}

void printHosts(const tNatNvsNodebase &s) {
  if (s.fnodetype == ndNatNvsnode) {
    for (auto &c : static_cast<const tNatNvsNode &>(s).fNatNvsLs) printHosts(*c);
    return;
  }
  for (auto &h : static_cast<const tNatNvs &>(s).fdevsensors) {
    // Inputs and outputs are printed as the host's GUID followed by the port padded to six digits,
    // so port 3 ends in 000003. findObject parses this same form, so the two must change together.
    const std::string hid = GUIDToString(h->fRDDevSensor.guid);
    std::printf("alarm host: %s (%s)  %s\n", h->name().c_str(), s.name().c_str(), hid.c_str());
    for (auto &in : h->fInlist)
      std::printf("  input: %s  %s%.6d\n", in->name().c_str(), hid.c_str(), in->fRDSensorIN.fport);
    for (auto &out : h->fOutlist)
      std::printf("  output: %s  %s%.6d\n", out->name().c_str(), hid.c_str(), out->fRDSensorOut.fport);
  }
}

// Returns null for a sub-code without a text here, which makes describeNotice turn to getalarmstr
// instead.
const char *ownSubcodeText(int sub) {
  switch (sub) {
    case DVM_RemoteCap: return "启动录像";
    case DVM_RemoteCapstop: return "停止录像";
    case DVM_RemoteMotion: return "移动侦测布防";
    case DVM_RemoteMotionstop: return "移动侦测撤防";
    case DVM_RemoteBlind: return "遮挡侦测布防";
    case DVM_RemoteBlindstop: return "遮挡侦测撤防";
    case DVM_RemoteLost: return "视频丢失侦测布防";
    case DVM_RemoteLoststop: return "视频丢失侦测撤防";
    case DVM_RemotesensorAlarmEnable: return "布防";
    case DVM_RemotesensorAlarmDisEnable: return "撤防";
    case DVM_RemotesensorOutEnable: return "输出闭合";
    case DVM_RemotesensorOutDisEnable: return "输出断开";
    case DVM_RemoteNodeStatus: return "平台状态";
    case DVM_RemoteNodeOnlineOff: return "掉线";
    case DVM_RemoteNodeOnline: return "上线";
    case DVM_RemoteNodeOfflineRetry: return "断线重连";
    default: return nullptr;
  }
}

}  // namespace

std::string describeNotice(tDeviceMan &man, const tRemoteCtrl &cmd) {
  std::string what;
  if (const char *t = ownSubcodeText(cmd.fsubtype)) {
    what = formatOleDateTime(nowOle()) + " " + t;
  } else {
    tJQDevRecord r{};
    r.ftime = nowOle();
    r.fctrltype = cmd.fsubtype;
    r.fdata = cmd.fdata;
    what = getalarmstr(r);
    // A text of 19 bytes or less is taken to carry no event description, so the raw sub-code is
    // added: 300 appends " 提示(300)".
    if (what.size() <= 19) what += " 提示(" + std::to_string(cmd.fsubtype) + ")";
  }
  std::string who;
  // The GUID lookup comes first and the lookup by the whole notice is the fallback. If both find
  // nothing, the GUID itself stands in for the name.
  tJqNodebase *n = man.getNvsNodeByID(cmd.fguid);
  if (!n) n = man.getNvsNode(cmd);
  if (n && n->fnodetype == ndNatNvsDev) {
    auto *d = static_cast<tNatNvsDev *>(n);
    tNatDevPort *ch = d->readportbyidx(cmd.fport);
    // Ports count from 0 but are shown from 1, so an unknown port 0 reads 通道1.
    who = d->name() + (ch ? " / " + ch->name() : " / 通道" + std::to_string(cmd.fport + 1));
  } else if (n && n->fnodetype == ndDevsensor) {
    auto *h = static_cast<tdevsensor *>(n);
    if (cmd.fdevtype == 4) {
      tSensorOut *o = h->GetSensorOut(cmd.fport);
      who = h->name() + " / " + (o ? o->name() : "输出" + std::to_string(cmd.fport + 1));
    } else {
      tSensorIN *i = h->GetSensorIN(cmd.fport);
      who = h->name() + " / " + (i ? i->name() : "输入" + std::to_string(cmd.fport + 1));
    }
  } else if (n && (n->fnodetype == ndNatNvs || n->fnodetype == ndNatNvsnode)) {
    who = static_cast<tNatNvsNodebase *>(n)->name();
  } else {
    who = GUIDToString(cmd.fguid);
  }
  return what + " " + who;
}

Session::Session(Options opt) : m_opt(std::move(opt)) {
  m_app = std::make_unique<tApp>();
  m_app->init();
}

Session::~Session() {
  // Message sending stops before anything is torn down, and the handles are unregistered before
  // the UI thread stops. The null checks matter because a session whose login failed never created
  // the worker, pool or model. Objects then go in reverse order of construction, each before the
  // one it was built from. The bus is shared by the process, so sending is resumed at the end.
  MessageBus::instance().stopSending();
  m_host.active = false;
  m_app->fhShutdownEvent.set();
  if (m_man) m_man->releaseLinks();
  if (m_pool) m_pool->Stop();
  if (m_worker) m_worker->stop();
  if (m_mainH) MessageBus::instance().unregisterTarget(m_mainH);
  if (m_stateH) MessageBus::instance().unregisterTarget(m_stateH);
  for (auto &t : m_targets) MessageBus::instance().unregisterTarget(t.first);
  m_app->fMainform = kNoHandle;
  if (m_ui) m_ui->stop();
  m_check.reset();
  m_man.reset();
  m_pool.reset();
  m_worker.reset();
  m_app.reset();
  MessageBus::instance().resumeSending();
}

int Session::login(const std::string &password) {
  const std::string ip = resolveIPv4(m_opt.host);
  if (ip.empty()) {
    std::fprintf(stderr, "cannot resolve the server address %s\n", m_opt.host.c_str());
    return kExitUnreachable;
  }
  // Starts as Failed, so a login that fails without setting an outcome ends in the default branch.
  // That branch shares exit code kExitRefused with a refusal; only the message differs.
  PreLoginOutcome outcome = PreLoginOutcome::Failed;
  const bool ok = platformLogin(
      *m_app, ip, std::to_string(m_opt.port), utf8ToGbk(password), utf8ToGbk(m_opt.user),
      [](std::string_view text) { std::fprintf(stderr, "%.*s\n", int(text.size()), text.data()); },
      &outcome);
  if (ok) return kExitOk;
  switch (outcome) {
    case PreLoginOutcome::Unreachable:
      std::fprintf(stderr, "cannot reach the server at %s:%d\n", m_opt.host.c_str(), m_opt.port);
      return kExitUnreachable;
    case PreLoginOutcome::Refused:
      std::fprintf(stderr, "login refused: check the user name and password\n");
      return kExitRefused;
    default:
      std::fprintf(stderr, "login failed: the server at %s:%d gave no valid answer\n",
                   m_opt.host.c_str(), m_opt.port);
      return kExitRefused;
  }
}

// Needs m_ui, so loadTree, enableStateWindow or addTarget must have run before. The task refers to
// locals of this frame, which stay alive because the caller blocks until the promise is set. When
// dispatch declines the task, `fn` does not run and the call returns without a sign of it.
void Session::onUi(std::function<void()> fn) {
  std::promise<void> done;
  auto fut = done.get_future();
  if (!m_ui->dispatch([&] {
        fn();
        done.set_value();
      }))
    return;
  fut.wait();
}

void Session::enableStateWindow() {
  m_stateTarget = std::make_unique<FunctionTarget>([this](uint32_t msg, uintptr_t w, intptr_t l) {
    if (onMessage) onMessage(msg, w, l);
  });
  // Whichever of enableStateWindow, addTarget and loadTree comes first creates the dispatcher; the
  // others reuse it, so all handlers share one thread.
  if (!m_ui) m_ui = std::make_shared<ThreadDispatcher>("ui");
  m_stateH = MessageBus::instance().registerTarget(m_stateTarget.get(), m_ui);
  m_app->fStateform = m_stateH;
}

MsgHandle Session::addTarget(FunctionTarget::Handler handler) {
  if (!m_ui) m_ui = std::make_shared<ThreadDispatcher>("ui");
  auto t = std::make_unique<FunctionTarget>(std::move(handler));
  const MsgHandle h = MessageBus::instance().registerTarget(t.get(), m_ui);
  // The bus was given the raw pointer. Moving the unique_ptr into the list leaves the target at
  // the same address.
  m_targets.emplace_back(h, std::move(t));
  return h;
}

int Session::loadTree() {
  tApp &app = *m_app;
  app.fclientinfo.fguid = newGUID();  // no client database here: a fresh id per run
  if (!m_ui) m_ui = std::make_shared<ThreadDispatcher>("ui");
  m_worker = std::make_unique<tIOCPworker>(app.fhShutdownEvent, app.f_nThreads);
  m_worker->start();
  m_pool = std::make_unique<TIOClientMem>(*m_worker);
  app.factive = true;
  app.fhShutdownEvent.reset();
  m_pool->Start();

  initModelHost(m_host, app, *m_pool);
  m_host.messageBox = [](std::string_view text) {
    std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
  };
  m_host.treeItemWaitMs = m_opt.waitSeconds * 1000;
  m_man = std::make_unique<tDeviceMan>(m_host);
  m_check = std::make_unique<TreeLoadCheck>(*m_man, m_tree);
  m_check->fallback = [this](uint32_t msg, uintptr_t w, intptr_t l) {
    if (onMessage) onMessage(msg, w, l);
  };
  m_mainH = MessageBus::instance().registerTarget(m_check.get(), m_ui);
  // The handle must be in place before addNvsNode starts the load, since the load check learns of
  // progress through messages.
  app.fMainform = m_mainH;

  const tNatLogin login = app.makeServerLogin();
  const auto t0 = std::chrono::steady_clock::now();
  onUi([&] { m_man->addNvsNode(login); });
  if (m_check->waitDone(std::chrono::seconds(m_opt.waitSeconds))) {
    // The variable only has to exist; its value is not read.
    if (std::getenv("MORVANE_CLI_TIMING")) {
      const double ms = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - t0).count();
      std::fprintf(stderr, "timing: tree %.2f ms\n", ms);
    }
    return kExitOk;
  }
  // Runs on the UI thread, where the load check also handles its messages. The partly loaded tree
  // stays in place.
  onUi([&] { m_check->waitTimedOut(); });
  return kExitIncomplete;
}

void Session::printTree() const {
  const_cast<Session *>(this)->onUi([this] {
    for (auto &[item, depth] : m_tree.flatten()) {
      std::string line(static_cast<size_t>(depth) * 2, ' ');
      line += item->desc.text;
      // Only childless items get a camera ID: a channel its own, and a device shown without
      // channels that of its port at index 0.
      if (item->children.empty() && item->desc.data) {
        tJqNodebase *d = item->desc.data;
        tNatDevPort *ch = nullptr;
        if (d->fnodetype == ndNatDevPort) ch = static_cast<tNatDevPort *>(d);
        if (d->fnodetype == ndNatNvsDev) ch = static_cast<tNatNvsDev *>(d)->readportbyidx(0);
        if (ch) line += "  " + ch->cameraId();
      }
      std::printf("%s\n", line.c_str());
    }
    for (auto &s : m_man->fNatNvsLs) printHosts(*s);
  });
  std::printf("%s\n", summaryLine().c_str());
  std::fflush(stdout);
}

std::string Session::summaryLine() const {
  Counts c;
  for (auto &s : m_man->fNatNvsLs) countServer(*s, c);
  char line[200];
  // The labels take 64 characters and seven ints at most 11 each, 141 in total, so 200 holds any
  // result.
  std::snprintf(line, sizeof line,
                "servers %d devices %d channels %d alarm-hosts %d inputs %d outputs %d cells %d",
                c.servers, c.devices, c.channels, c.hosts, c.inputs, c.outputs, c.cells);
  return line;
}

// ---- command registry -------------------------------------------------------------------------

namespace {
std::vector<Command> &registry() {
  // A function-local static exists from its first use, so registration works whatever order the
  // files are initialised in. The order of the commands in the list is therefore not fixed.
  static std::vector<Command> r;
  return r;
}
}  // namespace

bool registerCommand(const Command &c) {
  registry().push_back(c);
  return true;
}
const std::vector<Command> &commands() { return registry(); }

}  // namespace morvane::cli
