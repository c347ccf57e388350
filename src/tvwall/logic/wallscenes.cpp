/*
 * Keeps the two scene lists as plain rows and runs the timed scene sequence on a thread of its
 * own. The lists are filled from wire records, then changed by single updates and deletions. The
 * sequence works on a copy of the rows handed over by setRows, and both sides share that copy
 * under m_rowsMutex. start() creates a stop event and a thread; stop() fires the event, which cuts
 * short whatever wait the thread is in.
 */
#include "tvwall/logic/wallscenes.h"

#include <cstring>

#include "core/gbk.h"
#include "core/logsink.h"

namespace morvane {

// A stop event that stays set once fired, so a wait begun after fire() returns at once. It is not
// reset; start() makes a new one for each thread.
struct SequenceStop {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
  // Waits `d`; true when the stop event was set.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, d, [this] { return set; });
  }
  void fire() {
    {
      std::lock_guard lk(m);
      set = true;
    }
    cv.notify_all();
  }
};

namespace {
// Guards the use of a scene id as an index into senceIds.
bool listable(int32_t id) { return id >= 0 && id < cnWallSceneIds; }
}  // namespace

// ---- TV scenes ----------------------------------------------------------------------------

void TvSceneList::add(const wallrec::tRDScense &s) {
  // The caller must have checked the id with listable() first, as it indexes senceIds here.
  // Duplicate ids are not looked for.
  TvSceneRow r;
  r.id = s.fid;
  r.name = gbkToUtf8(fixedText(s.fname));
  senceIds[static_cast<size_t>(s.fid)] = s.fid;
  m_rows.push_back(std::move(r));
}

void TvSceneList::InitTVSences(const uint8_t *records, size_t count) {
  const size_t before = m_rows.size();
  for (size_t i = 0; i < count; ++i) {
    wallrec::tRDScense s;
    std::memcpy(&s, records + i * wallrec::szRDScense, sizeof s);
    if (!listable(s.fid)) {
      AddLogText("TV wall: scene id " + std::to_string(s.fid) + " outside 0..255, not listed");
      continue;
    }
    add(s);
  }
  // Records are appended, and the first one listed by this call becomes the default. With 3 rows
  // present and incoming ids 300, 5 and 6, id 300 is skipped and row 3 (id 5) is the default.
  if (m_rows.size() > before) {
    for (auto &r : m_rows) r.isDefault = false;
    m_rows[before].isDefault = true;
    fDefaultScense = m_rows[before].id;
  }
}

void TvSceneList::UpdateTVSence(const wallrec::tRDScense &scene) {
  if (!listable(scene.fid)) return;
  const int row = rowOf(scene.fid);
  if (row >= 0) {
    m_rows[static_cast<size_t>(row)].name = gbkToUtf8(fixedText(scene.fname));
    return;
  }
  add(scene);
}

void TvSceneList::DeleteTVSence(int32_t id) {
  if (!listable(id)) return;
  std::erase_if(m_rows, [id](const TvSceneRow &r) { return r.id == id; });
  senceIds[static_cast<size_t>(id)] = -1;
}

void TvSceneList::setDefault(int row) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  for (auto &r : m_rows) r.isDefault = false;
  m_rows[static_cast<size_t>(row)].isDefault = true;
  fDefaultScense = m_rows[static_cast<size_t>(row)].id;
}

void TvSceneList::setChecked(int row, bool on) {
  if (row >= 0 && row < static_cast<int>(m_rows.size())) m_rows[static_cast<size_t>(row)].checked = on;
}

int TvSceneList::rowOf(int32_t id) const {
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].id == id) return static_cast<int>(i);
  return -1;
}

// ---- wall scenes --------------------------------------------------------------------------

void WallSceneList::InitTVWallSences(const uint8_t *records, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    wallrec::tTVWALLScense r;
    std::memcpy(&r, records + i * wallrec::szTVWALLScense, sizeof r);
    // Record i names row i, whatever its fid; missing rows are added with the slot number as
    // caption. UpdateTVWallSence, in contrast, finds the row by fid.
    if (m_rows.size() < i + 1) m_rows.push_back({std::to_string(i), {}});
    m_rows[i].name = gbkToUtf8(fixedText(r.fname));
  }
}

void WallSceneList::UpdateTVWallSence(const wallrec::tTVWALLScense &rec) {
  if (rec.fid < 0 || rec.fid >= static_cast<int32_t>(m_rows.size())) return;
  m_rows[static_cast<size_t>(rec.fid)].name = gbkToUtf8(fixedText(rec.fname));
}

// ---- sequence -----------------------------------------------------------------------------

void SceneSequence::setRows(std::vector<std::pair<int32_t, bool>> rows, int32_t defaultId) {
  std::lock_guard lk(m_rowsMutex);
  m_rows = std::move(rows);
  m_default = defaultId;
}

void SceneSequence::start(Timing t) {
  // A former thread must be joined or detached first: assigning to a std::thread that is still
  // joinable ends the program.
  stop();
  m_stop = std::make_shared<SequenceStop>();
  m_stopWait = t.stopWait;
  // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
  // ending run() stores.
  m_running = true;
  // The thread holds its own reference to the event, which therefore outlives the reset of m_stop
  // in stop().
  m_thread = std::thread([this, t, s = m_stop] { run(t, s); });
}

void SceneSequence::stop() {
  if (!m_stop) return;
  m_stop->fire();
  if (m_thread.joinable()) {
    // bounded join: the thread only waits on the event, so it ends well within the limit
    std::thread &th = m_thread;
    // std::thread has no join with a time limit, so m_running is polled every 2 ms until the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + m_stopWait;
    while (m_running.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (m_running.load()) {
      AddLogText("TV wall: scene sequence did not stop in time, left to end on its own");
      th.detach();
    } else {
      th.join();
    }
  }
  m_stop.reset();
}

void SceneSequence::run(Timing t, std::shared_ptr<SequenceStop> stop) {
  size_t pos = 0;
  for (;;) {
    std::vector<std::pair<int32_t, bool>> rows;
    int32_t def;
    {
      // The rows are copied so that the lock is not held during the waits and recalls of the pass.
      // The default id is fixed for the whole pass too.
      std::lock_guard lk(m_rowsMutex);
      rows = m_rows;
      def = m_default;
    }
    // a pass: per checked row, the interval then the recall
    pos = 0;
    bool ended = false;
    for (;;) {
      // The wait precedes the search for the next checked row. With rows A and C checked and a 5 s
      // interval, A is recalled at 5 s, C at 10 s and the default scene at 15 s. With nothing
      // checked, the default follows after one interval.
      if (stop->wait(t.interval)) { ended = true; break; }
      while (pos < rows.size() && !rows[pos].second) ++pos;
      if (pos >= rows.size()) break;
      m_recall(rows[pos].first);
      ++pos;
      std::lock_guard lk(m_rowsMutex);  // checks changed by the operator count from now on
      // Only the rows still ahead are refreshed, and only if the number of rows is unchanged;
      // other changes count from the next pass.
      if (m_rows.size() == rows.size())
        for (size_t i = pos; i < rows.size(); ++i) rows[i] = m_rows[i];
    }
    if (ended) break;
    m_recall(def);
    if (stop->wait(t.pause)) break;
  }
  m_running = false;
}

}  // namespace morvane
