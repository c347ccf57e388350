// Showing a saved file in the file manager: the ShowItems call as a file manager on a private
// session bus receives it, and the folder fallback when nobody answers or there is no bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <optional>

#include "test_support/qt_test_app.h"
#include "widgets/fileexplorer.h"

namespace morvane {

// What a file manager exports on /org/freedesktop/FileManager1.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList uris;
  QString startupId;
  int calls = 0;
 public slots:
  // Runs when the bus delivers the call, so `calls` changes only while the test pumps events. The
  // arguments are kept for the test to compare.
  void ShowItems(const QStringList &u, const QString &id) {
    uris = u;
    startupId = id;
    ++calls;
  }
};

namespace {

using test::pumpUntil;

// Starts a separate dbus-daemon for each test and connects to it by address, so the desktop's real
// session bus and file manager take no part.
class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
      GTEST_SKIP() << "no dbus-daemon";
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    // The daemon writes its address as one line to standard output (descriptor 1). Waiting for a
    // whole line avoids reading an empty or partial address.
    ASSERT_TRUE(pumpUntil([&] { return daemon.canReadLine(); }));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
  }
  void TearDown() override {
    // Qt keeps named connections in a process-wide table, and connectToBus returns an existing one
    // for a known name. Without this the next test would get "client" still tied to a daemon that
    // has stopped. Disconnecting a name that was not opened does nothing.
    QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    // TearDown also runs after a skipped SetUp, when the daemon was never started. A running one
    // gets 3 seconds to end before it is killed.
    if (daemon.state() != QProcess::NotRunning) {
      daemon.terminate();
      if (!daemon.waitForFinished(3000)) daemon.kill();
      daemon.waitForFinished(1000);
    }
  }
  QProcess daemon;
  QString address;
};

TEST_F(PrivateBus, TheFileManagerIsAskedToShowTheFileSelected) {
  QDBusConnection fm = QDBusConnection::connectToBus(address, QStringLiteral("fm"));
  ASSERT_TRUE(fm.isConnected());
  FakeFileManager manager;
  ASSERT_TRUE(fm.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                QDBusConnection::ExportAllSlots));
  // The name is claimed after the object is registered, so a caller that can see the service also
  // finds ShowItems there.
  ASSERT_TRUE(fm.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("client"));
  ASSERT_TRUE(client.isConnected());

  std::optional<std::string> fallback;
  // The directory has non-ASCII characters, so this also checks that the UTF-8 path survives the
  // conversion to a file URI. The file itself is never created.
  const std::string file = "/tmp/抓图/0123456789abcdef0123456789abcdef000005-20240301080910.bmp";
  showInFolder(file, [&](const std::string &f) { fallback = f; }, client);
  // Both connections belong to this process, so pumping here lets the fake manager receive the
  // call and its reply travel back.
  ASSERT_TRUE(pumpUntil([&] { return manager.calls > 0; }));
  ASSERT_EQ(manager.uris.size(), 1);
  EXPECT_EQ(manager.uris[0], QUrl::fromLocalFile(QString::fromStdString(file)).toString());
  EXPECT_TRUE(manager.uris[0].startsWith(QStringLiteral("file:///tmp/")));
  EXPECT_TRUE(manager.startupId.isEmpty());
  // The answer came: the folder is not opened as well.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(fallback.has_value());
}

TEST_F(PrivateBus, WithoutAFileManagerTheFolderIsOpened) {
  QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("client"));
  ASSERT_TRUE(client.isConnected());
  std::optional<std::string> fallback;
  showInFolder("/tmp/shots/a.bmp", [&](const std::string &f) { fallback = f; }, client);
  EXPECT_FALSE(fallback.has_value());  // decided by the bus's answer, not at once
  ASSERT_TRUE(pumpUntil([&] { return fallback.has_value(); }));
  // The fallback receives the containing folder, not the file: "/tmp/shots/a.bmp" becomes
  // "/tmp/shots".
  EXPECT_EQ(*fallback, "/tmp/shots");
}

TEST(FileExplorer, WithoutABusTheFolderIsOpenedAtOnce) {
  test::qtApp();
  std::optional<std::string> fallback;
  // Naming a connection that was never opened gives a disconnected object, which stands for a
  // desktop without a bus.
  const QDBusConnection none(QStringLiteral("no such connection"));
  ASSERT_FALSE(none.isConnected());
  showInFolder("/srv/cap/b.bmp", [&](const std::string &f) { fallback = f; }, none);
  // No events are pumped after the call, so the fallback must have run inside showInFolder itself.
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(*fallback, "/srv/cap");
}

TEST(DesktopOpen, NothingIsOpenedUnderTests) {
  setenv("MORVANE_NO_DESKTOP_OPEN", "1", 1);
  // EXPECT rather than ASSERT, so the variable is removed even if the check fails and cannot
  // affect later tests.
  EXPECT_FALSE(openWithDesktop("/tmp/none.xlsx"));
  unsetenv("MORVANE_NO_DESKTOP_OPEN");
}

}  // namespace
}  // namespace morvane

#include "test_fileexplorer.moc"
