/*
 * Stores the download list in a SQLite table and reads it back. Saving replaces all rows in one
 * transaction, and loading returns them in the order they were saved. The two entry records travel
 * as raw bytes, so they can be read back only by code with the same record layout. Loading skips a
 * row that does not fit and keeps the rest.
 */
#include "playback/logic/downloaddb.h"

#include <sqlite3.h>

#include <cstring>

#include "core/logsink.h"
#include "store/sqlitedb.h"

namespace morvane {

namespace {

constexpr const char *kTable =
    "CREATE TABLE IF NOT EXISTS downloads (id INTEGER PRIMARY KEY, devguid TEXT, devname TEXT, "
    "begintime REAL, endtime REAL, device INTEGER, entry BLOB, deviceentry BLOB, path TEXT, "
    "cuttype INTEGER, state INTEGER)";

SqliteHandle openDb(const std::string &file) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    AddLogText("download list " + file + " cannot be opened");
    // SQLite can hand back a handle even when opening fails, so it is closed here too; closing
    // null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  return SqliteHandle(db);
}

template <class T>
std::string blobOf(const T &rec) {
  return std::string(reinterpret_cast<const char *>(&rec), sizeof rec);
}

// The size must match exactly, so a blob saved from a record of another size is refused and `out`
// stays untouched.
template <class T>
bool fromBlob(const DbValue &v, T &out) {
  const auto *s = std::get_if<std::string>(&v);
  if (!s || s->size() != sizeof(T)) return false;
  std::memcpy(&out, s->data(), sizeof(T));
  return true;
}

}  // namespace

bool saveDownloads(const std::string &file, const std::vector<SavedDownload> &tasks) {
  SqliteHandle db = openDb(file);
  if (!db) return false;
  // The DELETE sits inside the transaction, so the old rows are given up only when COMMIT
  // succeeds.
  bool ok = sqliteExec(db.get(), kTable).ok() && sqliteExec(db.get(), "BEGIN").ok() &&
            sqliteExec(db.get(), "DELETE FROM downloads").ok();
  for (const SavedDownload &t : tasks) {
    if (!ok) break;
    const DownloadRequest &r = t.req;
    // The id is left to SQLite, which numbers the rows upwards in insertion order; loading sorts
    // by it to restore the order of `tasks`.
    ok = sqliteExec(db.get(),
                    "INSERT INTO downloads (devguid, devname, begintime, endtime, device, entry, deviceentry, "
                    "path, cuttype, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {GUIDToString(t.devGuid), r.devName, r.begin, r.end, int64_t(r.device ? 1 : 0),
                     blobOf(r.entry), blobOf(r.deviceEntry), r.path, int64_t(r.cutType), int64_t(t.state)})
             .ok();
  }
  ok = ok && sqliteExec(db.get(), "COMMIT").ok();
  if (!ok) AddLogText("download list " + file + " not saved");
  return ok;
}

std::vector<SavedDownload> loadDownloads(const std::string &file) {
  std::vector<SavedDownload> out;
  SqliteHandle db = openDb(file);
  if (!db || !sqliteExec(db.get(), kTable).ok()) return out;
  auto t = sqliteQuery(db.get(),
                       "SELECT devguid, devname, begintime, endtime, device, entry, deviceentry, path, cuttype, state "
                       "FROM downloads ORDER BY id");
  if (!t.ok()) return out;
  for (const DbValues &row : t.value().rows) {
    if (row.size() != 10) continue;
    SavedDownload s;
    if (!selfStringToGUID(dbValueText(row[0]), s.devGuid)) continue;
    s.req.devName = dbValueText(row[1]);
    const auto *b = std::get_if<double>(&row[2]);
    const auto *e = std::get_if<double>(&row[3]);
    // A range that did not come back as two reals, such as NULL, drops the whole row.
    if (!b || !e) continue;
    s.req.begin = *b;
    s.req.end = *e;
    s.req.device = dbValueInt64(row[4]) != 0;
    if (!fromBlob(row[5], s.req.entry) || !fromBlob(row[6], s.req.deviceEntry)) continue;
    s.req.path = dbValueText(row[7]);
    s.req.cutType = dbValueInt64(row[8]) == 0 ? 0 : 1;
    s.state = static_cast<int>(dbValueInt64(row[9]));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace morvane
