// Sanitizer exemptions for libraries we do not build with the sanitizers.
// Leaks: fontconfig's caches and the D-Bus connection thread Qt starts for the file manager live
// as long as the process. Races: Qt's own libraries are not instrumented, so the thread checker
// sees their internal lock-free reference counting and thread pool as unsynchronised; the same
// holds for GLib, whose main loop wakes a Qt thread through an eventfd the checker sees written
// on one thread and read or closed on another without the kernel's ordering in between.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

extern "C" const char *__tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so\ncalled_from_lib:libQt6Gui.so\n"
         "called_from_lib:libQt6Widgets.so\ncalled_from_lib:libQt6DBus.so\n"
         "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\nrace:libQt6DBus.so\n"
         "called_from_lib:libglib-2.0.so\nrace:libglib-2.0.so\n";
}
