// The event log's side of a session and the server: the remote-log query (99), the events of
// live streams and playbacks, the disk-failure report and the notice burst.

#include <chrono>
#include <cstring>
#include <thread>

#include "core/oletime.h"
#include "sim/serverimpl.h"

namespace morvane::sim {

// Answers with the query's own record, its flogcount set to the number of hits, followed by the
// hits. No hits still gives a reply, with a count of 0; a query that is too short gets none.
void Session::handleRemoteLog(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  if (n < szRemoteCtrl + sizeof(tsearchlog)) {
    bump(m_srv.counters.malformed);
    m_srv.log("sim: remote-log query shorter than its 48-byte record");
    return;
  }
  tsearchlog q;
  // Copied out because the record may lie unaligned in the frame.
  std::memcpy(&q, p + szRemoteCtrl, sizeof q);
  std::vector<tJQDevRecord> found;
  {
    std::lock_guard lk(m_srv.siteMutex);
    found = m_srv.eventLog.query(m_srv.site, q);
  }
  tsearchlog head = q;
  head.flogcount = static_cast<int32_t>(found.size());
  Bytes data;
  putRecord(data, head);
  if (!found.empty())
    appendBytes(data, found.data(), found.size() * sizeof(tJQDevRecord));
  reply(rec, data);
}

// Logs the start or end of the session's stream against the first channel that has its camera
// number; if no channel has it, nothing is logged. m_stream must therefore still describe the
// stream when its end is logged.
void Session::logStream(bool started) {
  std::lock_guard lk(m_srv.siteMutex);
  for (SimEncoder *e : m_srv.site.allEncoders()) {
    for (size_t c = 0; c < e->channels.size(); ++c) {
      if (e->channels[c].cameraNumber != m_stream.camera) continue;
      const int16_t code = m_stream.live ? (started ? DVM_LG_REALSTART : DVM_LG_REALSTOP)
                                         : (started ? DVM_LG_PLAYSTART : DVM_LG_PLAYSTOP);
      m_srv.eventLog.add(eventRecord(e->guid, lgdvCam, static_cast<int16_t>(c), code, nowOle()));
      return;
    }
  }
}

// The root server stands in the notice both as the server and as the device. Only reading its GUID
// needs the lock, so the broadcast runs after it.
void SimServer::diskFail() {
  Impl &d = *m_impl;
  tRemoteCtrl r{};
  {
    std::lock_guard lk(d.siteMutex);
    r = noticeRecord(DVM_RemoteInfo, DVM_NvsFileReportDiskCreatefile, d.site.root.guid,
                     d.site.root.guid, 0);
  }
  r.fdevtype = 1;
  d.broadcastNotice(commandPayload(r));
}

void SimServer::mute(uint8_t ftype, bool on) { m_impl->muted[ftype].store(on); }

size_t SimServer::eventCount() const { return m_impl->eventLog.size(); }

// Sends up to count notices from a snapshot of the site and returns the wall-clock time of the
// first in milliseconds, or 0 if none was sent. The snapshot lets it sleep and send without
// holding siteMutex.
int64_t SimServer::burst(uint64_t count, uint64_t perSecond) {
  Impl &d = *m_impl;
  struct Cam {
    TGUID server, guid;
    int32_t port;
  };
  struct In {
    TGUID server, guid;
    int32_t port;
  };
  std::vector<Cam> cams;
  std::vector<In> ins;
  std::vector<Bytes> states;  // device-state notices, state unchanged
  {
    std::lock_guard lk(d.siteMutex);
    forEachServer(d.site.root, [&](const SimServerNode &s) {
      for (const auto &e : s.encoders) {
        for (size_t c = 0; c < e.channels.size(); ++c)
          cams.push_back({s.guid, e.guid, static_cast<int32_t>(c)});
        tRemoteCtrl r = noticeRecord(DVM_RemoteStateChanged, 0, s.guid, e.guid, 0);
        if (s.newFormat) r.fHwnd = cnNewFormatHwnd;
        // At most 64 device states are prepared, which bounds the snapshot on a large site.
        if (states.size() < 64) states.push_back(commandPayload(r, stateNoticeData(e, s.newFormat)));
      }
      for (const auto &h : s.hosts)
        for (size_t i = 0; i < h.inputs.size(); ++i)
          ins.push_back({s.guid, h.guid, static_cast<int32_t>(i)});
    });
  }
  const auto epochMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  int64_t first = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < count && d.running.load(); ++i) {
    if (perSecond > 0) {
      // Due times are reckoned from the start, not from the previous notice, so delays do not add
      // up: at 50 per second notice 3 is due after 60000 µs, and a late one is followed at once by
      // those overdue.
      const auto due = start + std::chrono::microseconds(i * 1000000 / perSecond);
      std::this_thread::sleep_until(due);
    }
    // motion alarm, its end, and input alarms and ends, over every camera and input in turn
    tRemoteCtrl r{};
    const uint64_t k = i / 3;
    if (i % 3 != 2 || ins.empty()) {
      if (cams.empty()) break;
      const Cam &c = cams[k % cams.size()];
      // Each pass over the cameras reverses the order. With 2 cameras, notices 0 and 1 start and
      // end motion on the first; from notice 6 the second pass sends the end before the start.
      const bool start = (k / cams.size()) % 2 == 0 ? i % 3 == 0 : i % 3 != 0;
      r = noticeRecord(DVM_RemoteInfo, start ? DVM_RemoteMotionAlarm : DVM_RemoteMotionAlarmStop,
                       c.server, c.guid, c.port);
      r.fdata = start ? 1 : 0;
    } else {
      const In &in = ins[k % ins.size()];
      // Inputs alternate by whole passes: with 2 inputs, notices 2 and 5 raise them and 8 and 11
      // clear them.
      const bool start = (k / ins.size()) % 2 == 0;
      r = noticeRecord(DVM_RemoteInfo, start ? DVM_RemotesensorAlarmStart : DVM_RemotesensorAlarmStop,
                       in.server, in.guid, in.port);
      r.fdevtype = 3;
      r.fdata = 1;
    }
    if (i == 0) first = epochMs();
    d.broadcastNotice(commandPayload(r));
    // Every ninth notice is followed by a device state, which comes on top of count.
    if (i % 9 == 8 && !states.empty()) d.broadcastNotice(states[(i / 9) % states.size()]);
  }
  return first;
}

}  // namespace morvane::sim
