#include "query_rows.h"

#include <optional>
#include <stdexcept>

namespace vantore::testing {

namespace {

nlohmann::json column_json(const db::Row& row, int col) {
  if (row.is_integer(col)) return row.int64(col);
  if (row.is_null(col)) return nullptr;
  return row.text(col);
}

}  // namespace

std::vector<nlohmann::json> query_rows(db::Connection& db, const std::string& sql, const db::SqlParams& params) {
  std::vector<nlohmann::json> out;
  auto done = db.query(sql, params, [&](const db::Row& row) {
    nlohmann::json values = nlohmann::json::object();
    for (int col = 0; col < row.column_count(); ++col) values[row.column_name(col)] = column_json(row, col);
    out.push_back(std::move(values));
  });
  if (!done) throw std::runtime_error(done.error().message + " in: " + sql);
  return out;
}

nlohmann::json query_value(db::Connection& db, const std::string& sql, const db::SqlParams& params) {
  std::optional<nlohmann::json> first;
  auto done = db.query(sql, params, [&](const db::Row& row) {
    if (!first) first = column_json(row, 0);
  });
  if (!done) throw std::runtime_error(done.error().message + " in: " + sql);
  if (!first) throw std::runtime_error("no row from: " + sql);
  return *first;
}

}  // namespace vantore::testing
