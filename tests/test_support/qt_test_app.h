#pragma once
// One QApplication for the whole test program, made on first use (tests run on the main
// thread). It is never destroyed: tearing Qt down during static destruction is not safe.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

namespace morvane::test {

inline QApplication *qtApp() {
  static int argc = 1;
  static char name[] = "test_ui";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
}

// Lets queued events and timers run for a moment.
inline void processEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents();
}

// Runs the UI thread until `pred` holds; false after `limitMs` (a bound against hangs, not a
// measurement).
template <class Pred>
bool pumpUntil(Pred pred, int limitMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs the UI thread for `ms`.
inline void pumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The named control under `root`; a missing one fails the test (and gives null).
template <class T>
T *child(const QObject *root, const char *name) {
  T *w = root ? root->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  EXPECT_NE(w, nullptr) << "no " << name;
  return w;
}
template <class T, class Owner>
T *child(const std::unique_ptr<Owner> &root, const char *name) {
  return child<T>(root.get(), name);
}

}  // namespace morvane::test
