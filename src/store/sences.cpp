/*
 * Keeps the preview scenes in memory in step with their database tables, and tours through them on
 * a timer. Changes go to the database first, in one transaction, and reach the list only after the
 * commit. The tour has its own thread for waiting, but each step is sent through the message bus
 * to the dispatcher's thread, where it works on the grid. The scene list and the tour position
 * have no lock, so calls that use them belong on that same thread.
 */
#include "store/sences.h"

#include <algorithm>

#include "core/gbk.h"
#include "core/logsink.h"

namespace morvane {

// ---- TourTimer --------------------------------------------------------------------------------

namespace {
// Private to the timer's own target, so any id does.
constexpr uint32_t kTourStepMsg = 0x7F00;
}  // namespace

// Everything the timer thread needs after start. Both the TourTimer and the thread hold it by
// shared_ptr, so the bus target and the events outlive a timer that had to abandon its thread. The
// target captures this, so the object must stay at one address.
struct TourTimer::Shared {
  ManualResetEvent stop;
  ManualResetEvent finished;
  std::atomic<int> ticks{0};
  std::atomic<int> result{kTickDone};
  std::function<int()> step;
  // Runs the step where the dispatcher runs it and keeps its answer for the timer thread.
  FunctionTarget target{[this](uint32_t msg, uintptr_t, intptr_t) {
    if (msg != kTourStepMsg) return;
    // Stored before the call so that a step that throws leaves no answer from an earlier step
    // behind.
    result.store(kTickDone);
    result.store(step ? step() : kTickDone);
  }};
};

TourTimer::TourTimer(Config config) : m_config(std::move(config)) {}

TourTimer::~TourTimer() {
  stop();
}

// Counts the latest run only: start() begins again at 0, and the number stays readable after
// stop().
int TourTimer::ticks() const {
  return m_shared ? m_shared->ticks.load() : 0;
}

void TourTimer::start() {
  // A thread that has ended by itself is still joinable, so a new run needs stop() first.
  if (m_thread.joinable()) return;
  // A fresh state each time: an abandoned thread keeps the old one until it ends.
  auto s = std::make_shared<Shared>();
  s->step = m_config.step;
  MessageBus *bus = m_config.bus ? m_config.bus : &MessageBus::instance();
  MsgHandle handle = kNoHandle;
  // Without a dispatcher the handle stays kNoHandle and the step runs directly on the timer
  // thread.
  if (m_config.dispatcher) handle = bus->registerTarget(&s->target, m_config.dispatcher);
  m_shared = s;
  m_handle = handle;
  auto interval = m_config.interval;
  auto waitInterval = [s, interval] {
    // Once stopped the owner may be going away: its interval function is not called again.
    if (s->stop.isSet()) return true;
    // The interval is asked for anew before each wait, so a changed setting takes effect from the
    // next one. With no function it is one second.
    auto ms = interval ? interval() : std::chrono::milliseconds(1000);
    return s->stop.waitFor(std::max(ms, std::chrono::milliseconds(0)));
  };
  // The thread captures copies and the shared state, not this, so it can outlast the TourTimer
  // object.
  m_thread = std::thread(
      [s, bus, handle, name = m_config.threadName, tickFirst = m_config.tickFirst, waitInterval] {
        setCurrentThreadName(name);
        try {
          bool stopped = !tickFirst && waitInterval();
          while (!stopped) {
            // One tick may take several calls of the step. A negative answer ends the tick; any
            // other is a delay in milliseconds before the step is called again. An answer of 200,
            // for example, repeats the step after 200 ms without raising the tick count.
            for (;;) {
              if (s->stop.isSet()) {
                stopped = true;
                break;
              }
              int r = kTickDone;
              if (handle != kNoHandle) {
                s->result.store(kTickDone);
                if (!bus->sendMessage(handle, kTourStepMsg, 0, 0)) {
                  stopped = true;  // the step's thread is gone or the program is stopping
                  break;
                }
                r = s->result.load();
              } else {
                r = s->step ? s->step() : kTickDone;
              }
              if (r < 0) break;
              if (s->stop.waitFor(std::chrono::milliseconds(r))) {
                stopped = true;
                break;
              }
            }
            if (stopped) break;
            s->ticks.fetch_add(1);
            stopped = waitInterval();
          }
        } catch (...) {
          // An exception that left the thread function would end the program, so it ends only this
          // run.
          AddLogText("tour thread error");
        }
        // Reached on every way out, error included, because stop() waits for this event:
        // std::thread has no join with a time limit.
        s->finished.set();
      });
}

bool TourTimer::stop() {
  if (!m_thread.joinable()) return true;
  // Set before unregistering, so that the thread finds the stop request once its send is released.
  m_shared->stop.set();
  // Unregistering releases a send that waits for the step's thread, which may be this one.
  if (m_handle != kNoHandle) {
    MessageBus *bus = m_config.bus ? m_config.bus : &MessageBus::instance();
    bus->unregisterTarget(m_handle);
    m_handle = kNoHandle;
  }
  if (m_shared->finished.waitFor(m_config.joinLimit)) {
    m_thread.join();
    return true;
  }
  AddLogText("tour thread " + m_config.threadName + " did not stop in time");
  // A joinable std::thread must not be destroyed or assigned to. Detaching also lets start() begin
  // a new run while the old thread winds down on its own state.
  m_thread.detach();
  return false;
}

// ---- scene records ------------------------------------------------------------------------------

std::string tRDScense::nameUtf8() const {
  return fixedToUtf8(fname);
}

// ---- tSences -----------------------------------------------------------------------------------

namespace {

// Runs `work` inside one transaction, so a scene is stored or removed whole or not at all.
DbResult<void> inTransaction(tClientDb &db, const std::function<DbResult<void>()> &work) {
  // Takes the write lock at once, so no other connection can add rows between reading the largest
  // id and inserting with it. SQLite does not nest BEGIN, so work must not open a transaction
  // itself.
  if (auto r = db.exclsql("begin immediate", {}); !r) return r;
  DbResult<void> r = work();
  if (!r) {
    (void)db.exclsql("rollback", {});
    return r;
  }
  // A failed commit can leave the transaction open, and the next begin would then fail, hence the
  // rollback. The commit's error is the one returned.
  if (auto c = db.exclsql("commit", {}); !c) {
    (void)db.exclsql("rollback", {});
    return c;
  }
  return {};
}

int32_t toId(int64_t v) {
  return static_cast<int32_t>(v);
}

}  // namespace

tSences::tSences(tClientDb &db, std::function<int()> intervalSeconds)
    : m_db(db), m_intervalSeconds(std::move(intervalSeconds)) {}

tSences::~tSences() {
  Destroy();
}

DbResult<void> tSences::Create() {
  // Cleared before loading, so an error or an empty table leaves an empty list. Pointers handed
  // out earlier become invalid here.
  m_scenes.clear();
  m_cur = 0;
  std::vector<SceneRow> rows;
  auto r = m_db.initSences(rows);
  if (!r) return r.error();
  if (!r.value()) return {};
  for (const SceneRow &row : rows) {
    auto s = std::make_unique<tRDScense>();
    setFixedUtf8(s->fname, row.fname);
    s->fid = row.fid;
    s->fdiv = row.fdiv;
    // Kept as stored, so it can exceed the number of detail records: a stored 100 comes with 64.
    // tourStep therefore also limits itself by the size of the detail list.
    s->fport = row.fport;
    for (const SceneDetailRow &d : row.details) {
      tRDScenseDetil x;
      x.fid = d.fid;
      x.fScenceid = d.fScenceid;
      x.fdivid = d.fdivid;
      x.fguid = d.fguid;
      x.fport = d.fport;
      s->fRDScenseDetil.push_back(x);
    }
    m_scenes.push_back(std::move(s));
  }
  return {};
}

// Works on a copy: the new ids do not appear in the caller's scene, only in the one returned
// through stored.
DbResult<bool> tSences::insertsencse(const tRDScense &scene, tRDScense **stored) {
  return insertsencse(std::make_unique<tRDScense>(scene), stored);
}

// A null scene or one without windows gives false, not an error. Takes ownership in every case, so
// a scene that could not be stored is destroyed. stored is null unless the insert succeeded.
DbResult<bool> tSences::insertsencse(std::unique_ptr<tRDScense> scene, tRDScense **stored) {
  if (stored) *stored = nullptr;
  if (!scene || scene->fport <= 0) return false;
  if (scene->fport > cnMaxSceneDetails)
    return DbError{SQLITE_MISUSE, "a scene holds at most 64 windows", "insertsencse"};
  tRDScense &s = *scene;
  // Makes the records match fport: with fport 4 and two records, two default ones are added and
  // four rows written; surplus records are cut off.
  s.fRDScenseDetil.resize(static_cast<size_t>(s.fport));
  // The ids are gathered aside and copied into the records only after the commit.
  std::vector<int32_t> detailIds;
  int32_t sceneId = 0;
  auto r = inTransaction(m_db, [&]() -> DbResult<void> {
    auto id = m_db.getMaxID("JQScencs");
    if (!id) return id.error();
    sceneId = toId(id.value());
    auto ins = m_db.exclsql("insert into JQScencs (fId,fname,fdiv,fport) values (?,?,?,?)",
                            {int64_t{sceneId}, s.nameUtf8(), int64_t{s.fdiv}, int64_t{s.fport}});
    if (!ins) return ins;
    for (const tRDScenseDetil &d : s.fRDScenseDetil) {
      // Asked again for each row, as it sees the rows just inserted in this transaction: with a
      // largest id of 10, three windows get 11, 12 and 13.
      auto did = m_db.getMaxID("JQScencsDetil");
      if (!did) return did.error();
      detailIds.push_back(toId(did.value()));
      auto di = m_db.exclsql(
          "insert into JQScencsDetil (fId,fScenceid,fdivId,fguid,fport) values (?,?,?,?,?)",
          {int64_t{detailIds.back()}, int64_t{sceneId}, int64_t{d.fdivid}, GUIDToBraced(d.fguid),
           int64_t{d.fport}});
      if (!di) return di;
    }
    return {};
  });
  if (!r) return r.error();
  s.fid = sceneId;
  for (size_t i = 0; i < s.fRDScenseDetil.size(); ++i) {
    s.fRDScenseDetil[i].fid = detailIds[i];
    s.fRDScenseDetil[i].fScenceid = sceneId;
  }
  // The address stays valid when the list grows, since the vector moves only the owning pointers.
  // It ends with Delsencse of this scene, Create or Destroy.
  if (stored) *stored = scene.get();
  m_scenes.push_back(std::move(scene));
  return true;
}

// The scene leaves the list only after the commit, so a failure changes neither side. An unknown
// id deletes nothing and still succeeds.
DbResult<void> tSences::Delsencse(int32_t id) {
  auto r = inTransaction(m_db, [&]() -> DbResult<void> {
    if (auto d = m_db.exclsql("delete from JQScencsDetil where fScenceid=?", {int64_t{id}}); !d)
      return d;
    return m_db.exclsql("delete from JQScencs where fId=?", {int64_t{id}});
  });
  if (!r) return r;
  auto it =
      std::find_if(m_scenes.begin(), m_scenes.end(), [id](const auto &s) { return s->fid == id; });
  if (it != m_scenes.end()) m_scenes.erase(it);
  return {};
}

// The items point into the list and must not be used after their scene is removed.
std::vector<SceneListItem> tSences::show() const {
  std::vector<SceneListItem> items;
  items.reserve(m_scenes.size());
  for (const auto &s : m_scenes) items.push_back({s->nameUtf8(), s.get(), s->fenable});
  return items;
}

tRDScense *tSences::findScene(int32_t id) const {
  for (const auto &s : m_scenes)
    if (s->fid == id) return s.get();
  return nullptr;
}

void tSences::setPreviewTarget(ScenePreviewTarget *target, std::shared_ptr<Dispatcher> dispatcher,
                               MessageBus &bus) {
  // The target is not owned and is read at each step, so a new one takes effect during a running
  // tour. The dispatcher and bus are copied at the start of a tour and change only with the next
  // one.
  m_target = target;
  m_dispatcher = std::move(dispatcher);
  m_bus = &bus;
}

std::chrono::milliseconds tSences::interval() const {
  // A positive override is in milliseconds and wins over the setting in seconds. A setting of 0 is
  // raised to 1, giving 1000 ms. This runs on the timer thread during a tour.
  if (auto o = m_intervalOverride.load(); o > 0) return std::chrono::milliseconds(o);
  int sec = m_intervalSeconds ? m_intervalSeconds() : 60;
  return std::chrono::milliseconds(int64_t{std::max(sec, 1)} * 1000);
}

void tSences::ctrlturnjq(bool on) {
  if (!on) {
    // Cleared before the stop, so a step in progress gives up at its next window instead of
    // starting the rest.
    m_turn.store(false);
    if (m_tour) m_tour->stop();
    m_tour.reset();
    return;
  }
  if (m_tour && m_tour->running()) return;
  if (!m_dispatcher || !m_target) {
    // The steps work on the grid and must run on its thread; without one there is no tour.
    AddLogText("scene tour: no preview target");
    return;
  }
  // Must be set before the timer starts: the first tick comes at once, and its step would
  // otherwise start no window.
  m_turn.store(true);
  m_cur = 0;
  TourTimer::Config c;
  c.threadName = "scenetour";
  c.tickFirst = true;
  c.interval = [this] { return interval(); };
  c.step = [this] {
    if (m_target) tourStep(*m_target, true);
    return TourTimer::kTickDone;
  };
  c.dispatcher = m_dispatcher;
  c.bus = m_bus;
  c.joinLimit = std::chrono::milliseconds(3000);
  m_tour = std::make_unique<TourTimer>(std::move(c));
  m_tour->start();
}

// Shows the next enabled scene and returns its index, or -1 with the grid untouched when none is
// enabled.
int tSences::tourStep(ScenePreviewTarget &target, bool whileTurning) {
  const int n = static_cast<int>(m_scenes.size());
  if (n == 0) return -1;
  if (m_cur >= n || m_cur < 0) m_cur = 0;
  if (!m_scenes[m_cur]->fenable) {
    const int start = m_cur;
    int i = start;
    // Goes round the list at most once. With four scenes, position 2 and only scene 1 enabled, it
    // visits 3, 0 and 1; coming back to 2 means that none is enabled.
    do {
      i = (i + 1) % n;
    } while (i != start && !m_scenes[i]->fenable);
    if (i == start) return -1;
    m_cur = i;
  }
  const int shown = m_cur;
  tRDScense &s = *m_scenes[shown];
  target.stopAllPreviews();
  if (target.windowCount() != s.fdiv) target.setWindowCount(s.fdiv);
  // A scene with fdiv 9, fport 4 and four records starts at most four previews.
  const int limit = std::min({s.fdiv, s.fport, static_cast<int>(s.fRDScenseDetil.size())});
  for (int i = 0; i < limit; ++i) {
    if (whileTurning && !m_turn.load()) break;
    if (i >= target.windowCount()) break;
    tRDScenseDetil &d = s.fRDScenseDetil[static_cast<size_t>(i)];
    // The channel found is kept for later rounds; one that was not found is looked up again next
    // time the scene is shown.
    if (!d.fnode) d.fnode = target.resolveChannel(d.fguid, d.fport);
    if (!d.fnode) continue;
    target.startPreview(*d.fnode);
  }
  // May equal the scene count; the next step wraps it to 0.
  m_cur = shown + 1;
  return shown;
}

void tSences::Destroy() {
  // The tour must end first, because its steps use references into the scene list.
  ctrlturnjq(false);
  m_scenes.clear();
}

}  // namespace morvane
