#pragma once
// The store's error and the expected-style result every store operation returns, so a caller
// chooses what to do with a rejected statement instead of catching anything.

#include <string>
#include <utility>
#include <variant>

namespace morvane {

struct DbError {
  int code = 0;           // SQLite's result code (SQLITE_*), or SQLITE_MISUSE for our own checks
  std::string message;    // SQLite's message, or ours
  std::string statement;  // the statement text (never holds values: those are bound)

  // "message (code N) in: statement" — the text that goes to the log and to the operator.
  std::string text() const;
};

template <class T>
class DbResult {
 public:
  DbResult(T value)
      : m_v(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  DbResult(DbError error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T &value() { return std::get<0>(m_v); }
  const T &value() const { return std::get<0>(m_v); }
  // Only when !ok().
  const DbError &error() const { return std::get<1>(m_v); }

 private:
  std::variant<T, DbError> m_v;
};

// The result of an operation that gives nothing but success or an error.
template <>
class DbResult<void> {
 public:
  DbResult() = default;
  DbResult(DbError error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const DbError &error() const { return m_error; }

 private:
  DbError m_error;
  bool m_failed = false;
};

}  // namespace morvane
