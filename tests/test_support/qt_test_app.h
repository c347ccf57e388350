#pragma once
// One QApplication for the whole test program, made on first use (tests run on the main
// thread). It is never destroyed: tearing Qt down during static destruction is not safe.

#include <QApplication>
#include <QCoreApplication>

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

}  // namespace morvane::test
