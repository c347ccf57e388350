/*
 * Persists alarm entries in an SQLite file and reads and writes camera IDs in the client database,
 * with a parser for their import text. AlarmHistoryStore keeps one connection in m_db: open must
 * succeed first, since the other methods return false, 0 or an empty list without it. loadCamIds
 * and saveCamIds open a connection of their own for each call. Failed history writes are logged,
 * while the camera-ID functions hand the message to the caller.
 */
#include "devstate/logic/alarmstore.h"

#include <algorithm>
#include <cctype>

#include "core/guid.h"
#include "core/logsink.h"

namespace morvane {

namespace {

// Runs at each open; IF NOT EXISTS leaves a table already in the file untouched, so a column added
// here would not reach existing files. SQLite does not enforce the VARCHAR lengths.
constexpr const char *kSchema =
    "CREATE TABLE IF NOT EXISTS AlarmHistory ([Id] INTEGER PRIMARY KEY, [ftype] VARCHAR (20), "
    "[ftime] VARCHAR (20), [fobject] VARCHAR (200), [ftext] VARCHAR (200), [farrived] INTEGER, "
    "[facked] INTEGER, [fackuser] VARCHAR (50), [facktime] VARCHAR (20), [facknote] "
    "VARCHAR (200))";

bool logged(const DbResult<void> &r, const char *what) {
  if (r) return true;
  AddLogText(std::string("alarm history: ") + what + ": " + r.error().message);
  return false;
}

SqliteHandle openDb(const std::string &file, std::string *error) {
  sqlite3 *raw = nullptr;
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails. The message belongs to that
    // handle, so it is copied before the close below.
    if (error) *error = raw ? sqlite3_errmsg(raw) : "cannot open " + file;
    if (raw) sqlite3_close(raw);
    return nullptr;
  }
  // A statement that meets another connection's lock retries for up to 2000 ms before it reports
  // busy; the calling thread blocks meanwhile.
  sqlite3_busy_timeout(raw, 2000);
  return SqliteHandle(raw);
}

}  // namespace

bool AlarmHistoryStore::open(const std::string &file) {
  std::string err;
  m_db = openDb(file, &err);
  if (!m_db) {
    AddLogText("alarm history: " + err);
    return false;
  }
  if (!logged(sqliteExec(m_db.get(), kSchema), "schema")) {
    // Drops the connection so that isOpen and the null checks treat a file without the table as
    // not open.
    m_db.reset();
    return false;
  }
  return true;
}

bool AlarmHistoryStore::add(const AlarmEntry &e) {
  if (!m_db) return false;
  return logged(sqliteExec(m_db.get(),
                           "INSERT INTO AlarmHistory (Id, ftype, ftime, fobject, ftext, farrived, "
                           "facked, fackuser, facktime, facknote) VALUES (?,?,?,?,?,?,?,?,?,?)",
                           {static_cast<int64_t>(e.id), e.type, e.time, e.object, e.text,
                            e.arrivedMs, int64_t{e.acked ? 1 : 0}, e.ackUser, e.ackTime,
                            e.ackNote}),
                "add");
}

bool AlarmHistoryStore::add(const std::vector<AlarmEntry> &entries) {
  if (!m_db || entries.empty()) return m_db != nullptr;
  if (!logged(sqliteExec(m_db.get(), "BEGIN"), "begin")) return false;
  bool ok = true;
  // add comes first in the expression so that it still runs after a failure: if the second of
  // three entries has a duplicate Id, the first and third are still committed and the result is
  // false.
  for (const AlarmEntry &e : entries) ok = add(e) && ok;
  if (!logged(sqliteExec(m_db.get(), "COMMIT"), "commit")) {
    // A failed COMMIT can leave the transaction open, which would make the next BEGIN on this
    // connection fail.
    sqliteExec(m_db.get(), "ROLLBACK");
    return false;
  }
  return ok;
}

bool AlarmHistoryStore::acknowledge(const std::vector<AlarmEntry> &entries) {
  if (!m_db) return false;
  bool ok = true;
  for (const AlarmEntry &e : entries)
    ok = logged(sqliteExec(m_db.get(),
                           "UPDATE AlarmHistory SET facked = 1, fackuser = ?, facktime = ?, "
                           "facknote = ? WHERE Id = ?",
                           {e.ackUser, e.ackTime, e.ackNote, static_cast<int64_t>(e.id)}),
                "acknowledge") &&
         ok;
  return ok;
}

uint64_t AlarmHistoryStore::maxId() {
  if (!m_db) return 0;
  auto t = sqliteQuery(m_db.get(), "SELECT MAX(Id) FROM AlarmHistory");
  if (!t || t.value().rows.empty()) return 0;
  return static_cast<uint64_t>(dbValueInt64(t.value().rows[0][0]));
}

std::vector<AlarmEntry> AlarmHistoryStore::unacknowledged(size_t limit) {
  std::vector<AlarmEntry> out;
  if (!m_db) return out;
  // Descending order with the limit selects the newest entries, and the reverse below restores age
  // order: with ids 1 to 5 and a limit of 3, rows 5, 4, 3 become 3, 4, 5.
  auto t = sqliteQuery(m_db.get(),
                       "SELECT Id, ftype, ftime, fobject, ftext, farrived FROM AlarmHistory WHERE "
                       "facked = 0 ORDER BY Id DESC LIMIT ?",
                       {static_cast<int64_t>(limit)});
  if (!t) return out;
  for (const DbValues &r : t.value().rows) {
    AlarmEntry e;
    e.id = static_cast<uint64_t>(dbValueInt64(r[0]));
    e.type = dbValueText(r[1]);
    e.time = dbValueText(r[2]);
    e.object = dbValueText(r[3]);
    e.text = dbValueText(r[4]);
    e.arrivedMs = dbValueInt64(r[5]);
    out.push_back(std::move(e));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<CamIdRow> loadCamIds(const std::string &dbFile, std::string *error) {
  std::vector<CamIdRow> out;
  SqliteHandle db = openDb(dbFile, error);
  if (!db) return out;
  auto t = sqliteQuery(db.get(),
                       "SELECT fparentguid, fport, fSipID FROM JQRDNatDevPort WHERE fparentguid "
                       "IS NOT NULL AND fSipID IS NOT NULL ORDER BY Id");
  if (!t) {
    if (error) *error = t.error().message;
    return out;
  }
  for (const DbValues &r : t.value().rows) {
    CamIdRow c;
    if (!bracedToGUID(dbValueText(r[0]), c.device)) continue;
    c.port = static_cast<int32_t>(dbValueInt64(r[1]));
    c.id = dbValueText(r[2]);
    out.push_back(std::move(c));
  }
  return out;
}

bool saveCamIds(const std::string &dbFile, const std::vector<CamIdRow> &rows,
                std::string *error) {
  SqliteHandle db = openDb(dbFile, error);
  if (!db) return false;
  auto fail = [&](const DbError &e) {
    if (error) *error = e.message;
    sqliteExec(db.get(), "ROLLBACK");
    return false;
  };
  // IMMEDIATE takes the write lock up front, so a competing writer is met here and not after some
  // rows have been changed.
  if (auto r = sqliteExec(db.get(), "BEGIN IMMEDIATE"); !r) return fail(r.error());
  for (const CamIdRow &c : rows) {
    const std::string g = GUIDToBraced(c.device);
    // Deleting first makes the save a replacement; when rows names one camera twice the later row
    // wins, and an empty id just removes the stored one.
    if (auto r = sqliteExec(db.get(), "DELETE FROM JQRDNatDevPort WHERE fparentguid = ? AND fport = ?",
                            {g, int64_t{c.port}});
        !r)
      return fail(r.error());
    if (c.id.empty()) continue;
    if (auto r = sqliteExec(db.get(),
                            "INSERT INTO JQRDNatDevPort (fparentguid, fport, fSipID) VALUES (?,?,?)",
                            {g, int64_t{c.port}, c.id.substr(0, kMaxCamIdLength)});
        !r)
      return fail(r.error());
  }
  if (auto r = sqliteExec(db.get(), "COMMIT"); !r) return fail(r.error());
  return true;
}

CamIdImport parseCamIdFile(const std::string &text) {
  CamIdImport out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    // Only the first comma splits, so later commas stay in the ID; a line without one gets an
    // empty ID and ends up in badLines.
    std::string cam = comma == std::string::npos ? line : line.substr(0, comma);
    std::string id = comma == std::string::npos ? std::string() : line.substr(comma + 1);
    std::transform(cam.begin(), cam.end(), cam.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // 32 GUID digits plus 6 channel digits make 38 characters; a leading blank fails this test.
    const bool hex = cam.size() == 38 &&
                     std::all_of(cam.begin(), cam.end(), [](unsigned char c) { return std::isxdigit(c); });
    if (!hex || id.empty() || id.size() > kMaxCamIdLength) {
      out.badLines.push_back(line);
      continue;
    }
    out.pairs.emplace_back(cam, id);
  }
  return out;
}

}  // namespace morvane
