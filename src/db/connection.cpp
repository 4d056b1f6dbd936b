#include "db/connection.h"

#include "db/sqlite_block_pool.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace vantore::db {

namespace {

constexpr int kCheckBusyTimeoutMs = 5000;

// Anything but whitespace and empty statements after the first statement.
bool has_further_statement(const char* tail, const char* end) {
  for (; tail < end; ++tail) {
    const char c = *tail;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return true;
  }
  return false;
}

}  // namespace

SqlArg::SqlArg(const SqlValue& value) {
  std::visit(
      [this](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) value_ = std::string_view(v);
        else value_ = v;
      },
      value);
}

int Row::column_count() const { return sqlite3_column_count(stmt_); }

bool Row::is_integer(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_INTEGER; }

bool Row::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Row::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Row::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Row::text(int col) const { return std::string(text_view(col)); }

std::string_view Row::text_view(int col) const {
  // sqlite3_column_text before sqlite3_column_bytes: the byte count then refers to UTF-8.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (data == nullptr) return {};
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Row::optional_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

int Row::column(std::string_view name) const {
  for (int col = 0, count = column_count(); col < count; ++col)
    if (const char* found = sqlite3_column_name(stmt_, col); found != nullptr && name == found) return col;
  throw std::out_of_range("the query has no column named " + std::string(name));
}

std::string Row::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name != nullptr ? name : std::string();
}

std::optional<std::int64_t> Row::optional_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

namespace {

DbResult<sqlite3*> open_with(const std::string& path, int flags) {
  // Before SQLite's first use in the process, which takes no allocator after it.
  (void)install_sqlite_block_pool();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError error{db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc & 0xff};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  return db;
}

}  // namespace

DbResult<Connection> Connection::open(const std::string& path) {
  // NOMUTEX: the owner serialises every use, so SQLite's own locking is not needed.
  auto db = open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(db.error());
  return Connection(*db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), kept_(std::exchange(other.kept_, {})) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    kept_ = std::exchange(other.kept_, {});
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  for (const KeptStatement& kept : kept_) sqlite3_finalize(kept.stmt);
  kept_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

DbError Connection::last_error() const { return DbError{sqlite3_errmsg(db_), sqlite3_errcode(db_) & 0xff}; }

bool is_damaged(const DbError& error) { return error.code == SQLITE_NOTADB || error.code == SQLITE_CORRUPT; }

bool is_locked(const DbError& error) { return error.code == SQLITE_BUSY || error.code == SQLITE_LOCKED; }

DbResult<void> Connection::quick_check() {
  // On a read-only connection of its own: a writing connection that has read a damaged file
  // folds the journal into it or removes the journal when it closes. This one has read
  // nothing yet, so closing it after a failed check leaves the files as they were.
  const char* file = sqlite3_db_filename(db_, "main");
  auto looking = open_with(file != nullptr ? file : "", SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!looking) return std::unexpected(looking.error());
  Connection reader(*looking);
  // As long as the queue's own statements wait for another program's lock.
  sqlite3_busy_timeout(reader.db_, kCheckBusyTimeoutMs);
  std::vector<std::string> findings;
  auto done = reader.query("PRAGMA quick_check", {}, [&](const Row& row) { findings.push_back(row.text(0)); });
  if (!done) return done;
  if (findings.size() == 1 && findings.front() == "ok") return {};
  // A finding can list hundreds of pages, one per line; its beginning says enough.
  std::string first = findings.empty() ? std::string("no answer") : findings.front();
  for (char& c : first)
    if (c == '\n') c = ' ';
  constexpr std::size_t kShown = 200;
  if (first.size() > kShown) first = first.substr(0, kShown) + "…";
  return std::unexpected(DbError{"the file failed its integrity check: " + first, SQLITE_CORRUPT});
}

DbResult<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

DbResult<void> Connection::exec_script(std::string_view sql) {
  const std::string script(sql);  // sqlite3_exec needs a terminated string
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    DbError error{message != nullptr ? message : sqlite3_errmsg(db_), rc & 0xff};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

DbResult<sqlite3_stmt*> Connection::prepare(std::string_view sql, SqlArgs args) { return prepare_bound(sql, args); }

DbResult<sqlite3_stmt*> Connection::prepare(std::string_view sql, const SqlParams& params) {
  return prepare_bound(sql, params);
}

template <class Values>
DbResult<sqlite3_stmt*> Connection::prepare_bound(std::string_view sql, const Values& values) {
  sqlite3_stmt* stmt = nullptr;
  for (KeptStatement& kept : kept_) {
    if (!kept.in_use && kept.sql == sql) {
      kept.in_use = true;
      stmt = kept.stmt;
      break;
    }
  }
  if (stmt == nullptr) {
    const bool keep = kept_.size() < kMaxKeptStatements;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt,
                           &tail) != SQLITE_OK)
      return std::unexpected(last_error());
    if (stmt == nullptr) return std::unexpected(DbError{"no SQL statement given"});
    if (has_further_statement(tail, sql.data() + sql.size())) {
      sqlite3_finalize(stmt);
      return std::unexpected(DbError{"more than one SQL statement given where one was expected"});
    }
    if (keep) kept_.push_back(KeptStatement{std::string(sql), stmt, true});
  }
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(expected) != values.size()) {
    release(stmt);
    return std::unexpected(DbError{"statement expects " + std::to_string(expected) + " parameters but " +
                                   std::to_string(values.size()) + " were given"});
  }
  int index = 0;
  for (const SqlArg arg : values) {
    ++index;
    // Text is bound without a copy (SQLITE_STATIC): the caller's values outlive this run of
    // the statement, and release() clears the bindings before the call that bound them returns.
    const int rc = std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(stmt, index);
          else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(stmt, index, value);
          else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(stmt, index, value);
          else return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
        },
        arg.value());
    if (rc != SQLITE_OK) {
      DbError error = last_error();
      release(stmt);
      return std::unexpected(std::move(error));
    }
  }
  return stmt;
}

DbResult<bool> Connection::step(sqlite3_stmt* stmt) {
  switch (sqlite3_step(stmt)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return std::unexpected(last_error());
  }
}

void Connection::release(sqlite3_stmt* stmt) {
  for (KeptStatement& kept : kept_) {
    if (kept.stmt == stmt) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      kept.in_use = false;
      return;
    }
  }
  sqlite3_finalize(stmt);
}

DbResult<std::int64_t> Connection::execute(std::string_view sql, SqlArgs args) { return run(prepare(sql, args)); }

DbResult<std::int64_t> Connection::execute(std::string_view sql, const SqlParams& params) {
  return run(prepare(sql, params));
}

DbResult<std::int64_t> Connection::run(DbResult<sqlite3_stmt*> stmt) {
  if (!stmt) return std::unexpected(stmt.error());
  // Step to the end so statements that return rows (RETURNING, some PRAGMAs) complete too.
  for (;;) {
    auto more = step(*stmt);
    if (!more) {
      release(*stmt);
      return std::unexpected(more.error());
    }
    if (!*more) break;
  }
  release(*stmt);
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

DbResult<ContentStamp> Connection::content_stamp() {
  ContentStamp stamp{.own_changes = sqlite3_total_changes64(db_)};
  // Two plain pragmas on kept statements: the table-valued pragma_data_version and
  // pragma_schema_version would parse and prepare a statement of their own at every run.
  auto data = query_int64("PRAGMA data_version");
  if (!data) return std::unexpected(data.error());
  auto schema = query_int64("PRAGMA schema_version");
  if (!schema) return std::unexpected(schema.error());
  stamp.data_version = data->value_or(0);
  stamp.schema_version = schema->value_or(0);
  return stamp;
}

DbResult<std::optional<std::int64_t>> Connection::query_int64(std::string_view sql, SqlArgs args) {
  return first_int64(prepare(sql, args));
}

DbResult<std::optional<std::int64_t>> Connection::query_int64(std::string_view sql, const SqlParams& params) {
  return first_int64(prepare(sql, params));
}

DbResult<std::optional<std::int64_t>> Connection::first_int64(DbResult<sqlite3_stmt*> stmt) {
  std::optional<std::int64_t> first;
  bool seen = false;
  auto on_row = [&](const Row& row) {
    if (seen) return;
    seen = true;
    first = row.optional_int64(0);
  };
  auto done = each_row(std::move(stmt), on_row);
  if (!done) return std::unexpected(done.error());
  return first;
}

}  // namespace vantore::db
