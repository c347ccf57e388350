// The live-state page and window offscreen: reports posted through the message bus change the
// views (coalesced), sound and linked camera follow, the menus enable by row kind and send
// nothing without the right, acknowledgement reaches the history file; the camera-ID dialog's
// editing, import and saving; the dialog items open their configuration dialogs.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTreeView>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "core/gbk.h"
#include "core/messages.h"
#include "core/rights.h"
#include "devstate/devstatepage.h"
#include "devstate/tfrmcamid.h"
#include "devconfig/batchdialogs.h"
#include "devconfig/sensordialogs.h"
#include "devstate/tfrmdevstate.h"
#include "live/logic/devtree.h"
#include "live/logic/mainload.h"
#include "model/dispatch.h"
#include "store/sqlitedb.h"
#include "test_support/qt_test_app.h"
#include "test_support/tree_fixture.h"

using namespace morvane;
using namespace logictest;

namespace {

// g++ 12 takes the user table's initialiser list for uninitialised bytes at -O2
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::unique_ptr<tuser> makeUser(bool allRights) {
  // A user left without this call to setright is what the tests use as one with no rights; the
  // other kind gets a string of 256 '1' characters, one per position.
  auto u = std::make_unique<tuser>();
  if (allRights) {
    const std::string rights(256, '1');
    u->setright(rights.data(), rights.size());
  }
  return u;
}
#pragma GCC diagnostic pop

// The platform's command link: keeps the commands it is given.
class RecordingLink : public CmdLink {
 public:
  bool isActive() const override { return true; }
  bool start() override { return true; }
  bool reconnect() override { return true; }
  // Copies no more than the record's size, so a longer buffer is cut off and a shorter one leaves
  // the remaining fields zero. The caller's buffer is not needed after the return.
  bool send(const void *p, size_t n) override {
    std::lock_guard lk(m);
    tRemoteCtrl c{};
    std::memcpy(&c, p, std::min(n, sizeof c));
    sent.push_back(c);
    return true;
  }
  void release() override {}
  // Hands over the commands and leaves the list empty under one lock, so each check sees just what
  // was sent since the previous take().
  std::vector<tRemoteCtrl> take() {
    std::lock_guard lk(m);
    return std::exchange(sent, {});
  }
  // Guards `sent`, so that send() may be called from a thread other than the test's.
  std::mutex m;
  std::vector<tRemoteCtrl> sent;
};

// Builds one server with a three-channel device, a one-channel device and a sensor host with three
// inputs, then loads them into the page. The tests drive it through post() and read the results
// from the monitor, the views and the recorded callbacks.
class StatePage : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    m.server->fNvsInfo.fguid = devGuid(200);
    gate = m.addDevice("门岗", 1, 3);
    single = m.addDevice("仓库", 2, 1);
    tRDDevSensor rec{};
    rec.guid = devGuid(50);
    setFixedUtf8(rec.fname, "主机");
    m.server->fdevsensors.push_back(std::make_unique<tdevsensor>(m.server, rec));
    // The vector owns the host; the raw pointer stays valid even if the vector grows, because the
    // object itself is on the heap.
    host = m.server->fdevsensors.back().get();
    for (int i = 0; i < 3; ++i) {
      auto in = std::make_unique<tSensorIN>(host);
      setFixedUtf8(in->fRDSensorIN.fname, "防区" + std::to_string(i));
      // The port equals the position in the list, so input i is named "防区i" and is addressed by
      // port i in the reports.
      in->fRDSensorIN.fport = i;
      host->fInlist.push_back(std::move(in));
    }
    // There is one slot per input, sized before slot 2 is filled on the next line.
    host->fraycapinfos.resize(3);
    // Links input 2 to port 1 of the three-channel device. Inputs 0 and 1 stay unlinked, which
    // lets a test tell a linked alarm from an unlinked one.
    host->setraycapinfo({trayinfo{gate->fNatDevInfo.guid, 1}}, 2);
    m.server->fLoadCamOver.store(true);
    // The server is announced as logged in before it is announced as loaded, and its devices and
    // sensors are already in the model by then.
    loader.handleClientCmd(cmdNodeLogined, reinterpret_cast<intptr_t>(m.server));
    loader.handleClientCmd(cmdNvsLoaded, reinterpret_cast<intptr_t>(m.server));
    // The file lies in the temporary directory, so a test can open the same history itself and
    // nothing outlasts the run.
    page.setHistoryFile(dir.file("AlarmHistory.dat"));
    // The callbacks only record their arguments, so a test can check both how often they were
    // called and with what.
    page.setShowCamera([this](tNatDevPort *ch) { shown.push_back(ch); });
    PageContext ctx;
    ctx.man = &m.man;
    ctx.tree = &tree;
    ctx.alarmSound = [this](bool on) { sound.push_back(on); };
    // Comes last, once the tree is filled and the callbacks are in place, as the page takes its
    // data from this context.
    page.treeLoaded(ctx);
  }
  // Queues one report as if it came from the server. The callers use devtype 0 for camera reports
  // and 3 for sensor inputs, with `g` naming the device or host and `port` the channel or input on
  // it. Nothing is applied until the event loop runs, so callers pump before checking.
  void post(uint8_t devtype, uint8_t sub, const TGUID &g, int32_t port, uint8_t data = 0) {
    tRemoteCtrl r{};
    r.ftype = DVM_RemoteInfo;
    r.fsubtype = sub;
    r.fdevtype = devtype;
    r.fDevguid = m.server->fNvsInfo.fguid;
    r.fguid = g;
    r.fport = port;
    r.fdata = data;
    // A failed assertion leaves just this helper, and the calling test carries on with its failure
    // recorded.
    ASSERT_TRUE(postMessage(page.handle(), WM_StateMain, DVM_RemoteInfo,
                            reinterpret_cast<intptr_t>(new tRemoteCtrl(r)), &deleteCommandL));
  }
  // Returns the text a view shows for a node. The table is picked by comparing `v` with the camera
  // view, so `w` must already be set; any other view is read as the inputs view.
  QString cell(QTreeView *v, const tJqNodebase *node, int col) {
    auto *model = static_cast<StateTreeModel *>(v->model());
    const StateTable &t = v == w->tvCamrea ? page.monitor()->tables().cameras
                                           : page.monitor()->tables().inputs;
    return model->indexOf(t.firstRowOf(node), col).data().toString();
  }

  // Members are destroyed in reverse order: the page goes before the loader, the tree and the
  // model it refers to, and the directory goes last, after whatever used its files.
  TempDir dir;
  Model m;
  DevTree tree;
  MainLoadLogic loader{m.man, tree, [] {}};
  DevStatePage page;
  // Stays null until a test asks the page for its widget, because some checks need the page to
  // work before it has a window.
  TfrmDevState *w = nullptr;
  // These point into the model and own nothing.
  tNatNvsDev *gate = nullptr, *single = nullptr;
  tdevsensor *host = nullptr;
  // Holds the channels passed to the show-camera callback, in call order.
  std::vector<tNatDevPort *> shown;
  // Holds the on and off requests for the alarm sound, in call order.
  std::vector<bool> sound;
};

TEST_F(StatePage, ReportsReachTheViewsWhicheverPageIsShown) {
  ASSERT_TRUE(page.created());
  ASSERT_TRUE(stateWindowExists());
  // no window yet: the reports are applied all the same
  post(0, DVM_RemoteMotionAlarm, gate->fNatDevInfo.guid, 2, 1);
  // Input 2 starts and later stops while input 0 starts and never stops, which leaves one sensor
  // alarm running at the end.
  post(3, DVM_RemotesensorAlarmStart, host->fRDDevSensor.guid, 2);
  post(3, DVM_RemotesensorAlarmStart, host->fRDDevSensor.guid, 0);
  post(3, DVM_RemotesensorAlarmStop, host->fRDDevSensor.guid, 2, 0);
  // All four reports count, since the stop report gets an entry of its own in the list.
  ASSERT_TRUE(test::pumpUntil([&] { return page.monitor()->alarms().size() == 4; }));
  // The window is created only after the reports were applied, so its views must pick up state
  // that already exists.
  w = static_cast<TfrmDevState *>(page.widget(nullptr));
  w->resize(1200, 700);
  w->show();
  // The result is not checked here, because the expectation that follows reports the actual row
  // count if the wait runs out.
  test::pumpUntil([&] { return page.alarmModel()->rowCount() == 4; });
  EXPECT_EQ(page.alarmModel()->rowCount(), 4);
  EXPECT_EQ(cell(w->tvCamrea, gate->fportls[2].get(), 2), "报警");
  // Input 2 was stopped after its alarm, so its row has moved on, while input 0 still shows the
  // alarm.
  EXPECT_EQ(cell(w->tvSensior, host->fInlist[2].get(), 1), "布防关闭");
  EXPECT_EQ(cell(w->tvSensior, host->fInlist[0].get(), 1), "报警触发");
  // the linked input (2) showed its camera and played; its end does not stop the sound while
  // input 0 still alarms
  ASSERT_EQ(shown.size(), 1u);
  // Port 1 is the channel linked to input 2; the unlinked input 0 added no second call.
  EXPECT_EQ(shown[0], gate->fportls[1].get());
  // A single `true` means that the second alarm did not restart the sound and the stop did not end
  // it.
  EXPECT_EQ(sound, std::vector<bool>{true});
  // Entries are listed in arrival order, so row 1 is the start of input 2, after the motion alarm
  // in row 0.
  EXPECT_EQ(w->lvAlarmInfo->model()->index(1, 3).data().toString(), "输入报警触发");
  // a storm: one change per row and period reaches the view
  for (int i = 0; i < 2000; ++i)
    post(0, i % 2 ? DVM_RemoteMotionAlarmStop : DVM_RemoteMotionAlarm, gate->fNatDevInfo.guid,
         i % 3, 1);
  // The 4 earlier entries plus 2000 give 2004: repeated changes to a row may be merged in the
  // view, but every report keeps its entry in the alarm list.
  ASSERT_TRUE(test::pumpUntil([&] { return page.monitor()->alarms().size() == 2004; }));
  // Pushes the pending changes to the views at once, so the row count can be checked without
  // waiting for the next period.
  page.flush();
  EXPECT_EQ(page.alarmModel()->rowCount(), 2004);
}

TEST_F(StatePage, MenusEnableByRowAndCommandsNeedTheRight) {
  w = static_cast<TfrmDevState *>(page.widget(nullptr));
  w->show();
  // Makes the node's row current and then refreshes the menu by hand, since the enabled states
  // depend on the current row and no real click happens here.
  auto select = [&](QTreeView *v, const StateTable &t, const tJqNodebase *n) {
    auto *model = static_cast<StateTreeModel *>(v->model());
    v->setCurrentIndex(model->indexOf(t.firstRowOf(n)));
    w->updateMenu(v);
  };
  const StateTables &t = page.monitor()->tables();
  // On a server row the item for all cameras is enabled and the one for a single camera is not;
  // the channel row below gives the reverse.
  select(w->tvCamrea, t.cameras, m.server);
  EXPECT_TRUE(w->action(MenuItem::ncamCapAll)->isEnabled());
  EXPECT_FALSE(w->action(MenuItem::ncamCap)->isEnabled());
  EXPECT_TRUE(w->action(MenuItem::N1)->isEnabled());
  EXPECT_FALSE(w->action(MenuItem::nCamSet)->isEnabled());  // its dialog is not here yet
  select(w->tvCamrea, t.cameras, gate->fportls[0].get());
  EXPECT_FALSE(w->action(MenuItem::ncamCapAll)->isEnabled());
  EXPECT_TRUE(w->action(MenuItem::ncamCap)->isEnabled());
  // The host is the parent of the inputs, so the item for all of them applies here, but not on the
  // server row one level up.
  select(w->tvSensior, t.inputs, host);
  EXPECT_TRUE(w->action(MenuItem::nsensorAll)->isEnabled());
  EXPECT_FALSE(w->action(MenuItem::nsensor)->isEnabled());
  select(w->tvSensior, t.inputs, m.server);
  EXPECT_FALSE(w->action(MenuItem::nsensorAll)->isEnabled());
  EXPECT_EQ(w->pmCamrea->actions().size(), 16);  // 14 items and the two separators

  // without the right nothing is sent, and no confirmation is awaited
  auto none = makeUser(false);
  // The page is given a raw pointer, so the user object has to outlive its use; both users live to
  // the end of the test.
  page.setUser(none.get());
  page.runMenuItem(MenuItem::nsensorAll, t.inputs.firstRowOf(host));
  // Gives a wrongly awaited confirmation time to show up in the status text before it is checked
  // to be empty.
  test::pumpFor(600);
  EXPECT_TRUE(page.statusText().isEmpty());
  // with it the three commands wait for their confirmation; none comes here
  auto all = makeUser(true);
  page.setUser(all.get());
  page.runMenuItem(MenuItem::nsensorAll, t.inputs.firstRowOf(host));
  // Confirms input 0 alone, which leaves inputs 1 and 2 of the three outstanding.
  post(3, DVM_RemotesensorAlarmEnable, host->fRDDevSensor.guid, 0);
  ASSERT_TRUE(test::pumpUntil([&] { return page.statusText().startsWith("已确认"); }));
  // The limit of 8 seconds leaves room for the page's own waiting time to run out, after which the
  // status names inputs that did not answer.
  ASSERT_TRUE(test::pumpUntil([&] { return page.statusText().startsWith("未收到确认"); }, 8000));
  // Input 1 is one of the two left unconfirmed, so its name must be in the text.
  EXPECT_TRUE(page.statusText().contains("防区1")) << page.statusText().toStdString();
}

TEST_F(StatePage, AcknowledgedEntriesAreKeptAndTheOthersComeBack) {
  // The two alarms are of different kinds, so the text of the entry that remains shows which one
  // was acknowledged.
  post(0, DVM_RemoteMotionAlarm, gate->fNatDevInfo.guid, 0, 1);
  post(0, DVM_RemoteLostAlarm, gate->fNatDevInfo.guid, 1, 1);
  ASSERT_TRUE(test::pumpUntil([&] { return page.monitor()->alarms().size() == 2; }));
  w = static_cast<TfrmDevState *>(page.widget(nullptr));
  w->show();
  // The rows must be in the alarm view before one can be selected.
  page.flush();
  // Row 0 is the motion alarm, which was posted first.
  w->lvAlarmInfo->selectRow(0);
  w->acknowledgeSelected(QStringLiteral("已处理"));
  EXPECT_EQ(page.monitor()->unacknowledged(), 1u);
  EXPECT_EQ(page.alarmModel()->index(0, 6).data().toString(), "已处理");
  // A second store on the same file checks what was really written, independent of the page's
  // memory.
  AlarmHistoryStore s;
  ASSERT_TRUE(s.open(dir.file("AlarmHistory.dat")));
  auto back = s.unacknowledged();
  ASSERT_EQ(back.size(), 1u);
  // The video-loss alarm is the one left; the acknowledged motion alarm must not come back as
  // open.
  EXPECT_EQ(back[0].text, "视频丢失报警");
}

TEST_F(StatePage, CameraIdDialogEditsImportsAndSaves) {
  const std::string db = dir.file("ClientDb.dat");
  {
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    // The handle takes over the raw connection, and the scope ends it before the file is used by
    // its path below.
    SqliteHandle h(raw);
    ASSERT_TRUE(sqliteExec(raw, "CREATE TABLE JQRDNatDevPort ([Id] INTEGER PRIMARY KEY, [DevName] "
                                "VARCHAR (50), [fport] INTEGER, [fSipID] VARCHAR (38), "
                                "[fparentguid] VARCHAR (38))"));
  }
  // Channel 0 has an ID only in the model, and channel 1 gets one only in the database, so each
  // source can be told apart in the dialog.
  setFixedUtf8(gate->fportls[0]->fRDNatDevPort.fSipID, "SIP-0");
  ASSERT_TRUE(saveCamIds(db, {{gate->fNatDevInfo.guid, 1, "STORED-1"}}));
  TfrmCamID dlg(page.monitor()->tables().cameras, db);
  dlg.show();
  QTreeWidgetItem *ch0 = dlg.itemOf(gate->fportls[0]->cameraId());
  QTreeWidgetItem *ch1 = dlg.itemOf(gate->fportls[1]->cameraId());
  // The one-channel device is looked up through the camera ID of its only channel, and its edit is
  // saved under port 0.
  QTreeWidgetItem *dev = dlg.itemOf(single->fportls[0]->cameraId());
  ASSERT_TRUE(ch0 && ch1 && dev);
  EXPECT_EQ(ch0->text(1), "SIP-0");     // the channel's own ID
  EXPECT_EQ(ch1->text(1), "STORED-1");  // the stored one wins
  EXPECT_EQ(dlg.tvDev->header()->sectionSize(0), 560);
  EXPECT_EQ(dlg.tvDev->header()->sectionSize(1), 160);
  // a device with channels opens no editor; a camera does, at most 20 characters
  dlg.startEdit(ch0->parent());
  EXPECT_FALSE(dlg.CamID->isVisible());
  dlg.startEdit(ch0);
  ASSERT_TRUE(dlg.CamID->isVisible());
  EXPECT_EQ(dlg.CamID->maxLength(), 20);
  dlg.CamID->setText("NEW-0");
  // Moving the editor to another item must store "NEW-0" in the first one, although commitEdit()
  // was not called for it.
  dlg.startEdit(dev);  // a second double-click commits the first
  EXPECT_EQ(ch0->text(1), "NEW-0");
  dlg.CamID->setText("NEW-DEV");
  dlg.commitEdit();
  EXPECT_FALSE(dlg.CamID->isVisible());
  // Of the three lines only the first names a known camera. The second has 38 characters but
  // matches none, and the third has no comma, so two lines come back as rejected.
  const QStringList bad = dlg.importText(gate->fportls[2]->cameraId() + ",IMP-2\n" +
                                         std::string(38, 'f') + ",X\nbroken\n");
  EXPECT_EQ(bad.size(), 2);
  ASSERT_TRUE(dlg.save());
  std::map<std::string, std::string> saved;
  // The key is the device GUID followed by the port, so channel 2 of a device ends in "2" and
  // channels of one device do not collide.
  for (const CamIdRow &r : loadCamIds(db)) saved[GUIDToString(r.device) + std::to_string(r.port)] = r.id;
  EXPECT_EQ(saved[GUIDToString(gate->fNatDevInfo.guid) + "0"], "NEW-0");
  EXPECT_EQ(saved[GUIDToString(gate->fNatDevInfo.guid) + "2"], "IMP-2");
  EXPECT_EQ(saved[GUIDToString(single->fNatDevInfo.guid) + "0"], "NEW-DEV");
}

}  // namespace

namespace {

// Triggers `a`; `look` is given the modal dialog it opens, which is closed afterwards unless
// `look` closed it. The dialog's class name, empty when none opened.
QString dialogOf(QAction *a, const std::function<void(QDialog *)> &look = {}) {
  // Also serves as the marker that a dialog was already handled, so later timer ticks leave it
  // alone.
  QString cls;
  QTimer poll;
  poll.setInterval(20);
  // A modal dialog keeps trigger() from returning, but its own event loop still runs timers, and
  // so this handler can reach the dialog from inside.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!d || !cls.isEmpty()) return;
    // The name is taken while the dialog exists and includes the namespace, as in
    // "morvane::TfrmBchset".
    cls = QString::fromLatin1(d->metaObject()->className());
    if (look) look(d);
    // Without this the dialog would stay open and trigger() would never return. A dialog that
    // `look` accepted is no longer visible and keeps its result.
    if (d->isVisible()) d->reject();
  });
  // Must start before the trigger, which blocks as soon as a dialog opens. If none opens, the
  // trigger returns and the name stays empty.
  poll.start();
  a->trigger();
  return cls;
}

}  // namespace

TEST_F(StatePage, DialogItemsOpenTheirDialogsForTheSelectedRow) {
  auto link = std::make_shared<RecordingLink>();
  // The commands now end up in `link`, where each case collects its own.
  m.server->fIOClient = link;
  auto all = makeUser(true);
  page.setUser(all.get());
  host->fInEditlist.assign(3, 1);  // read before: the dialog shows the model's copy
  host->fRDDevSensor.finput = 3;   // an existing host: the dialog shows its record
  w = static_cast<TfrmDevState *>(page.widget(nullptr));
  w->resize(1000, 600);
  w->show();
  const StateTables &t = page.monitor()->tables();
  tNatDevPort *ch2 = gate->fportls[2].get();
  tSensorIN *in1 = host->fInlist[1].get(), *in2 = host->fInlist[2].get();
  struct Case {
    MenuItem item;
    QTreeView *view;
    const StateTable &table;
    const tJqNodebase *node;
    const char *dialog;   // class opened
    uint32_t sentType;    // command sent on opening (0: none)
    TGUID guid;
    int32_t port;
  };
  // The first two cases show that a channel and a one-channel device both open the camera dialog,
  // the device standing for port 0. The device with several channels opens nothing, though its
  // item is enabled. Only the camera dialog sends a command on opening.
  const Case cases[] = {
      {MenuItem::nCamSet, w->tvCamrea, t.cameras, ch2, "morvane::TfrmRemoteDEVParamOnvif",
       DVM_RemoteParamDev, gate->fNatDevInfo.guid, 2},
      {MenuItem::nCamSet, w->tvCamrea, t.cameras, single, "morvane::TfrmRemoteDEVParamOnvif",
       DVM_RemoteParamDev, single->fNatDevInfo.guid, 0},
      {MenuItem::nCamSet, w->tvCamrea, t.cameras, gate, "", 0, {}, 0},  // channels below it
      {MenuItem::nCamBtchSet, w->tvCamrea, t.cameras, ch2, "morvane::TfrmBchset", 0, {}, 0},
      {MenuItem::nSensorDevSet, w->tvSensior, t.inputs, host, "morvane::TfrmSensorAdd", 0, {}, 0},
      {MenuItem::nsensorSet, w->tvSensior, t.inputs, in1, "morvane::TfrmSensorInSet", 0, {}, 0},
      {MenuItem::nsensorBch, w->tvSensior, t.inputs, in2, "morvane::TfrmSensorBchset", 0, {}, 0},
  };
  for (const Case &c : cases) {
    // Adds the item's name to any failure in this round, as all cases share the same checks.
    SCOPED_TRACE(menuItem(c.item).name);
    auto *model = static_cast<StateTreeModel *>(c.view->model());
    const StateRow *row = c.table.firstRowOf(c.node);
    ASSERT_NE(row, nullptr);
    c.view->setCurrentIndex(model->indexOf(row));
    w->updateMenu(c.view);
    ASSERT_TRUE(w->action(c.item)->isEnabled());
    // Filled in while the dialog is open, because its fields cannot be relied on once it has
    // closed.
    QString edits[2];
    // 0xff is no port used here, so a batch dialog that was never reached fails the comparison
    // with 2.
    uint8_t batchPort = 0xff;
    const tJqNodebase *batchTpl = nullptr;
    const QString cls = dialogOf(w->action(c.item), [&](QDialog *d) {
      // Both batch dialogs are read through their common base, so one branch serves cameras and
      // sensor inputs.
      if (auto *b = qobject_cast<BatchDialog *>(d)) {
        edits[0] = b->Edit1->text();
        edits[1] = b->Edit2->text();
        batchPort = b->fport;
        batchTpl = b->fdv;
      } else if (auto *h = qobject_cast<TfrmSensorAdd *>(d)) {
        edits[0] = h->edName->text();
      }
    });
    EXPECT_EQ(cls.toStdString(), c.dialog);
    // Empties the list on every round, so a command from one case cannot count for the next.
    const auto sent = link->take();
    if (c.sentType) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].ftype, c.sentType);
      EXPECT_EQ(sent[0].fsubtype, 117u);
      // The GUIDs are compared byte by byte over the full structure.
      EXPECT_EQ(std::memcmp(&sent[0].fguid, &c.guid, sizeof c.guid), 0);
      EXPECT_EQ(sent[0].fport, c.port);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    if (c.item == MenuItem::nCamBtchSet) {
      // the template is the channel's device and the channel; the names of both rows shown
      EXPECT_EQ(batchTpl, gate);
      EXPECT_EQ(batchPort, 2);
      // The row's parent is the device and the row itself the channel, so the two edits show the
      // device name and then the channel name.
      EXPECT_EQ(edits[0].toStdString(), row->parent->text);
      EXPECT_EQ(edits[1].toStdString(), row->text);
    } else if (c.item == MenuItem::nsensorBch) {
      EXPECT_EQ(batchTpl, host);
      // The selected input is number 2 in the host's list, and its port is the same number.
      EXPECT_EQ(batchPort, 2);
      EXPECT_EQ(edits[0].toStdString(), "主机");
      EXPECT_EQ(edits[1].toStdString(), row->text);
    } else if (c.item == MenuItem::nSensorDevSet) {
      EXPECT_EQ(edits[0].toStdString(), "主机");
    }
  }
}

TEST_F(StatePage, InputRenamedInItsDialogRenamesTheRow) {
  auto link = std::make_shared<RecordingLink>();
  m.server->fIOClient = link;
  auto all = makeUser(true);
  page.setUser(all.get());
  host->fInEditlist.assign(3, 1);
  w = static_cast<TfrmDevState *>(page.widget(nullptr));
  w->show();
  tSensorIN *in1 = host->fInlist[1].get();
  auto *model = static_cast<StateTreeModel *>(w->tvSensior->model());
  w->tvSensior->setCurrentIndex(model->indexOf(page.monitor()->tables().inputs.firstRowOf(in1)));
  const QString cls = dialogOf(w->action(MenuItem::nsensorSet), [](QDialog *d) {
    auto *in = static_cast<TfrmSensorInSet *>(d);
    in->edName->setText(QStringLiteral("后门"));
    // Accepting closes the dialog, so dialogOf() finds it hidden and does not reject it.
    in->accept();
  });
  EXPECT_EQ(cls, QStringLiteral("morvane::TfrmSensorInSet"));
  // The new name must reach the row directly, as no report from the server is posted in this test.
  EXPECT_EQ(cell(w->tvSensior, in1, 0), QStringLiteral("后门"));
  bool nameSent = false;
  // Searches all the commands instead of expecting exactly one, because accepting the dialog may
  // send other settings too.
  for (const tRemoteCtrl &c : link->take())
    nameSent |= c.ftype == DVM_RemoteParamDevSensor &&
                c.fsubtype == DVM_RemoteParamDevSensorINNameSet && c.fport == 1;
  EXPECT_TRUE(nameSent);
  // cancelled: the row keeps its text
  dialogOf(w->action(MenuItem::nsensorSet), [](QDialog *d) {
    static_cast<TfrmSensorInSet *>(d)->edName->setText(QStringLiteral("侧门"));
  });
  EXPECT_EQ(cell(w->tvSensior, in1, 0), QStringLiteral("后门"));
}

TEST_F(StatePage, DialogItemWithoutTheRightShowsTheMessageAndSendsNothing) {
  auto link = std::make_shared<RecordingLink>();
  m.server->fIOClient = link;
  auto none = makeUser(false);
  std::vector<std::string> boxes;
  // Replaces the real message box with a recorder, so the refusal can be checked without a
  // blocking window.
  none->setMessageBox([&](std::string_view text) { boxes.emplace_back(text); });
  page.setUser(none.get());
  w = static_cast<TfrmDevState *>(page.widget(nullptr));
  w->show();
  const StateTables &t = page.monitor()->tables();
  // Each item is paired with a row of the kind it works on, so a refusal can only come from the
  // missing right.
  const std::pair<MenuItem, const StateRow *> items[] = {
      {MenuItem::nCamSet, t.cameras.firstRowOf(gate->fportls[0].get())},
      {MenuItem::nCamBtchSet, t.cameras.firstRowOf(single)},
      {MenuItem::nSensorDevSet, t.inputs.firstRowOf(host)},
      {MenuItem::nsensorSet, t.inputs.firstRowOf(host->fInlist[0].get())},
      {MenuItem::nsensorBch, t.inputs.firstRowOf(host->fInlist[0].get())},
  };
  for (auto [item, row] : items) {
    SCOPED_TRACE(menuItem(item).name);
    boxes.clear();
    QString cls;
    QTimer poll;
    // Closes a dialog that opens against expectation, so the test fails with its class name
    // instead of hanging.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
        cls = QString::fromLatin1(d->metaObject()->className());
        d->reject();
      }
    });
    poll.start(20);
    // Calls the page directly, past the menu's enabled state, to show that the right is checked
    // when the item runs.
    page.runMenuItem(item, row);
    // Leaves several 20 ms ticks for a dialog that would open late.
    test::pumpFor(100);
    EXPECT_TRUE(cls.isEmpty()) << cls.toStdString();
    // Exactly one message per item: the refusal is shown, and it is not repeated.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], kNoRightText);
    EXPECT_TRUE(link->take().empty());
  }
}
