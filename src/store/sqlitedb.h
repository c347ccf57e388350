#pragma once
// Thin RAII layer over the SQLite C API: owned connection and statement handles, bound values,
// whole-result queries. Nothing here locks: the owner of the connection serialises every call
// (tClientDb does it with its store lock). Texts are UTF-8.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/dbresult.h"

namespace morvane {

struct SqliteCloser {
  void operator()(sqlite3 *db) const;
};
struct SqliteFinalizer {
  void operator()(sqlite3_stmt *stmt) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStmtHandle = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// One bound or read value. monostate is SQL NULL; a BLOB reads as its bytes in a string.
using DbValue = std::variant<std::monostate, int64_t, double, std::string>;
using DbValues = std::vector<DbValue>;

// SQLite's integer conversion: NULL 0, a real truncated, a text by its leading number.
int64_t dbValueInt64(const DbValue &v);
// NULL gives the empty text; numbers their decimal text.
std::string dbValueText(const DbValue &v);

// A query's whole result, read into memory while the statement ran.
struct DbTable {
  std::vector<std::string> columns;
  std::vector<DbValues> rows;
  std::string statement;  // for errors about the result

  // Index of the column named `name` (ASCII case ignored, as SQLite names columns), or an
  // error naming the column and the statement.
  DbResult<size_t> columnIndex(std::string_view name) const;
};

// An error built from the connection's last failure.
DbError sqliteError(sqlite3 *db, std::string_view statement);

// Prepares exactly one statement; a text holding a second statement is refused, so a caller
// never runs more than it asked for.
DbResult<SqliteStmtHandle> sqlitePrepare(sqlite3 *db, std::string_view sql);

// Binds `values` to the parameters 1..n; their count must equal the statement's parameters.
DbResult<void> sqliteBind(sqlite3 *db, sqlite3_stmt *stmt, std::string_view sql,
                          const DbValues &values);

// Prepares, binds and steps to the end; rows a statement gives are dropped.
DbResult<void> sqliteExec(sqlite3 *db, std::string_view sql, const DbValues &values = {});

// Prepares, binds and reads every row.
DbResult<DbTable> sqliteQuery(sqlite3 *db, std::string_view sql, const DbValues &values = {});

}  // namespace morvane
