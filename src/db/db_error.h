#pragma once
// A failure of the local database, carrying SQLite's own description.

#include <expected>
#include <string>

#include "support/command_error.h"

namespace vantore::db {

struct DbError {
  std::string message;
  int code = 0;  // SQLite's primary result code when SQLite gave one
};

template <class T>
using DbResult = std::expected<T, DbError>;

// "LOCAL_DB_ERROR" with the database's text, as a command returns it to the page.
inline CommandError to_command_error(const DbError& error) { return {"LOCAL_DB_ERROR", error.message, std::nullopt}; }

}  // namespace vantore::db
