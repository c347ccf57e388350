/*
 * Turns posted device reports into table, alarm and status bar updates, and sends control commands
 * the other way. A report passes through onMessage to applyReport, which changes the monitor's
 * tables at once but merely marks rows and queues camera, storage and notification work. flush,
 * run by a timer and after some user actions, then carries out that queued work in one go.
 * Commands from runMenuItem are registered with a tracker that later reports confirm and
 * checkConfirmations expires. treeLoaded has to run first: it builds the monitor that these steps
 * test for before doing their work.
 */
#include "devstate/devstatepage.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "core/app.h"
#include "core/gbk.h"
#include "core/rights.h"
#include "devconfig/openers.h"
#include "devstate/logic/mainrows.h"
#include "devstate/tfrmcamid.h"
#include "devstate/tfrmdevstate.h"
#include "widgets/qtmessagetarget.h"
#include "widgets/statuspanels.h"

namespace morvane {

namespace {

// Set by the constructor and cleared by the destructor; the free functions at the end reach the
// page through it.
DevStatePage *g_instance = nullptr;

constexpr int kFlushMs = 100;             // views and status bar follow the tables this often
constexpr int kConfirmSeconds = 5;        // a command's confirming report must come within this
constexpr qint64 kNotifyEveryMs = 2000;   // at most one desktop notification in this time
// Panel 4 shows command results; the panel before it, 3, shows the count of unacknowledged alarms.
constexpr int kStatusPanel = 4;
constexpr qint64 kReshowMs = 5000;        // the camera shown is not restarted within this

int64_t epochMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

const PageInfo DevStatePage::kInfo = {"tabDevState", "实时状态", "imgState", "state",
                                      std::nullopt};

DevStatePage::DevStatePage(QObject *parent) : QObject(parent) {
  g_instance = this;
  if (const char *f = std::getenv("MORVANE_STATE_DUMP")) m_dumpFile = f;
  // Text that is not a positive number leaves m_expect at 0, which applyReport tests before using
  // it as a divisor.
  if (const char *n = std::getenv("MORVANE_MONITOR_EXPECT")) {
    const long long v = std::atoll(n);
    if (v > 0) m_expect = static_cast<uint64_t>(v);
  }
  if (gApp) m_historyFile = gApp->frundir + "AlarmHistory.dat";
}

DevStatePage::~DevStatePage() {
  if (g_instance == this) g_instance = nullptr;
  // The handle is withdrawn just when it is still this page's own, so one registered since by
  // another window stays in place.
  if (gApp && m_target && gApp->fStateform.load() == m_target->handle())
    gApp->fStateform = kNoHandle;
  delete m_window;  // made without a parent when no tab was given
}

DevStatePage *DevStatePage::instance() { return g_instance; }

MsgHandle DevStatePage::handle() const { return m_target ? m_target->handle() : kNoHandle; }

// Tables are matched by address, so a copy of a table finds no model. The order of the list must
// stay the same as in treeLoaded, which fills m_models by the same index.
StateTreeModel *DevStatePage::model(const StateTable &table) const {
  if (!m_monitor) return nullptr;
  const StateTables &t = m_monitor->tables();
  const StateTable *all[] = {&t.computers, &t.cameras, &t.inputs, &t.outputs};
  for (int i = 0; i < 4; ++i)
    if (all[i] == &table) return m_models[i];
  return nullptr;
}

// Works in either order with treeLoaded: a window made first is attached there, one made later is
// attached here. m_window is a QPointer, so a window destroyed along with its tab reads as null
// and is made anew.
QWidget *DevStatePage::widget(QWidget *tab) {
  if (!m_window) {
    m_window = new TfrmDevState(*this, tab);
    if (created()) m_window->attach();
  }
  return m_window;
}

// Runs once; a second call returns because the monitor exists. Order matters here: tables are
// built before the models that refer to them, and the history is restored before the alarm
// callback is set.
void DevStatePage::treeLoaded(const PageContext &ctx) {
  if (m_monitor || !ctx.man || !ctx.tree) return;
  m_ctx = ctx;
  m_monitor = std::make_unique<DevStateMonitor>(*ctx.man);
  m_monitor->setAlarmSound(!gApp || gApp->fclientinfo.falarmsound != 0);
  m_monitor->build(mainTreeRows(*ctx.tree));
  const StateTables &t = m_monitor->tables();
  const StateTable *all[] = {&t.computers, &t.cameras, &t.inputs, &t.outputs};
  for (int i = 0; i < 4; ++i) m_models[i] = new StateTreeModel(*all[i], this);
  m_alarmModel = new AlarmListModel(m_monitor->alarms(), this);
  if (!m_historyFile.empty() && m_store.open(m_historyFile)) {
    m_monitor->restore(m_store.unacknowledged());
    // New ids continue after the highest stored one: with 41 in the file the next alarm gets 42,
    // so no id is used twice.
    m_monitor->setNextId(m_store.maxId() + 1);
  }
  // Set after the restore, so nothing restored is queued for the file again or counted as new for
  // the notification.
  m_monitor->onAlarmAdded = [this](const AlarmEntry &e) {
    if (m_store.isOpen()) m_toStore.push_back(e);
    ++m_newAlarms;
  };
  m_target = new QtMessageTarget(
      this, [this](uint32_t m, uintptr_t w, intptr_t l) { onMessage(m, w, l); });
  // Published once the monitor and models are in place, so the first report already finds them.
  if (gApp) gApp->fStateform = m_target->handle();
  m_flush = new QTimer(this);
  connect(m_flush, &QTimer::timeout, this, &DevStatePage::flush);
  m_flush->start(kFlushMs);
  m_confirm = new QTimer(this);
  connect(m_confirm, &QTimer::timeout, this, &DevStatePage::checkConfirmations);
  // With a check every 500 ms, a command whose 5 s have run out is reported up to about half a
  // second late.
  m_confirm->start(500);
  if (!m_dumpFile.empty())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { writeDump(); });
  // A bus given through setNotificationBus before this point is kept.
  if (!m_bus) m_bus = QDBusConnection::sessionBus();
  if (m_bus->isConnected())
    m_bus->connect(QStringLiteral("org.freedesktop.Notifications"),
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"),
                this, SLOT(onNotifyAction(uint, QString)));
  if (m_window) m_window->attach();
  m_alarmModel->flush();
}

void DevStatePage::onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // the bus frees the copy after this returns, also for reports that are dropped
  if (msg == WM_StateMain && wParam == DVM_RemoteInfo && lParam)
    applyReport(*reinterpret_cast<const tRemoteCtrl *>(lParam));
}

void DevStatePage::applyReport(const tRemoteCtrl &r) {
  if (!m_monitor) return;
  ReportEffect fx = m_monitor->apply(r);
  // Confirmations are looked for before the applied test, so a report that changes no table can
  // still confirm a command.
  for (const PlannedCommand &c : m_tracker.confirm(r))
    setStatus(QStringLiteral("已确认: ") + QString::fromStdString(c.object));
  if (!fx.applied) return;
  for (auto &[table, row] : fx.changed)
    if (StateTreeModel *m = model(*table)) m->markChanged(row);
  if (fx.sound != SoundAction::None && m_ctx.alarmSound)
    m_ctx.alarmSound(fx.sound == SoundAction::Play);
  // the live page restarts window 0 for each request: a storm of linked alarms asks once per
  // period, and the camera already shown is not restarted
  if (fx.showChannel) m_pendingShow = fx.showChannel;
  ++m_applied;
  // With m_expect at 100 a line is printed after reports 100, 200 and so on.
  if (m_expect && m_applied % m_expect == 0) {
    std::fprintf(stderr, "monitor: %llu reports applied at %lld\n",
                 static_cast<unsigned long long>(m_applied), static_cast<long long>(epochMs()));
    std::fflush(stderr);
  }
}

void DevStatePage::flush() {
  if (!m_monitor) return;
  // Taking the pointer out clears it, so a request is handled once. When several alarms ask within
  // one period, the last one wins.
  if (tNatDevPort *ch = std::exchange(m_pendingShow, nullptr)) {
    const qint64 now = epochMs();
    // A different camera passes at once. The same one is dropped, not postponed, until 5000 ms
    // after it was last shown: a request at 3000 ms is lost, one at 5000 ms goes through. Dropped
    // requests leave m_lastShowMs alone and so do not prolong the wait.
    if (ch != m_lastShown || now - m_lastShowMs >= kReshowMs) {
      m_lastShown = ch;
      m_lastShowMs = now;
      if (m_showCamera)
        m_showCamera(ch);
      else if (gApp)
        postMessage(gApp->fMainform.load(), WM_StartVW, reinterpret_cast<uintptr_t>(ch), 0);
    }
  }
  for (StateTreeModel *m : m_models) m->flush();
  m_alarmModel->flush();
  // Alarms of one period are written as a single batch.
  if (!m_toStore.empty()) {
    m_store.add(m_toStore);
    m_toStore.clear();
  }
  if (m_status) {
    const size_t n = m_monitor->unacknowledged();
    m_status->setText(kStatusPanel - 1,
                      n ? QStringLiteral("未确认报警: %1").arg(n) : QString());
  }
  notify();
}

void DevStatePage::setStatus(const QString &text) {
  m_statusText = text;
  if (m_status) m_status->setText(kStatusPanel, text);
}

void DevStatePage::runMenuItem(MenuItem item, const StateRow *row) {
  if (!m_monitor || !menuItemEnabled(item, row)) return;
  const MenuItemInfo &info = menuItem(item);
  const tuser *user = m_user ? m_user : (gApp ? &gApp->userTable() : nullptr);
  if (user && !user->checklocalright(info.group, info.right)) return;
  // Subcode 0 marks an item that opens a dialog instead of sending commands.
  if (info.subcode == 0) {
    openDialog(item, *row);
    return;
  }
  // Taken once before the loop, so the commands of one menu action share the same deadline.
  const auto deadline = ConfirmTracker::Clock::now() + std::chrono::seconds(kConfirmSeconds);
  for (PlannedCommand &c : planMenuCommands(item, row)) {
    // Registered before sending, so that even a very quick report finds the command already
    // awaited.
    m_tracker.expect(c.cmd, c.object, deadline);
    c.via->sendcmdX(c.cmd);
  }
}

void DevStatePage::openDialog(MenuItem item, const StateRow &row) {
  QWidget *parent = m_window ? static_cast<QWidget *>(m_window) : m_ctx.window;
  tApp *app = gApp;
  const QString text = QString::fromStdString(row.text);
  const QString parentText = row.parent ? QString::fromStdString(row.parent->text) : QString();
  tJqNodebase *node = row.node;
  switch (item) {
    case MenuItem::nCamSet:
      // as from the main tree: one camera, so a row with channels below it opens nothing
      if (!row.hasChildren()) openRemoteParams(app, parent, node);
      break;
    case MenuItem::nCamBtchSet:
      // A device row opens the dialog at port 0; a channel row passes its device and its own port.
      if (node->fnodetype == ndNatNvsDev)
        openBchset(app, parent, node, 0, parentText, text);
      else if (node->fnodetype == ndNatDevPort)
        openBchset(app, parent, static_cast<tNatDevPort *>(node)->device(),
                   static_cast<tNatDevPort *>(node)->port(), parentText, text);
      break;
    case MenuItem::nSensorDevSet:
      openSensorAdd(parent, static_cast<tdevsensor *>(node));
      break;
    case MenuItem::nsensorSet: {
      auto *in = static_cast<tSensorIN *>(node);
      auto *host = static_cast<tdevsensor *>(in->fowner);
      // Just the low byte of fport is passed as the port: 0x0103 gives 3.
      const std::string name = openSensorInSet(app, parent, host, in->fRDSensorIN.fport & 0xff);
      if (name.empty() || !m_monitor) break;
      // the dialog may have run a while: find the input's rows again rather than trust `row`
      StateTable &inputs = m_monitor->tables().inputs;
      // The input may stand in several rows, and each gets the new name.
      for (StateRow *r : inputs.rowsOf(in)) {
        r->text = name;
        if (StateTreeModel *mdl = model(inputs)) mdl->markChanged(r);
      }
      flush();
      break;
    }
    case MenuItem::nsensorBch: {
      auto *in = static_cast<tSensorIN *>(node);
      openBchset(app, parent, in->fowner, in->fRDSensorIN.fport & 0xff, parentText, text);
      break;
    }
    default:
      break;
  }
}

// Names the first lost command and, when there are more, the total including that one: three lost
// give the first name followed by 等 3 项.
void DevStatePage::checkConfirmations() {
  const auto lost = m_tracker.expired(ConfirmTracker::Clock::now());
  if (!lost.empty())
    setStatus(QStringLiteral("未收到确认: ") + QString::fromStdString(lost.front().object) +
              (lost.size() > 1 ? QStringLiteral(" 等 %1 项").arg(lost.size()) : QString()));
}

// The changed entries are copied from the monitor after it has acknowledged them. An alarm raised
// moments ago may still wait in m_toStore, so the queue is written first; otherwise its
// acknowledgement would reach the store before the entry itself.
void DevStatePage::acknowledge(const std::vector<uint64_t> &ids, const std::string &note) {
  if (!m_monitor) return;
  const std::string user = gApp ? gbkToUtf8(gApp->fuser) : std::string();
  const std::vector<uint64_t> done = m_monitor->acknowledge(ids, user, note);
  std::vector<AlarmEntry> changed;
  for (const AlarmEntry &e : m_monitor->alarms())
    if (std::find(done.begin(), done.end(), e.id) != done.end()) changed.push_back(e);
  m_store.add(m_toStore);  // entries not written yet come first
  m_toStore.clear();
  m_store.acknowledge(changed);
  m_alarmModel->markAcknowledged();
  flush();
}

// While the main window is active the count is dropped, as the user is already looking at the
// client. When the interval has not passed or the bus is down, the count is kept: 3 alarms held
// back and 2 more later give one notification of 5.
void DevStatePage::notify() {
  if (m_newAlarms == 0) return;
  const qint64 now = epochMs();
  const bool active = m_ctx.window && m_ctx.window->isActiveWindow();
  if (active) {
    m_newAlarms = 0;
    return;
  }
  if (now - m_lastNotifyMs < kNotifyEveryMs) return;
  if (!m_bus || !m_bus->isConnected()) return;
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The arguments follow the order of the Notify call. m_notifyId starts at 0, which asks for a
  // new notification, and the final -1 leaves the display time to the notification server.
  m << QStringLiteral("中心客户端") << m_notifyId << QString() << QStringLiteral("中心客户端")
    << QStringLiteral("%1 条新报警").arg(m_newAlarms)
    << QStringList{QStringLiteral("view"), QStringLiteral("查看")} << QVariantMap() << -1;
  // the answer carries the id that later notifications replace
  m_bus->callWithCallback(m, this, SLOT(onNotifyShown(uint)));
  m_lastNotifyMs = now;
  m_newAlarms = 0;
}

void DevStatePage::onNotifyAction(uint id, const QString &key) {
  // The signal can concern another program's notification, so the id is compared before acting.
  if (id != m_notifyId || key != QLatin1String("view")) return;
  if (m_ctx.showPage) m_ctx.showPage(kInfo.icon);
  if (m_ctx.window) {
    m_ctx.window->showNormal();
    m_ctx.window->raise();
    m_ctx.window->activateWindow();
  }
}

void DevStatePage::writeDump() const {
  if (!m_monitor || m_dumpFile.empty()) return;
  // Truncation replaces an earlier dump, and binary mode keeps the line ends as written.
  std::ofstream out(m_dumpFile, std::ios::binary | std::ios::trunc);
  for (const std::string &l : m_monitor->dumpLines()) out << l << '\n';
}

bool stateWindowExists() {
  return DevStatePage::instance() && DevStatePage::instance()->created();
}

// Blocks until the dialog closes and then returns true, whatever the user did in it. The event
// loop keeps running meanwhile, so reports go on changing the camera table the dialog was given.
bool openCameraIdDialog(QWidget *parent) {
  DevStatePage *p = DevStatePage::instance();
  if (!p || !p->created()) return false;
  TfrmCamID dlg(p->monitor()->tables().cameras,
                gApp ? gApp->frundir + "ClientDb.dat" : std::string(), parent);
  dlg.exec();
  return true;
}

}  // namespace morvane
