/*
 * Hands files and folders to the desktop from the UI thread without waiting for the outcome.
 * showInFolder asks the file manager over D-Bus; when the bus is not connected or the reply is an
 * error, it calls the fallback with the containing folder. The default fallback ends in
 * openWithDesktop, which spawns xdg-open and leaves a detached thread to collect the ended child.
 */
#include "widgets/fileexplorer.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/logsink.h"

extern char **environ;

namespace morvane {
namespace {
constexpr int kAnswerTimeoutMs = 3000;
}

bool openWithDesktop(const std::string &file) {
  const char *qpa = std::getenv("QT_QPA_PLATFORM");
  if ((qpa && std::string_view(qpa) == "offscreen") || std::getenv("MORVANE_NO_DESKTOP_OPEN"))
    return false;
  // args owns the characters that argv points into, so it must stay alive and unchanged until
  // posix_spawnp returns.
  std::vector<std::string> args{"xdg-open", file};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Zero only means that the child was started; the true returned below says nothing about how
  // xdg-open ended.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) {
    AddLogText("cannot start xdg-open for " + file, true);
    return false;
  }
  // xdg-open hands the file on and ends; reap it without holding up the window.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

void openFolderWithDesktop(const std::string &folder) {
  openWithDesktop(folder);
}

void showInFolder(const std::string &file, FolderOpener fallback, const QDBusConnection &bus) {
  const QFileInfo info(QString::fromStdString(file));
  // The directory part only: /rec/a.mp4 gives /rec.
  const std::string folder = info.absolutePath().toStdString();
  if (!fallback) fallback = openFolderWithDesktop;
  if (!bus.isConnected()) {
    fallback(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
  QDBusConnection conn(bus);
  // The watcher outlives this call, so it belongs to the application object until the handler
  // below deletes it.
  auto *watcher = new QDBusPendingCallWatcher(conn.asyncCall(call, kAnswerTimeoutMs),
                                              QCoreApplication::instance());
  // The answer arrives after showInFolder has returned, hence the captures by value. A timeout is
  // reported as an error too, so a silent file manager also leads to the fallback.
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, watcher,
      [watcher, folder, fallback](QDBusPendingCallWatcher *) {
        if (watcher->isError()) {
          AddLogText1("file manager did not answer: " + watcher->error().message().toStdString(),
                      false);
          fallback(folder);
        }
        watcher->deleteLater();
      });
}

}  // namespace morvane
