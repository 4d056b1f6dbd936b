#pragma once
// A second, independent connection on a queue file, for building fixtures and inspecting them.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "db/connection.h"
#include "support/path_text.h"

namespace vantore::testing {

inline db::Connection open_raw(const std::filesystem::path& file) {
  auto opened = db::Connection::open(path_to_utf8(file));
  if (!opened) throw std::runtime_error(opened.error().message);
  return std::move(*opened);
}

// Runs SQL statements; throws with the database's text when one fails.
inline void run(db::Connection& c, const std::string& script) {
  auto done = c.exec_script(script);
  if (!done) throw std::runtime_error(done.error().message + " in: " + script);
}

}  // namespace vantore::testing
