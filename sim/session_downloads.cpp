// A session's download streams: the scale the server enforces and the injected stalls.

#include <cstdlib>

#include "sim/serverimpl.h"

namespace morvane::sim {

// A forced speed applies to downloads only, and only above 0; otherwise the stream's own speed
// holds.
double Session::streamSpeed() const {
  if (m_stream.download) {
    const int forced = m_srv.downloadFaults.speed.load();
    if (forced > 0) return forced;
  }
  return m_stream.speed;
}

// Once a stall begins, its end is kept in the stream, and stallFor is not asked again until that
// time has passed. The steady clock keeps a change of the system time from stretching or ending
// it.
bool Session::downloadStalled() {
  const auto now = std::chrono::steady_clock::now();
  if (now < m_stream.stallUntil) return true;
  const auto wait = m_srv.downloadFaults.stallFor(m_stream.camera, m_stream.videoSent);
  if (wait.count() <= 0) return false;
  m_srv.log("sim: download of camera " + std::to_string(m_stream.camera) + " stalls for " +
            std::to_string(wait.count() / 1000) + " s");
  m_stream.stallUntil = now + wait;
  return true;
}

}  // namespace morvane::sim

namespace morvane::sim {

namespace {
// The whole word must be a number: "12x" fails on the character left over. out is written only on
// success.
bool wordToInt(const std::string &s, long long lo, long long hi, long long &out) {
  if (s.empty()) return false;
  char *end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (!end || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}
}  // namespace

// Reads w[0] unchecked, so the caller must pass at least one word. Any first word other than the
// two tested here ends in the drop of downloads.
std::string SimServer::downloadControl(const std::vector<std::string> &w) {
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  const std::string usage = "error: usage, see help\n";
  Impl &d = *m_impl;
  long long a = 0, b = 0;
  if (w[0] == "download-speed") {
    if (arg(1) == "max") {
      d.downloadFaults.speed = -1;
    } else if (arg(1) == "client") {
      d.downloadFaults.speed = 0;
    } else if (wordToInt(arg(1), 1, 64, a)) {
      d.downloadFaults.speed = static_cast<int>(a);
    } else {
      return usage;
    }
    return "ok\n";
  }
  if (w[0] == "stall") {
    if (arg(1) != "downloads" || !wordToInt(arg(2), 0, 3600, a)) return usage;
    // "stall downloads 30 after 1000000" arms 30 seconds with a threshold of 1000000; without
    // "after" the threshold stays 0.
    if (!arg(3).empty() && (arg(3) != "after" || !wordToInt(arg(4), 0, 1LL << 40, b))) return usage;
    d.downloadFaults.armStall(static_cast<int>(a), static_cast<uint64_t>(b));
    return "ok\n";
  }
  // drop downloads
  int n = 0;
  d.forEachSession([&n](const std::shared_ptr<Session> &s) {
    if (s->downloading()) {
      // close only posts to the session's strand, so n counts the sessions told to close, which
      // may not have closed yet.
      s->close();
      ++n;
    }
  });
  return "ok " + std::to_string(n) + "\n";
}

}  // namespace morvane::sim
