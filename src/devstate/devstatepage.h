#pragma once
// The live-state page ("实时状态", tab tabDevState). From the frame's final loading step on it
// owns the state monitor: the four tables built from the main tree, the alarm list and the
// window handle the device model posts its state reports to (gApp.fStateform). Reports are
// applied whichever page is shown; the views (TfrmDevState, made on first use) and the status
// bar are brought up to date together a few times a second, so a storm of notices never
// stalls the UI. It also keeps the alarm history file, the desktop notifications and the
// remote controls of its menus with the wait for their confirmations.
//
// Test switches (docs/testing-hooks.md): MORVANE_STATE_DUMP=FILE, MORVANE_MONITOR_EXPECT=N.
// UI thread only.

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "devstate/logic/alarmstore.h"
#include "devstate/logic/monitor.h"
#include "devstate/statemodels.h"
#include "devstate/tfrmdevstate.h"
#include "widgets/mainpage.h"

class QTimer;

namespace morvane {

class QtMessageTarget;
class TfrmDevState;
class tuser;

class DevStatePage : public QObject, public MainPage {
  Q_OBJECT
 public:
  static const PageInfo kInfo;
  explicit DevStatePage(QObject *parent = nullptr);
  ~DevStatePage() override;

  const PageInfo &info() const override { return kInfo; }
  QWidget *widget(QWidget *tab) override;
  void setStatusBar(StatusPanels *bar) override { m_status = bar; }
  void treeLoaded(const PageContext &ctx) override;

  // The page that exists (there is at most one), or null before the final loading step.
  static DevStatePage *instance();
  bool created() const { return m_monitor != nullptr; }
  MsgHandle handle() const;
  DevStateMonitor *monitor() const { return m_monitor.get(); }
  StateTreeModel *model(const StateTable &table) const;
  AlarmListModel *alarmModel() const { return m_alarmModel; }
  TfrmDevState *window() const { return m_window; }
  // Announces the changes applied since the last call to the views (a timer calls it).
  void flush();

  // A menu item on a row: the right, then the commands, each awaiting its confirmation, or
  // the item's configuration dialog.
  void runMenuItem(MenuItem item, const StateRow *row);
  // "确认报警" on entries.
  void acknowledge(const std::vector<uint64_t> &ids, const std::string &note);

  // Seams for tests; defaults: the application's user table, WM_StartVW to the main window,
  // the alarm history file of the run directory.
  void setUser(const tuser *user) { m_user = user; }
  void setShowCamera(std::function<void(tNatDevPort *)> fn) { m_showCamera = std::move(fn); }
  void setHistoryFile(std::string file) { m_historyFile = std::move(file); }
  // The bus of the desktop notifications (default: the session bus); before treeLoaded.
  void setNotificationBus(const QDBusConnection &bus) { m_bus = bus; }
  // The text of a status panel this page writes (for tests).
  QString statusText() const { return m_statusText; }

 private slots:
  void onNotifyAction(uint id, const QString &key);
  void onNotifyShown(uint id) { m_notifyId = id; }

 private:
  void onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // The configuration dialog of a dialog item, modal over the window.
  void openDialog(MenuItem item, const StateRow &row);
  void applyReport(const tRemoteCtrl &r);
  void checkConfirmations();
  void notify();
  void writeDump() const;
  void setStatus(const QString &text);

  PageContext m_ctx;
  std::unique_ptr<DevStateMonitor> m_monitor;
  StateTreeModel *m_models[4] = {};
  AlarmListModel *m_alarmModel = nullptr;
  QtMessageTarget *m_target = nullptr;
  QTimer *m_flush = nullptr;
  QTimer *m_confirm = nullptr;
  QPointer<TfrmDevState> m_window;
  StatusPanels *m_status = nullptr;
  QString m_statusText;
  ConfirmTracker m_tracker;
  AlarmHistoryStore m_store;
  std::vector<AlarmEntry> m_toStore;
  std::string m_historyFile;
  const tuser *m_user = nullptr;
  std::function<void(tNatDevPort *)> m_showCamera;
  // hooks
  std::string m_dumpFile;
  uint64_t m_expect = 0, m_applied = 0;
  // linked cameras
  tNatDevPort *m_pendingShow = nullptr;
  const tNatDevPort *m_lastShown = nullptr;
  qint64 m_lastShowMs = 0;
  // notifications
  int m_newAlarms = 0;
  qint64 m_lastNotifyMs = 0;
  uint32_t m_notifyId = 0;
  std::optional<QDBusConnection> m_bus;
};

// The live-state window exists (the final loading step has run).
bool stateWindowExists();
// "摄像机ID编码": the camera-ID dialog over the state window's camera table; false when there
// is no state window yet.
bool openCameraIdDialog(QWidget *parent);

}  // namespace morvane
