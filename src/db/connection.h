#pragma once
// A thin RAII layer over one sqlite3 connection: prepared statements with bound values.
// Not thread-safe by itself; LocalQueue serialises every use behind its mutex.

#include <chrono>
#include <concepts>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/db_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantore::db {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;

// One value bound for one run of a statement, text borrowed rather than copied: a braced list
// of them (`db.query(sql, {employee, start}, …)`) costs no allocation. It refers to what it was
// made from, so it lives only as long as the call it is written in.
class SqlArg {
 public:
  SqlArg(std::nullptr_t) {}
  template <std::integral T>
  SqlArg(T value) : value_(static_cast<std::int64_t>(value)) {}
  SqlArg(double value) : value_(value) {}
  SqlArg(std::string_view value) : value_(value) {}
  SqlArg(const std::string& value) : value_(std::string_view(value)) {}
  SqlArg(const char* value) : value_(std::string_view(value)) {}
  SqlArg(const SqlValue& value);

  const std::variant<std::nullptr_t, std::int64_t, double, std::string_view>& value() const { return value_; }

 private:
  std::variant<std::nullptr_t, std::int64_t, double, std::string_view> value_;
};
using SqlArgs = std::initializer_list<SqlArg>;

// Moves whenever what a query reads may have changed: the rows this connection has written,
// SQLite's data version (which moves with every commit of another connection) and the schema
// version. Two equal stamps mean that every query gives what it gave before.
struct ContentStamp {
  std::int64_t own_changes = 0;
  std::int64_t data_version = 0;
  std::int64_t schema_version = 0;
  bool operator==(const ContentStamp&) const = default;
};

// One result row; columns read by index in the order of the SELECT.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int column_count() const;
  bool is_null(int col) const;
  bool is_integer(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  // The text without a copy, valid until the statement steps on or is released.
  std::string_view text_view(int col) const;
  std::optional<std::string> optional_text(int col) const;
  std::optional<std::int64_t> optional_int64(int col) const;

  // The same by column name, so that a column added to a query cannot shift what is read.
  // A name the query does not have is a programming error and throws std::out_of_range.
  int column(std::string_view name) const;
  std::string column_name(int col) const;
  bool is_null(std::string_view name) const { return is_null(column(name)); }
  std::int64_t int64(std::string_view name) const { return int64(column(name)); }
  std::string text(std::string_view name) const { return text(column(name)); }
  std::optional<std::string> optional_text(std::string_view name) const { return optional_text(column(name)); }
  std::optional<std::int64_t> optional_int64(std::string_view name) const { return optional_int64(column(name)); }

 private:
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  static DbResult<Connection> open(const std::string& path);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // How long a statement waits for a file locked by another process before failing "busy".
  DbResult<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // Runs a script of one or more statements without parameters.
  DbResult<void> exec_script(std::string_view sql);
  // Runs one statement with parameters ?1, ?2, …; returns the number of changed rows.
  // The number of parameters must match the statement's placeholders, and text after the
  // first statement is refused rather than silently ignored (both also hold for `query`).
  // Each takes its values as a braced list (nothing copied) or as a SqlParams built before.
  DbResult<std::int64_t> execute(std::string_view sql, SqlArgs args = {});
  DbResult<std::int64_t> execute(std::string_view sql, const SqlParams& params);
  // Runs one query and calls `on_row` for every row.
  template <class OnRow>
  DbResult<void> query(std::string_view sql, SqlArgs args, OnRow&& on_row) {
    return each_row(prepare(sql, args), on_row);
  }
  template <class OnRow>
  DbResult<void> query(std::string_view sql, const SqlParams& params, OnRow&& on_row) {
    return each_row(prepare(sql, params), on_row);
  }
  // The first column of the first row, or nothing when there is no row (or it is NULL).
  DbResult<std::optional<std::int64_t>> query_int64(std::string_view sql, SqlArgs args = {});
  DbResult<std::optional<std::int64_t>> query_int64(std::string_view sql, const SqlParams& params);

  // The stamp of the file's contents now.
  DbResult<ContentStamp> content_stamp();
  // "PRAGMA quick_check": a failure with the damage code when the file's pages do not hold together.
  DbResult<void> quick_check();

  // "BEGIN DEFERRED" … "COMMIT"; "ROLLBACK" when `body` fails.
  template <class Body>
  DbResult<void> transaction(Body&& body);

  sqlite3* raw() const { return db_; }

 private:
  // A statement kept prepared for its SQL text and used again by the next call with the same
  // text: parsing and planning cost more than most of the queue's statements themselves.
  struct KeptStatement {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  // Enough for every statement of the program's own; SQL beyond them is prepared each time.
  static constexpr std::size_t kMaxKeptStatements = 48;

  explicit Connection(sqlite3* db) : db_(db) {}
  DbError last_error() const;
  // A statement with the values bound, to be handed back to release() however its use ends.
  DbResult<sqlite3_stmt*> prepare(std::string_view sql, SqlArgs args);
  DbResult<sqlite3_stmt*> prepare(std::string_view sql, const SqlParams& params);
  template <class Values>
  DbResult<sqlite3_stmt*> prepare_bound(std::string_view sql, const Values& values);
  // Steps a prepared statement to its end: the number of changed rows.
  DbResult<std::int64_t> run(DbResult<sqlite3_stmt*> stmt);
  DbResult<std::optional<std::int64_t>> first_int64(DbResult<sqlite3_stmt*> stmt);
  template <class OnRow>
  DbResult<void> each_row(DbResult<sqlite3_stmt*> stmt, OnRow& on_row);
  // Steps once: true with a row, false when done.
  DbResult<bool> step(sqlite3_stmt* stmt);
  // A kept statement is reset and unbound for its next use (holding no lock meanwhile); any
  // other is finalised.
  void release(sqlite3_stmt* stmt);
  void close();

  sqlite3* db_ = nullptr;
  std::vector<KeptStatement> kept_;
};

// The file is not a database, or is damaged: opening it again will not help.
bool is_damaged(const DbError& error);
// Another connection holds the file locked; trying again later may succeed.
bool is_locked(const DbError& error);

template <class OnRow>
DbResult<void> Connection::each_row(DbResult<sqlite3_stmt*> stmt, OnRow& on_row) {
  if (!stmt) return std::unexpected(stmt.error());
  // Released however the loop ends, also when `on_row` throws.
  struct Release {
    Connection& connection;
    sqlite3_stmt* stmt;
    ~Release() { connection.release(stmt); }
  } release_at_end{*this, *stmt};
  for (;;) {
    auto more = step(*stmt);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    on_row(Row(*stmt));
  }
  return {};
}

template <class Body>
DbResult<void> Connection::transaction(Body&& body) {
  // Through kept statements, like any other: no parsing for each transaction.
  if (auto begun = execute("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  DbResult<void> outcome = body(*this);
  if (outcome) {
    if (auto committed = execute("COMMIT"); !committed) outcome = std::unexpected(committed.error());
  }
  if (!outcome) (void)execute("ROLLBACK");
  return outcome;
}

}  // namespace vantore::db
