// Desktop notifications of new alarms on a private session bus: at most one per two seconds
// while the main window is not active, counting the alarms since the last one, and its "查看"
// action brings the state page to the front.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include "core/gbk.h"
#include "devstate/devstatepage.h"
#include "live/logic/devtree.h"
#include "live/logic/mainload.h"
#include "model/dispatch.h"
#include "test_support/qt_test_app.h"
#include "test_support/tree_fixture.h"

namespace morvane {

// What a notification server exports on /org/freedesktop/Notifications.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // One entry is added for each Notify call, so the list's size doubles as the count of
  // notifications received.
  QStringList bodies;
  QStringList actions;
 public slots:
  // The parameter types must match the standard Notify signature, because the bus dispatches an
  // incoming call to a slot by its name and argument types.
  uint Notify(const QString &, uint, const QString &, const QString &, const QString &body,
              const QStringList &acts, const QVariantMap &, int) {
    bodies << body;
    actions = acts;
    // This is the notification's ID, and the signal emitted later must repeat it to refer to this
    // notification.
    return 7;
  }
 signals:
  void ActionInvoked(uint id, const QString &key);
};

namespace {

using namespace logictest;

TEST(StateNotifications, OneEveryTwoSecondsAndViewShowsThePage) {
  test::qtApp();
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
    GTEST_SKIP() << "no dbus-daemon";
  QProcess daemon;
  // Staying in the foreground keeps the daemon a direct child, so terminate() reaches it; its
  // address is printed on descriptor 1, which is read below.
  daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"),
                                               QStringLiteral("--nofork"),
                                               QStringLiteral("--print-address=1")});
  ASSERT_TRUE(daemon.waitForStarted(5000));
  // Waits for a complete line, since a partial read would give a truncated address.
  ASSERT_TRUE(test::pumpUntil([&] { return daemon.canReadLine(); }));
  const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
  {
    QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("notify-srv"));
    FakeNotifications fake;
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                      QDBusConnection::ExportAllSlots |
                                          QDBusConnection::ExportAllSignals));
    // The name is claimed after the object is registered, so a client that finds the service also
    // finds its object.
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

    Model m;
    m.server->fNvsInfo.fguid = devGuid(200);
    tNatNvsDev *gate = m.addDevice("门岗", 1, 2);
    DevTree tree;
    MainLoadLogic loader{m.man, tree, [] {}};
    m.server->fLoadCamOver.store(true);
    loader.handleClientCmd(cmdNodeLogined, reinterpret_cast<intptr_t>(m.server));
    loader.handleClientCmd(cmdNvsLoaded, reinterpret_cast<intptr_t>(m.server));
    QWidget window;  // never activated: the operator looks elsewhere
    std::vector<std::string> shown;
    DevStatePage page;
    page.setNotificationBus(QDBusConnection::connectToBus(address, QStringLiteral("notify-cli")));
    PageContext ctx;
    ctx.man = &m.man;
    ctx.tree = &tree;
    ctx.window = &window;
    ctx.showPage = [&](const char *key) { shown.push_back(key); };
    page.treeLoaded(ctx);
    auto alarm = [&] {
      tRemoteCtrl r{};
      r.ftype = DVM_RemoteInfo;
      r.fsubtype = DVM_RemoteMotionAlarm;
      r.fDevguid = m.server->fNvsInfo.fguid;
      r.fguid = gate->fNatDevInfo.guid;
      // The message carries a heap copy, since the local record is gone by the time the queued
      // message is handled; deleteCommandL goes with it as the message's deleter.
      postMessage(page.handle(), WM_StateMain, DVM_RemoteInfo,
                  reinterpret_cast<intptr_t>(new tRemoteCtrl(r)), &deleteCommandL);
    };
    // The three are posted without running the event loop in between, so one notification counts
    // them all.
    for (int i = 0; i < 3; ++i) alarm();
    ASSERT_TRUE(test::pumpUntil([&] { return fake.bodies.size() == 1; }, 10000));
    EXPECT_EQ(fake.bodies[0], QStringLiteral("3 条新报警"));
    EXPECT_EQ(fake.actions, (QStringList{QStringLiteral("view"), QStringLiteral("查看")}));
    alarm();
    alarm();
    // One second is half the two-second interval, so the two new alarms must still be waiting
    // afterwards.
    test::pumpFor(1000);
    EXPECT_EQ(fake.bodies.size(), 1);  // within two seconds: held back
    ASSERT_TRUE(test::pumpUntil([&] { return fake.bodies.size() == 2; }, 5000));
    // The text says 2 and not 5, because the count starts again after each notification.
    EXPECT_EQ(fake.bodies[1], QStringLiteral("2 条新报警"));
    // 7 is the ID that Notify returned, and "view" is the key that precedes its label in the
    // action list.
    emit fake.ActionInvoked(7, QStringLiteral("view"));
    ASSERT_TRUE(test::pumpUntil([&] { return !shown.empty(); }, 5000));
    EXPECT_EQ(shown[0], "state");
  }
  // The block above has ended, so the connection objects and the page using them are gone; a named
  // connection closes only when its last reference is dropped.
  QDBusConnection::disconnectFromBus(QStringLiteral("notify-srv"));
  QDBusConnection::disconnectFromBus(QStringLiteral("notify-cli"));
  daemon.terminate();
  if (!daemon.waitForFinished(3000)) daemon.kill();
}

}  // namespace
}  // namespace morvane

#include "test_devstate_notify.moc"
