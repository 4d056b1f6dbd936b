#pragma once
// The queue file through a connection of its own, as any other reader would see it while the
// agent runs.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantore::headless {

class QueueFile {
 public:
  explicit QueueFile(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 10'000);
  }
  ~QueueFile() { sqlite3_close(db_); }
  QueueFile(const QueueFile&) = delete;
  QueueFile& operator=(const QueueFile&) = delete;

  // Every row as a JSON object keyed by the columns' names (integers, texts and nulls).
  std::vector<nlohmann::json> rows(const std::string& sql, const std::vector<nlohmann::json>& params = {}) {
    std::vector<nlohmann::json> out;
    each_row(sql, params, [&](sqlite3_stmt* statement) {
      nlohmann::json row = nlohmann::json::object();
      for (int c = 0; c < sqlite3_column_count(statement); ++c)
        row[sqlite3_column_name(statement, c)] = column(statement, c);
      out.push_back(std::move(row));
    });
    return out;
  }
  // The first column of the first row, or -1 when there is no row.
  std::int64_t number(const std::string& sql) {
    std::int64_t found = -1;
    bool first = true;
    each_row(sql, {}, [&](sqlite3_stmt* statement) {
      if (first) found = sqlite3_column_int64(statement, 0);
      first = false;
    });
    return found;
  }

 private:
  template <typename Fn>
  void each_row(const std::string& sql, const std::vector<nlohmann::json>& params, Fn&& fn) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (params[i].is_string())
        sqlite3_bind_text(statement, at, params[i].get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_int64(statement, at, params[i].get<std::int64_t>());
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) fn(statement);
    if (step != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }
  static nlohmann::json column(sqlite3_stmt* statement, int c) {
    switch (sqlite3_column_type(statement, c)) {
      case SQLITE_INTEGER: return sqlite3_column_int64(statement, c);
      case SQLITE_NULL: return nullptr;
      default: return reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
    }
  }

  sqlite3* db_ = nullptr;
};

}  // namespace vantore::headless
