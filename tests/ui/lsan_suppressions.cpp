// Fontconfig keeps its caches for the life of the process (Qt never finalises it), which the
// leak checker of the sanitizer builds would report at exit. Only that library is exempted.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
