/*
 * Gives store tests a scratch directory, direct SQL access to the database file and a catcher for
 * log lines. A test usually takes a path from TempDir, lets the store work on it, and then checks
 * or alters the same file through RawDb. Setup and SQL preparation errors are thrown as
 * std::runtime_error, which ends the test at once. TempDir has to outlive whatever holds files
 * open inside it.
 */
#pragma once
// Helpers for the store tests: a temporary directory per test and an independent SQLite
// connection to look at (or prepare) the database file without going through tClientDb.

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/logsink.h"

namespace storetest {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string
    // and the path is taken from it afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "morvane-store-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path &path() const { return m_path; }
  std::string file(const std::string &name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

using Rows = std::vector<std::vector<std::string>>;

// A second connection of its own; NULL reads as the text "<null>".
class RawDb {
 public:
  // A missing file is created, so a wrong path shows up as an empty database and not as an open
  // error.
  explicit RawDb(const std::string &file) {
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error("open failed");
  }
  ~RawDb() { sqlite3_close_v2(m_db); }
  // A copy would close the same connection a second time.
  RawDb(const RawDb &) = delete;
  RawDb &operator=(const RawDb &) = delete;

  void exec(const std::string &sql) {
    char *err = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // SQLite allocated the message, so it is copied before sqlite3_free releases it.
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg + " in " + sql);
    }
  }

  Rows query(const std::string &sql) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in " + sql);
    Rows rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // The text belongs to the statement and is valid until the next step, hence the copy into
        // the row. Numbers arrive converted to text, so 5 compares as "5".
        const unsigned char *t = sqlite3_column_text(st, i);
        row.emplace_back(t ? reinterpret_cast<const char *>(t) : "<null>");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
  }

  std::string scalar(const std::string &sql) {
    Rows r = query(sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }

  // Every schema entry and every row of every table, as one comparable text.
  std::string dump() {
    std::string out;
    for (auto &row : query("select type, name, tbl_name, sql from sqlite_master order by rowid")) {
      for (auto &c : row) out += c + "|";
      out += "\n";
    }
    // Fixed ordering by name and rowid makes two dumps of an unchanged file equal.
    for (auto &t : query("select name from sqlite_master where type='table' order by name")) {
      out += "== " + t[0] + "\n";
      for (auto &row : query("select * from [" + t[0] + "] order by rowid")) {
        for (auto &c : row) out += c + "|";
        out += "\n";
      }
    }
    return out;
  }

 private:
  sqlite3 *m_db = nullptr;
};

// A file that cannot be opened reads as an empty string.
inline std::string fileBytes(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the log lines of the code under test.
class RecordingSink : public morvane::LogSink {
 public:
  RecordingSink() { morvane::installLogSink(this); }
  // Uninstalls by passing null and does not restore an earlier sink, so two of these should not
  // overlap.
  ~RecordingSink() override { morvane::installLogSink(nullptr); }
  void AddLogText(std::string_view text, bool) override {
    std::lock_guard l(m_mutex);
    m_lines.emplace_back(text);
  }
  // Forwards without locking, because AddLogText takes the non-recursive mutex itself.
  void AddLogText1(std::string_view text, bool) override { AddLogText(text, false); }
  void AddLog(int code, int) override { AddLogText("code " + std::to_string(code), false); }
  std::vector<std::string> lines() {
    std::lock_guard l(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace storetest
