#pragma once
// A query's rows as JSON objects keyed by the columns' names (integers, texts and nulls), so
// that a column added to a query shifts nothing a test reads.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"

namespace vantore::testing {

// Throws std::runtime_error when the statement fails.
std::vector<nlohmann::json> query_rows(db::Connection& db, const std::string& sql, const db::SqlParams& params = {});
// The first column of the first row (a count, a sum, one stored value); throws when there is none.
nlohmann::json query_value(db::Connection& db, const std::string& sql, const db::SqlParams& params = {});

}  // namespace vantore::testing
