#pragma once
// Shows a saved file to the operator in the desktop's file manager, selected in its folder
// (org.freedesktop.FileManager1.ShowItems over the session D-Bus). When no file manager answers
// (no session bus, no such service, an error reply, 3 s without an answer) the folder is opened
// instead. UI thread; returns at once, the answer is awaited in the event loop.

#include <QDBusConnection>
#include <functional>
#include <string>

namespace morvane {

// Opens `file` with the desktop's default program (xdg-open, argument vector, no shell) and
// does not wait for it. Does nothing (false) under the test platform (QT_QPA_PLATFORM
// "offscreen") or when MORVANE_NO_DESKTOP_OPEN is set.
bool openWithDesktop(const std::string &file);

// What opens the folder when the file manager does not answer.
using FolderOpener = std::function<void(const std::string &folder)>;
// The default opener: the desktop's default program for the folder (xdg-open with an argument
// vector, never a shell; nothing under the offscreen test platform).
void openFolderWithDesktop(const std::string &folder);

// `fallback` null: openFolderWithDesktop.
void showInFolder(const std::string &file, FolderOpener fallback = {},
                  const QDBusConnection &bus = QDBusConnection::sessionBus());

}  // namespace morvane
