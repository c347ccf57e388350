/*
 * Keeps a time-ordered list of event records and answers log queries from it. The list is filled
 * from three sides: a generated history for past days, single records, and notices translated into
 * records. Queries find the first record by binary search and scan forward, so every insertion has
 * to preserve the order by time. Record ids come from one counter, and the list and the counter
 * change only under the log's mutex.
 */
#include "sim/eventlog.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace morvane::sim {

namespace {

constexpr double kMsPerDay = 86400000.0;

// tsyslogtype of a platform event code.
int16_t classOf(int code) {
  // Codes not named here count as alarms, so a new capture or control code needs its own entry or
  // queries for its class will miss it.
  if (code == DVM_DataCap || code == DVM_DataCapstop) return lgtyCapture;
  if (code == DVM_LG_REALSTART || code == DVM_LG_REALSTOP || code == DVM_LG_PLAYSTART ||
      code == DVM_LG_PLAYSTOP)
    return lgtyCtrl;
  return lgtyAlarm;
}

// A small deterministic generator (same seed, same sequence).
struct Lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // Drops the low 33 bits, the weaker ones in a generator of this kind, and leaves a 31-bit
    // number.
    return static_cast<uint32_t>(s >> 33);
  }
};

// Hashes the raw bytes of the guid, then mixes in day and port, so each channel or input starts
// its own sequence every day. The shift puts the day above the bits a port number uses, which
// keeps the two from cancelling out.
uint64_t seedOf(const TGUID &g, int day, int port) {
  uint64_t h = 1469598103934665603ULL;
  const auto *b = reinterpret_cast<const uint8_t *>(&g);
  for (size_t i = 0; i < sizeof g; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  return h ^ (static_cast<uint64_t>(day) << 20) ^ static_cast<uint64_t>(port);
}

// Collects the server itself, its encoders and hosts, and the same for all servers under it. Guids
// are stored as byte vectors because those have the ordering std::set needs.
void collectBelow(const SimServerNode &n, std::set<std::vector<uint8_t>> &out) {
  auto key = [](const TGUID &g) {
    const auto *b = reinterpret_cast<const uint8_t *>(&g);
    return std::vector<uint8_t>(b, b + sizeof g);
  };
  out.insert(key(n.guid));
  for (const auto &e : n.encoders) out.insert(key(e.guid));
  for (const auto &h : n.hosts) out.insert(key(h.guid));
  for (const auto &c : n.children) collectBelow(c, out);
}

const SimServerNode *findServerConst(const SimServerNode &n, const TGUID &g) {
  if (n.guid == g) return &n;
  for (const auto &c : n.children)
    if (const SimServerNode *s = findServerConst(c, g)) return s;
  return nullptr;
}

}  // namespace

tJQDevRecord eventRecord(const TGUID &guid, int16_t source, int16_t port, int16_t code,
                         double time, int16_t data) {
  tJQDevRecord r{};
  r.fguid = guid;
  r.fdevtype = source;
  r.fport = port;
  r.fctrltype = code;
  r.flogtype = classOf(code);
  r.fdata = data;
  r.ftime = time;
  return r;
}

// Covers whole days only: with days = 2 it fills the day before yesterday and yesterday, and
// nothing for today. The numbers are drawn from the generator in a fixed order, so adding or
// moving a next() call changes the later events of that object and day.
void EventLog::seedHistory(const Site &site, int days, double nowOle) {
  if (days <= 0) return;
  std::vector<tJQDevRecord> hist;
  const double today = std::floor(nowOle);
  auto at = [](double day, uint32_t ms) { return day + ms / kMsPerDay; };
  for (int d = days; d >= 1; --d) {
    const double day = today - d;
    const int dayNo = static_cast<int>(day);
    forEachServer(site.root, [&](const SimServerNode &s) {
      for (const auto &e : s.encoders) {
        for (size_t c = 0; c < e.channels.size(); ++c) {
          const auto port = static_cast<int16_t>(c);
          Lcg g{seedOf(e.guid, dayNo, port)};
          const uint32_t start = g.next() % 3600000u;  // recording starts in the first hour
          hist.push_back(eventRecord(e.guid, lgdvCam, port, DVM_DataCap, at(day, start),
                                     DevRDNormal));
          // From 01:00 up to 21:00 (3600000 + 72000000 ms). The matching stop follows 30 to just
          // under 90 seconds later, so the pair stays within its day.
          const uint32_t alarm = 3600000u + g.next() % 72000000u;
          hist.push_back(eventRecord(e.guid, lgdvCam, port, DVM_RemoteMotionAlarm, at(day, alarm)));
          hist.push_back(eventRecord(e.guid, lgdvCam, port, DVM_RemoteMotionAlarmStop,
                                     at(day, alarm + 30000 + g.next() % 60000)));
          if (c == 0) {
            const uint32_t live = 3600000u + g.next() % 72000000u;
            hist.push_back(eventRecord(e.guid, lgdvCam, port, DVM_LG_REALSTART, at(day, live)));
            hist.push_back(eventRecord(e.guid, lgdvCam, port, DVM_LG_REALSTOP,
                                       at(day, live + 600000)));
          }
        }
      }
      for (const auto &h : s.hosts) {
        for (size_t i = 0; i < h.inputs.size(); ++i) {
          const auto port = static_cast<int16_t>(i);
          Lcg g{seedOf(h.guid, dayNo, port)};
          // At the latest about 22:13, so the stop 20 seconds later also falls on the same day.
          const uint32_t alarm = g.next() % 80000000u;
          hist.push_back(eventRecord(h.guid, lgdvsensor, port, DVM_RemotesensorAlarmStart,
                                     at(day, alarm)));
          hist.push_back(eventRecord(h.guid, lgdvsensor, port, DVM_RemotesensorAlarmStop,
                                     at(day, alarm + 20000)));
        }
      }
    });
  }
  // The loops produce events object by object, so they are sorted before ids are given out; ids
  // then rise with time. Putting the block at the front keeps the list ordered as long as
  // everything already logged is later than this history.
  std::stable_sort(hist.begin(), hist.end(),
                   [](const tJQDevRecord &a, const tJQDevRecord &b) { return a.ftime < b.ftime; });
  std::lock_guard lk(m_mutex);
  for (auto &r : hist) r.fID = m_nextId++;
  m_events.insert(m_events.begin(), hist.begin(), hist.end());
}

void EventLog::add(const tJQDevRecord &r) {
  std::lock_guard lk(m_mutex);
  tJQDevRecord c = r;
  c.fID = m_nextId++;
  // live events come in time order; keep the order should a clock step back
  auto pos = std::upper_bound(m_events.begin(), m_events.end(), c.ftime,
                              [](double t, const tJQDevRecord &e) { return t < e.ftime; });
  m_events.insert(pos, c);
}

// The device type of a notice uses other numbers than the log's source: 0 is logged as a camera, 3
// as an alarm input, 1 as a server. Recording notices are also renamed to the capture codes and
// keep their data value; the rest keep their subtype as the code. Whatever is not listed is
// dropped without a trace.
void EventLog::addNotice(const tRemoteCtrl &n, double nowOle) {
  if (n.ftype != DVM_RemoteInfo) return;
  const auto port = static_cast<int16_t>(n.fport);
  const uint8_t sub = n.fsubtype;
  if (n.fdevtype == 0) {
    switch (sub) {
      case DVM_RemoteCap:
        return add(eventRecord(n.fguid, lgdvCam, port, DVM_DataCap, nowOle, n.fdata));
      case DVM_RemoteCapstop:
        return add(eventRecord(n.fguid, lgdvCam, port, DVM_DataCapstop, nowOle, n.fdata));
      case DVM_RemoteMotionAlarm:
      case DVM_RemoteBlindAlarm:
      case DVM_RemoteLostAlarm:
      case DVM_RemoteMotionAlarmStop:
      case DVM_RemoteBlindAlarmStop:
      case DVM_RemoteLostAlarmStop:
      case DVM_RemoteNodeOnlineOff:
      case DVM_RemoteNodeOnline:
      case DVM_RemoteNodeOfflineRetry:
        return add(eventRecord(n.fguid, lgdvCam, port, sub, nowOle));
      default:
        return;
    }
  }
  if (n.fdevtype == 3 &&
      (sub == DVM_RemotesensorAlarmStart || sub == DVM_RemotesensorAlarmStop))
    return add(eventRecord(n.fguid, lgdvsensor, port, sub, nowOle));
  if (n.fdevtype == 1 && sub == DVM_NvsFileReportDiskCreatefile)
    return add(eventRecord(n.fguid, lgdvServer, 0, sub, nowOle));
}

std::vector<tJQDevRecord> EventLog::query(const Site &site, const tsearchlog &q) const {
  std::vector<tJQDevRecord> out;
  size_t cap = kMaxLogAnswer;
  // A count of 5 gives 5, 50000 is cut to 20000, and zero or a negative count leaves the full
  // limit.
  if (q.flogcount > 0) cap = std::min(cap, static_cast<size_t>(q.flogcount));
  std::set<std::vector<uint8_t>> below;
  if (q.fdevtype == lgdvServer) {
    const SimServerNode *s = findServerConst(site.root, q.fguid);
    // An unknown server gives an empty answer. The set of guids is built before the log lock is
    // taken, as it needs only the site.
    if (!s) return out;
    collectBelow(*s, below);
  }
  auto key = [](const TGUID &g) {
    const auto *b = reinterpret_cast<const uint8_t *>(&g);
    return std::vector<uint8_t>(b, b + sizeof g);
  };
  std::lock_guard lk(m_mutex);
  auto it = std::lower_bound(m_events.begin(), m_events.end(), q.fbt,
                             [](const tJQDevRecord &e, double t) { return e.ftime < t; });
  // Both ends of the time range are included. The scan stops at the limit, so a query with too
  // many matches returns the earliest ones.
  for (; it != m_events.end() && it->ftime <= q.fet && out.size() < cap; ++it) {
    const tJQDevRecord &e = *it;
    if (e.flogtype != static_cast<int16_t>(q.flogtype)) continue;
    bool match = false;
    switch (q.fdevtype) {
      case lgdvServer:
        match = below.count(key(e.fguid)) > 0;
        break;
      case lgdvCam:
        match = e.fdevtype == lgdvCam && e.fguid == q.fguid && e.fport == q.fport;
        break;
      case lgdvsensor:
        match = e.fdevtype == lgdvsensor && e.fguid == q.fguid && e.fport == q.fport;
        break;
      default:
        break;
    }
    if (match) out.push_back(e);
  }
  return out;
}

size_t EventLog::size() const {
  std::lock_guard lk(m_mutex);
  return m_events.size();
}

}  // namespace morvane::sim
