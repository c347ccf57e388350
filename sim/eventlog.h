#pragma once
// The simulated platform's event log: what it announces or causes (camera alarms and their
// ends, devices off and on line, recording starts and stops, input alarms, live streams and
// playbacks), each with its time, object, port, source and class, over a deterministic history
// of the days before the start. The remote-log command (99) answers from it.
//
// Threads: every function takes the log's own lock; the caller may hold the site lock (the log
// never takes it), so the order is always site lock, then log lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/records.h"
#include "core/remotectrl.h"
#include "sim/site.h"

namespace morvane::sim {

inline constexpr size_t kMaxLogAnswer = 20000;

class EventLog {
 public:
  // Events of the `days` days before `nowOle` (same site, same days: same events).
  void seedHistory(const Site &site, int days, double nowOle);
  // One event now (`nowOle`).
  void add(const tJQDevRecord &r);
  // The event a notice payload announces (83), if it is one the log keeps.
  void addNotice(const tRemoteCtrl &notice, double nowOle);
  // The records matching a query in time order, at most flogcount (when non-zero) and 20,000.
  // A server query covers every device and input below the server.
  std::vector<tJQDevRecord> query(const Site &site, const tsearchlog &q) const;
  size_t size() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<tJQDevRecord> m_events;  // in time order
  int32_t m_nextId = 1;
};

// An event record.
tJQDevRecord eventRecord(const TGUID &guid, int16_t source, int16_t port, int16_t code,
                         double time, int16_t data = 0);

}  // namespace morvane::sim
