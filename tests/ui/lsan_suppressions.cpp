// Libraries that keep allocations for the life of the process (fontconfig's caches, the D-Bus
// connection thread Qt starts for the file manager), which the leak checker of the sanitizer
// builds would report at exit. Only those libraries are exempted.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
