/*
 * Forwards log calls to one shared sink through an atomic pointer, without locking.
 */
#include "core/logsink.h"

#include <atomic>

namespace morvane {

namespace {
std::atomic<LogSink *> g_sink{nullptr};
}

// Release pairs with the acquire loads below, so callers see writes made before installing.
void installLogSink(LogSink *sink) { g_sink.store(sink, std::memory_order_release); }

void AddLogText(std::string_view text, bool show) {
  // A single load keeps the null test and the call on the same pointer.
  if (LogSink *s = g_sink.load(std::memory_order_acquire)) s->AddLogText(text, show);
}

void AddLogText1(std::string_view text, bool show) {
  if (LogSink *s = g_sink.load(std::memory_order_acquire)) s->AddLogText1(text, show);
}

void AddLog(int code, int errcode) {
  if (LogSink *s = g_sink.load(std::memory_order_acquire)) s->AddLog(code, errcode);
}

}  // namespace morvane
