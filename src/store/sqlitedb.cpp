/*
 * Runs single SQL statements on a SQLite connection and hands back either a value or a DbError.
 * sqliteExec and sqliteQuery both go through prepareBound, which compiles the text with
 * sqlitePrepare and then fills its parameters with sqliteBind, before they step the statement
 * themselves. Failures reported by SQLite become errors through sqliteError, which reads the
 * connection's last error, so it has to run before another call on that connection replaces it.
 * The dbValue helpers and DbTable::columnIndex serve callers that read a finished result.
 */
#include "store/sqlitedb.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace morvane {

std::string DbError::text() const {
  std::string t = message + " (code " + std::to_string(code) + ")";
  if (!statement.empty()) t += " in: " + statement;
  return t;
}

void SqliteCloser::operator()(sqlite3 *db) const {
  // The v2 form accepts a connection that still has unfinalized statements and delays the real
  // close until the last one is finalized, so the two kinds of handle may be destroyed in either
  // order.
  sqlite3_close_v2(db);
}
void SqliteFinalizer::operator()(sqlite3_stmt *stmt) const {
  sqlite3_finalize(stmt);
}

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values, which a plain char
    // holding a UTF-8 byte can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool onlyBlanksAndComments(const char *p) {
  // sqlite3_prepare_v2 stops after the first statement; what is left must be nothing real.
  while (*p) {
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
      ++p;
    } else if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
      // An unterminated comment ends at the NUL, and stepping two further from there would leave
      // the buffer.
      if (*p) p += 2;
    } else {
      // Anything else counts as a second statement: "; -- note" passes, "; DELETE" stops here at
      // the D.
      return false;
    }
  }
  return true;
}

DbValue readColumn(sqlite3_stmt *stmt, int i) {
  // The storage class is asked for first, because the column accessors may convert the value and
  // the reported type is then no longer reliable.
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
      return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt, i));
      // SQLite returns a null pointer for a zero-length BLOB, so the length is forced to 0 along
      // with the substitute pointer.
      return std::string(p ? p : "", p ? static_cast<size_t>(sqlite3_column_bytes(stmt, i)) : 0);
    }
    default:
      return std::monostate{};
  }
}

}  // namespace

int64_t dbValueInt64(const DbValue &v) {
  if (const auto *i = std::get_if<int64_t>(&v)) return *i;
  if (const auto *d = std::get_if<double>(&v)) {
    if (std::isnan(*d)) return 0;
    // The limit is 2^63, which a double holds exactly while the largest int64 does not. Casting a
    // value at or beyond it would be undefined, so such values are clamped; NaN is handled above
    // because it fails every comparison.
    if (*d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (*d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);
  }
  if (const auto *s = std::get_if<std::string>(&v)) {
    size_t b = 0;
    while (b < s->size() && std::isspace(static_cast<unsigned char>((*s)[b]))) ++b;
    // from_chars skips no blanks and accepts no plus sign, so both are passed over by hand. " +7"
    // gives 7, "12abc" gives 12 and "3.9" gives 3.
    if (b < s->size() && (*s)[b] == '+') ++b;
    int64_t out = 0;
    // The result code is not needed: when no number is found or it does not fit, from_chars leaves
    // out at 0.
    std::from_chars(s->data() + b, s->data() + s->size(), out);
    return out;
  }
  return 0;
}

std::string dbValueText(const DbValue &v) {
  if (const auto *s = std::get_if<std::string>(&v)) return *s;
  if (const auto *i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto *d = std::get_if<double>(&v)) {
    char buf[32];
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // independent of the locale. That takes at most 24 characters, so buf is large enough; no NUL
    // is written, hence the end pointer.
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, r.ptr);
  }
  return {};
}

DbResult<size_t> DbTable::columnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (equalsNoCase(columns[i], name)) return i;
  }
  return DbError{SQLITE_ERROR, "no column " + std::string(name) + " in the result", statement};
}

DbError sqliteError(sqlite3 *db, std::string_view statement) {
  DbError e;
  e.code = db ? sqlite3_errcode(db) : SQLITE_MISUSE;
  e.message = db ? sqlite3_errmsg(db) : "database is not open";
  e.statement = std::string(statement);
  return e;
}

DbResult<SqliteStmtHandle> sqlitePrepare(sqlite3 *db, std::string_view sql) {
  if (!db) return sqliteError(db, sql);
  // sqlite3_prepare_v2 takes the length as an int. The error keeps just the first 200 bytes of the
  // oversized text.
  if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return DbError{SQLITE_TOOBIG, "statement too long", std::string(sql.substr(0, 200))};
  sqlite3_stmt *raw = nullptr;
  const char *tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  // Ownership is taken before the checks, so every return below finalizes the statement.
  SqliteStmtHandle stmt(raw);
  if (rc != SQLITE_OK) return sqliteError(db, sql);
  // Blank or comment-only text compiles without an error but yields no statement.
  if (!stmt) return DbError{SQLITE_MISUSE, "empty statement", std::string(sql)};
  // The tail lies inside `sql`; copy it so the check can stop at a terminator.
  std::string rest(tail, sql.data() + sql.size());
  if (!onlyBlanksAndComments(rest.c_str()))
    return DbError{SQLITE_MISUSE, "more than one statement", std::string(sql)};
  return stmt;
}

DbResult<void> sqliteBind(sqlite3 *db, sqlite3_stmt *stmt, std::string_view sql,
                          const DbValues &values) {
  int want = sqlite3_bind_parameter_count(stmt);
  // SQLite treats an unbound parameter as NULL without complaint, so a short list would otherwise
  // run with missing values.
  if (static_cast<size_t>(want) != values.size()) {
    return DbError{SQLITE_RANGE,
                   "statement takes " + std::to_string(want) + " values, " +
                       std::to_string(values.size()) + " given",
                   std::string(sql)};
  }
  for (int i = 0; i < want; ++i) {
    const DbValue &v = values[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    if (const auto *n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *n);
    } else if (const auto *d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, i + 1, *d);
    } else if (const auto *s = std::get_if<std::string>(&v)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on how long
      // values lives. Parameters count from 1, the vector from 0.
      rc = sqlite3_bind_text64(stmt, i + 1, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt, i + 1);
    }
    if (rc != SQLITE_OK) return sqliteError(db, sql);
  }
  return {};
}

namespace {

DbResult<SqliteStmtHandle> prepareBound(sqlite3 *db, std::string_view sql, const DbValues &values) {
  auto stmt = sqlitePrepare(db, sql);
  if (!stmt) return stmt;
  if (auto b = sqliteBind(db, stmt.value().get(), sql, values); !b) return b.error();
  return stmt;
}

}  // namespace

DbResult<void> sqliteExec(sqlite3 *db, std::string_view sql, const DbValues &values) {
  auto stmt = prepareBound(db, sql, values);
  if (!stmt) return stmt.error();
  for (;;) {
    int rc = sqlite3_step(stmt.value().get());
    if (rc == SQLITE_DONE) return {};
    // The error is built before the handle finalizes the statement, while the connection still
    // reports this failure.
    if (rc != SQLITE_ROW) return sqliteError(db, sql);
  }
}

DbResult<DbTable> sqliteQuery(sqlite3 *db, std::string_view sql, const DbValues &values) {
  auto stmt = prepareBound(db, sql, values);
  if (!stmt) return stmt.error();
  sqlite3_stmt *s = stmt.value().get();
  DbTable table;
  table.statement = std::string(sql);
  int n = sqlite3_column_count(s);
  for (int i = 0; i < n; ++i) {
    const char *name = sqlite3_column_name(s, i);
    table.columns.emplace_back(name ? name : "");
  }
  for (;;) {
    int rc = sqlite3_step(s);
    // Rows are handed over only after SQLITE_DONE. A failure halfway drops those already read, so
    // a caller never takes a partial result for a whole one.
    if (rc == SQLITE_DONE) return table;
    if (rc != SQLITE_ROW) return sqliteError(db, sql);
    DbValues row;
    row.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(readColumn(s, i));
    table.rows.push_back(std::move(row));
  }
}

}  // namespace morvane
