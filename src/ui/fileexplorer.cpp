/*
 * Asks the desktop's file manager over D-Bus to show a file selected in its folder, and opens just
 * the folder when that fails. The call is asynchronous, so the UI thread does not wait; the
 * fallback runs at once without a bus, or later from the watcher on an error or after 3000 ms
 * without an answer.
 */
#include "ui/fileexplorer.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>

#include "core/logsink.h"
#include "ui/logic/devexport.h"

namespace morvane {
namespace {
constexpr int kAnswerTimeoutMs = 3000;
}

void openFolderWithDesktop(const std::string &folder) {
  openWithDesktop(folder);
}

void showInFolder(const std::string &file, FolderOpener fallback, const QDBusConnection &bus) {
  const QFileInfo info(QString::fromStdString(file));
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
  // The watcher belongs to the application, not to a window, so the answer is still handled after
  // the asking window has closed. The lambda holds copies of folder and fallback because this
  // function has returned by then.
  auto *watcher =
      new QDBusPendingCallWatcher(conn.asyncCall(call, kAnswerTimeoutMs),
                                  QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, folder, fallback](QDBusPendingCallWatcher *) {
                     if (watcher->isError()) {
                       AddLogText1("file manager did not answer: " +
                                       watcher->error().message().toStdString(),
                                   false);
                       fallback(folder);
                     }
                     watcher->deleteLater();
                   });
}

}  // namespace morvane
