#pragma once
// The client database object: owns the SQLite connection to the client database file, brings
// an older file up to the current schema when it opens, and offers the few operations the
// client runs on it.
//
// Threads: every member may be called from any thread. Each operation holds the store lock
// (re-entrant) for its whole duration, statement and reading of its result included, so calls
// never interleave on the connection. Errors come back as DbResult and are also logged.
// Texts are stored and read as UTF-8.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/guid.h"
#include "core/records.h"
#include "store/dbresult.h"
#include "store/sqlitedb.h"

namespace morvane {

// The grid has at most 64 windows, so a scene never uses more detail records than that.
inline constexpr int32_t cnMaxSceneDetails = 64;

// One window of a stored preview scene, as loaded from JQScencsDetil.
struct SceneDetailRow {
  int32_t fid = 0;
  int32_t fScenceid = 0;
  int32_t fdivid = 0;
  TGUID fguid{};
  int32_t fport = 0;
};

// One stored preview scene (a JQScencs row) with its windows.
struct SceneRow {
  int32_t fid = 0;
  std::string fname;  // UTF-8, as stored
  int32_t fdiv = 0;
  int32_t fport = 0;  // as stored
  // min(fport, cnMaxSceneDetails) records (none for fport <= 0): the scene's detail rows in id
  // order, at most that many; records without a row stay zero.
  std::vector<SceneDetailRow> details;
};

class tClientDb {
 public:
  tClientDb() = default;
  ~tClientDb();
  tClientDb(const tClientDb &) = delete;
  tClientDb &operator=(const tClientDb &) = delete;

  // Opens `FileName` (an empty file is made when it does not exist) and runs the schema check:
  // missing tables are created with their first rows, missing columns appended, an old JQCell
  // rebuilt. `runDir` becomes the snapshot directory of a new settings row. An error names the
  // failing statement (or, when the file is no database, the file) and carries SQLite's message;
  // tables created before it remain, and the store is left closed. Call once.
  DbResult<void> Create(const std::string &FileName, const std::string &runDir);
  // As above with the file's own directory (with a trailing '/') as the run directory: the
  // application keeps the file in its run directory.
  DbResult<void> Create(const std::string &FileName);

  // Closes the connection. Later operations fail with a "not open" error.
  void Destroy();
  bool isOpen() const;

  // Fills `info` from the settings row: true; false and `info` untouched when there is no row.
  DbResult<bool> getsystem(tclientinfo &info);

  // Writes every setting but fguid to the settings row.
  DbResult<void> UPdatesystem(const tclientinfo &info);

  // The largest fId of `table` plus one, 1 when the table is empty. `table` must be one of the
  // file's tables (exact spelling) with an fId column.
  DbResult<int64_t> getMaxID(std::string_view table);

  // Runs one data-changing statement with `values` bound to its parameters (their count must
  // match). Text holding more than one statement is refused.
  DbResult<void> exclsql(std::string_view statement, const DbValues &values);

  // Loads the preview scenes in id order with their detail rows. false and `list` untouched when
  // there is no scene; otherwise true and `list` replaced.
  DbResult<bool> initSences(std::vector<SceneRow> &list);

 private:
  DbResult<void> checkSchema(const std::string &runDir);
  DbResult<bool> tableExists(std::string_view table);
  DbResult<bool> columnExists(std::string_view table, std::string_view column);
  DbResult<void> appendMissingColumns(std::string_view table);
  DbResult<void> createTable(std::string_view table, const std::string &runDir);
  DbResult<void> insertDefaultRows(std::string_view table, const std::string &runDir);
  DbResult<void> rebuildCellTable();
  DbResult<void> inTransaction(const std::function<DbResult<void>()> &work);

  DbResult<void> exec(std::string_view sql, const DbValues &values = {});
  DbResult<DbTable> query(std::string_view sql, const DbValues &values = {});
  // Logs a failure of an operation; passes the result on.
  template <class T>
  DbResult<T> logged(DbResult<T> r, std::string_view what);

  SqliteHandle sldb;
  mutable std::recursive_mutex flock;
};

}  // namespace morvane
