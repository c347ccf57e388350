/*
 * Keeps the client's settings, scenes and other tables in one SQLite file. Create opens the file
 * and brings its schema up to date by making absent tables with their first rows, rebuilding an
 * old JQCell and appending later columns; the read and write methods then work on that connection.
 * They take flock and log failures, while the inner helpers exec, query and those built on them
 * rely on the caller holding it. With no open connection, statements return an error instead of
 * reaching SQLite.
 */
#include "store/clientdb.h"

#include <algorithm>
#include <cctype>

#include "core/logsink.h"
#include "store/clientdbschema.h"

namespace morvane {

namespace {

// Shared result of exec and query when sldb is null, that is before Create, after Destroy or after
// a failed Create.
DbError notOpen() {
  return DbError{SQLITE_MISUSE, "database is not open", {}};
}

// Columns that later versions appended, in the order they are appended.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view decl;
};
// appendMissingColumns compares the table names exactly, so they must be spelled as in
// clientDbTables(). Entries for one table are applied from top to bottom.
constexpr AddedColumn kAddedColumns[] = {
    {"JQDev", "jqWallID", "INTEGER"},
    {"JQDev", "jqwndID", "INTEGER"},
    {"JQDev", "jqsubwndID", "INTEGER"},
    {"JQIDTOSIPID", "Stake", "VARCHAR (20)"},
    {"JQIDTOSIPID", "pointx", "VARCHAR (20)"},
    {"JQIDTOSIPID", "pointy", "VARCHAR (20)"},
    {"JQRDNatDevPort", "fNvsguid", "VARCHAR (38)"},
};

// Number of rows that a new TVWallScreen and a new TVWallOutputLinkSur each start with.
constexpr int cnTVWallRows = 128;

// The casts to unsigned char are required: tolower is undefined for negative char values, which
// non-ASCII bytes can be.
bool containsNoCase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != hay.end();
}

// Keeps the low 16 bits without a range check: a stored 65537 reads as 1 and -1 as 65535.
uint16_t low16(const DbValue &v) {
  return static_cast<uint16_t>(dbValueInt64(v));
}
int32_t low32(const DbValue &v) {
  return static_cast<int32_t>(dbValueInt64(v));
}

TGUID guidFromText(const DbValue &v) {
  TGUID g{};
  bracedToGUID(dbValueText(v), g);  // a NULL or malformed text leaves the zero GUID
  return g;
}

// Reads named columns of one result row, remembering the first missing column.
class RowReader {
 public:
  // Stores references only, so the table and the row must outlive the reader.
  RowReader(const DbTable &t, const DbValues &row) : m_table(t), m_row(row) {}
  // A missing column yields a null value instead of stopping, so a caller can read all its fields
  // in a row and test ok() once at the end.
  const DbValue &operator[](std::string_view name) {
    auto i = m_table.columnIndex(name);
    if (!i) {
      if (m_error.code == 0) m_error = i.error();
      return m_null;
    }
    return m_row[i.value()];
  }
  bool ok() const { return m_error.code == 0; }
  const DbError &error() const { return m_error; }

 private:
  const DbTable &m_table;
  const DbValues &m_row;
  DbError m_error;
  DbValue m_null;
};

}  // namespace

tClientDb::~tClientDb() {
  Destroy();
}

bool tClientDb::isOpen() const {
  std::lock_guard lock(flock);
  return sldb != nullptr;
}

// Closes the connection under the lock, so a statement in progress finishes first. Calling it
// again does nothing.
void tClientDb::Destroy() {
  std::lock_guard lock(flock);
  sldb.reset();
}

// Writes a failure to the log and passes the result through unchanged, so it can wrap a return
// value.
template <class T>
DbResult<T> tClientDb::logged(DbResult<T> r, std::string_view what) {
  if (!r) AddLogText("ClientDb " + std::string(what) + ": " + r.error().text());
  return r;
}

// Takes no lock itself; every path to it already holds flock. The values are bound to the question
// marks of the statement in order.
DbResult<void> tClientDb::exec(std::string_view sql, const DbValues &values) {
  if (!sldb) return notOpen();
  return sqliteExec(sldb.get(), sql, values);
}

DbResult<DbTable> tClientDb::query(std::string_view sql, const DbValues &values) {
  if (!sldb) return notOpen();
  return sqliteQuery(sldb.get(), sql, values);
}

// Derives the run directory from the path, with its trailing slash: "data/client.db" gives
// "data/", and a bare file name gives "./".
DbResult<void> tClientDb::Create(const std::string &FileName) {
  size_t slash = FileName.rfind('/');
  return Create(FileName, slash == std::string::npos ? "./" : FileName.substr(0, slash + 1));
}

// Replaces any open connection. runDir is used only when SysTb has to be created, as its first
// fcapdir. On failure the store is left closed.
DbResult<void> tClientDb::Create(const std::string &FileName, const std::string &runDir) {
  std::lock_guard lock(flock);
  // The old connection goes first, so a failed open does not leave the previous file in use.
  sldb.reset();
  sqlite3 *raw = nullptr;
  // The file is made (zero bytes) when missing; SQLite treats an empty file as a new database.
  // No SQLite mutex: the store lock already serialises every use of the connection.
  int rc =
      sqlite3_open_v2(FileName.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands out a connection even when the open fails, and that one must be closed
  // too. Wrapping it here covers every return below.
  SqliteHandle db(raw);
  // SQLite reads the header only on first use, so a file that is no database shows up here.
  if (rc == SQLITE_OK) {
    auto probe = sqliteQuery(db.get(), "select count(*) from sqlite_master");
    rc = probe ? SQLITE_OK : probe.error().code;
  }
  if (rc != SQLITE_OK) {
    // The handle is null if SQLite could not allocate it; then only the generic text for the code
    // is available.
    DbError e{rc,
              "cannot open database " + FileName + ": " +
                  (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)),
              {}};
    return logged(DbResult<void>(std::move(e)), "open");
  }
  // Must be set before checkSchema, whose statements all run through sldb.
  sldb = std::move(db);
  auto r = checkSchema(runDir);
  if (!r) sldb.reset();
  return logged(std::move(r), "schema check of " + FileName);
}

// SQLite treats table names without regard to case, so the lookup does the same.
DbResult<bool> tClientDb::tableExists(std::string_view table) {
  auto r = query("select count(*) from sqlite_master where type='table' and name=? collate nocase",
                 {std::string(table)});
  if (!r) return r.error();
  return !r.value().rows.empty() && dbValueInt64(r.value().rows[0][0]) > 0;
}

DbResult<bool> tClientDb::columnExists(std::string_view table, std::string_view column) {
  // A plain substring test on the stored definition: a column name that occurs inside another
  // declaration counts as present, as it always has for these files.
  auto r =
      query("select sql from sqlite_master where type='table' and name=?", {std::string(table)});
  if (!r) return r.error();
  for (const DbValues &row : r.value().rows) {
    if (containsNoCase(dbValueText(row[0]), column)) return true;
  }
  return false;
}

// Adds the columns of kAddedColumns that the table lacks, so repeated opens change nothing. A
// JQDev without the first column gets "Alter Table MAIN.[JQDev] add [jqWallID] INTEGER". The first
// error ends the run.
DbResult<void> tClientDb::appendMissingColumns(std::string_view table) {
  for (const AddedColumn &c : kAddedColumns) {
    if (c.table != table) continue;
    auto has = columnExists(c.table, c.column);
    if (!has) return has.error();
    if (has.value()) continue;
    std::string sql = "Alter Table MAIN.[" + std::string(c.table) + "] add [" +
                      std::string(c.column) + "] " + std::string(c.decl);
    if (auto e = exec(sql); !e) return e;
  }
  return {};
}

// Commits if work succeeds, otherwise undoes everything it did. SQLite does not nest BEGIN, so
// work must not open a transaction of its own.
DbResult<void> tClientDb::inTransaction(const std::function<DbResult<void>()> &work) {
  if (auto b = exec("BEGIN"); !b) return b;
  DbResult<void> r = work();
  if (r) r = exec("COMMIT");
  // Some errors make SQLite roll back by itself, which turns autocommit on again. Only a
  // transaction that is still open is rolled back here; this includes one whose COMMIT failed.
  if (!r && !sqlite3_get_autocommit(sldb.get())) {
    // Keep the first error; a failing rollback has nothing more to tell the caller.
    (void)exec("ROLLBACK");
  }
  return r;
}

// Runs inside the transaction that creates the table. Names without default rows fall through and
// succeed with nothing inserted.
DbResult<void> tClientDb::insertDefaultRows(std::string_view table, const std::string &runDir) {
  if (table == "SysTb") {
    // The single settings row gets a fresh GUID, and runDir becomes its fcapdir.
    return exec(
        "Insert Into MAIN.[SysTb] ([fguid],[fcapdir],[fNatBufSize],[fRealNum],[fPlayNum],"
        "[fTrunInterval],[fTrunnum],[fserverport],[frtspenable],[frtspport],[falarmSound]) "
        "values (?,?,?,?,?,?,?,?,?,?,?)",
        {GUIDToBraced(newGUID()), runDir, int64_t{30}, int64_t{4}, int64_t{4}, int64_t{60},
         int64_t{4}, int64_t{16687}, int64_t{1}, int64_t{554}, int64_t{1}});
  }
  if (table == "TVWall") {
    return exec("Insert Into MAIN.[TVWall] ([frol]) values (?)", {int64_t{0}});
  }
  if (table == "TVWallScreen") {
    // Ids run from 1 to 128, each with fout -1.
    for (int64_t i = 0; i < cnTVWallRows; ++i) {
      auto r =
          exec("Insert Into MAIN.[TVWallScreen] ([fId],[fout]) values (?,?)", {i + 1, int64_t{-1}});
      if (!r) return r;
    }
  }
  if (table == "TVWallOutputLinkSur") {
    // Here fout itself counts, from 0 to 127.
    for (int64_t i = 0; i < cnTVWallRows; ++i) {
      auto r = exec("Insert Into MAIN.[TVWallOutputLinkSur] ([fout]) values (?)", {i});
      if (!r) return r;
    }
  }
  return {};
}

// The name must match a declared table exactly; anything else is an error and no SQL is run.
DbResult<void> tClientDb::createTable(std::string_view table, const std::string &runDir) {
  const auto &tables = clientDbTables();
  auto it = std::find_if(tables.begin(), tables.end(),
                         [&](const ClientDbTableDecl &t) { return t.name == table; });
  if (it == tables.end()) return DbError{SQLITE_MISUSE, "unknown table", std::string(table)};
  std::string sql = clientDbCreateSql(*it);
  // Has to list the same tables as insertDefaultRows: one named only there would be created
  // without its rows.
  static constexpr std::string_view kWithRows[] = {"SysTb", "TVWall", "TVWallScreen",
                                                   "TVWallOutputLinkSur"};
  if (std::find(std::begin(kWithRows), std::end(kWithRows), table) == std::end(kWithRows))
    return exec(sql);
  // A table and its first rows go in together: a table left without them would never be
  // filled, since rows are written only when the table is made.
  return inTransaction([&]() -> DbResult<void> {
    if (auto r = exec(sql); !r) return r;
    return insertDefaultRows(table, runDir);
  });
}

// Copies the cells into a new table, drops the old one and renames the copy. A cell with fId 7
// gets fIndex 7, so the UNIQUE rule on fIndex holds as long as the ids differ.
DbResult<void> tClientDb::rebuildCellTable() {
  // Cells get a display order; each keeps its id, and its order starts as that id.
  return inTransaction([&]() -> DbResult<void> {
    static constexpr std::string_view kSteps[] = {
        "Create  TABLE MAIN.[Temp_181489449]([fId] INTEGER PRIMARY KEY,[fCellID] char(38),"
        "[fparentid] INTEGER,[fIndex] INTEGER UNIQUE);",
        "Insert Into MAIN.[Temp_181489449] ([fId],[fCellID],[fparentid],[fIndex])Select "
        "[fId],[fCellID],[fparentid],[fId] From MAIN.[JQCell];",
        "Drop Table MAIN.[JQCell];",
        "Alter Table MAIN.[Temp_181489449] Rename To [JQCell];",
    };
    // The order is fixed: the old table may go only after its rows are copied, and the name is
    // free only after the drop. An error at any step rolls all of them back.
    for (std::string_view s : kSteps) {
      if (auto r = exec(s); !r) return r;
    }
    return {};
  });
}

// Goes through the declared tables one at a time, without a transaction around the whole. After a
// failure the tables already handled keep their changes, and the next open carries on from there.
DbResult<void> tClientDb::checkSchema(const std::string &runDir) {
  for (const ClientDbTableDecl &t : clientDbTables()) {
    auto has = tableExists(t.name);
    if (!has) return has.error();
    if (!has.value()) {
      if (auto r = createTable(t.name, runDir); !r) return r;
    } else if (t.name == "JQCell") {
      // A JQCell without fIndex is the older form. It needs the rebuild because SQLite cannot add
      // a UNIQUE column with ALTER TABLE.
      auto hasIndex = columnExists("JQCell", "fIndex");
      if (!hasIndex) return hasIndex.error();
      if (!hasIndex.value()) {
        if (auto r = rebuildCellTable(); !r) return r;
      }
    }
    if (auto r = appendMissingColumns(t.name); !r) return r;
  }
  return {};
}

// Has three outcomes: true with info filled, false when SysTb has no row, or an error. In the last
// two cases info keeps its old content.
DbResult<bool> tClientDb::getsystem(tclientinfo &info) {
  std::lock_guard lock(flock);
  auto r = query(
      "select fguid,fcapdir,fNatBufSize,fRealNum,fPlayNum,fTrunInterval,fTrunnum,fserverport,"
      "frtspenable,frtspport,falarmsound from SysTb");
  if (!r) return logged(DbResult<bool>(r.error()), "getsystem");
  if (r.value().rows.empty()) return false;
  RowReader row(r.value(), r.value().rows.front());
  // Filled completely before it is moved to info, so the caller never sees half-read settings.
  tclientinfo v;
  v.fguid = guidFromText(row["fguid"]);
  v.fcapdir = dbValueText(row["fcapdir"]);
  v.fNatBufSize = low16(row["fNatBufSize"]);
  v.fRealNum = low16(row["fRealNum"]);
  v.fPlayNum = low16(row["fPlayNum"]);
  v.fTrunInterval = low16(row["fTrunInterval"]);
  v.fTrunnum = low16(row["fTrunnum"]);
  v.fserverport = low16(row["fserverport"]);
  v.frtspenable = low16(row["frtspenable"]);
  v.frtspport = low16(row["frtspport"]);
  v.falarmsound = low16(row["falarmsound"]);
  if (!row.ok()) return logged(DbResult<bool>(row.error()), "getsystem");
  info = std::move(v);
  return true;
}

// Has no WHERE clause, so it writes to every row of SysTb, and on an empty table it succeeds
// without storing anything. The fguid is left as it is.
DbResult<void> tClientDb::UPdatesystem(const tclientinfo &info) {
  std::lock_guard lock(flock);
  // Widens the 16-bit fields to the int64_t that DbValue holds for integers.
  auto n = [](uint16_t x) { return DbValue(int64_t{x}); };
  return logged(exec("update SysTb set fcapdir=?,fNatBufSize=?,fRealNum=?,fPlayNum=?,"
                     "fTrunInterval=?,fTrunnum=?,fserverport=?,frtspenable=?,frtspport=?,"
                     "falarmSound=?",
                     {info.fcapdir, n(info.fNatBufSize), n(info.fRealNum), n(info.fPlayNum),
                      n(info.fTrunInterval), n(info.fTrunnum), n(info.fserverport),
                      n(info.frtspenable), n(info.frtspport), n(info.falarmsound)}),
                "UPdatesystem");
}

// Returns the next free id rather than the highest one: 42 when the largest fId is 41, and 1 for
// an empty table. Nothing is reserved, since the lock ends with the call.
DbResult<int64_t> tClientDb::getMaxID(std::string_view table) {
  std::lock_guard lock(flock);
  // The name is pasted into the statement, so only the file's own table names pass.
  if (!isClientDbTable(table))
    return logged(DbResult<int64_t>(DbError{SQLITE_MISUSE, "unknown table", std::string(table)}),
                  "getMaxID");
  auto r = query("select max(fId) from [" + std::string(table) + "]");
  if (!r) return logged(DbResult<int64_t>(r.error()), "getMaxID");
  if (r.value().rows.empty()) return int64_t{1};
  return dbValueInt64(r.value().rows[0][0]) + 1;  // NULL (no row) reads 0
}

// Runs the caller's statement as it stands, adding only the lock and the log entry. Variable data
// belongs in values, where it is bound and not parsed as SQL.
DbResult<void> tClientDb::exclsql(std::string_view statement, const DbValues &values) {
  std::lock_guard lock(flock);
  return logged(exec(statement, values), "exclsql");
}

// Loads the scenes first and then the details of each. It returns false when there are no scenes,
// and list is replaced only after everything was read without error.
DbResult<bool> tClientDb::initSences(std::vector<SceneRow> &list) {
  std::lock_guard lock(flock);
  auto scenes = query("select fId,fname,fdiv,fport FROM JQScencs order by fid");
  if (!scenes) return logged(DbResult<bool>(scenes.error()), "initSences");
  if (scenes.value().rows.empty()) return false;
  std::vector<SceneRow> loaded;
  for (const DbValues &values : scenes.value().rows) {
    RowReader row(scenes.value(), values);
    SceneRow s;
    s.fid = low32(row["fId"]);
    s.fname = dbValueText(row["fname"]);
    s.fdiv = low32(row["fdiv"]);
    s.fport = low32(row["fport"]);
    if (!row.ok()) return logged(DbResult<bool>(row.error()), "initSences");
    // A stored count is not trusted for the allocation; the grid never uses more than this.
    s.details.resize(static_cast<size_t>(std::clamp(s.fport, 0, cnMaxSceneDetails)));
    loaded.push_back(std::move(s));
  }
  for (SceneRow &s : loaded) {
    // A scene whose fport is zero or negative got no detail slots, so its query can be skipped.
    if (s.details.empty()) continue;
    auto details =
        query("select fId,fdivId,fguid,fport from JQScencsDetil where fScenceid=? order by fid",
              {int64_t{s.fid}});
    if (!details) return logged(DbResult<bool>(details.error()), "initSences");
    const auto &rows = details.value().rows;
    // Rows fill the slots in fid order and whichever runs out first ends the loop. With 4 slots, 6
    // rows lose the last two, while 3 rows leave the fourth slot at its defaults.
    for (size_t i = 0; i < rows.size() && i < s.details.size(); ++i) {
      RowReader row(details.value(), rows[i]);
      SceneDetailRow &d = s.details[i];
      d.fid = low32(row["fId"]);
      d.fScenceid = s.fid;
      d.fdivid = low32(row["fdivId"]);
      d.fguid = guidFromText(row["fguid"]);
      d.fport = low32(row["fport"]);
      if (!row.ok()) return logged(DbResult<bool>(row.error()), "initSences");
    }
  }
  list = std::move(loaded);
  return true;
}

}  // namespace morvane
