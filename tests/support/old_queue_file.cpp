#include "old_queue_file.h"

#include <stdexcept>
#include <string>

#include "db/schema.h"

namespace vantore::testing {

namespace {

void run(db::Connection& c, const std::string& script) {
  if (auto done = c.exec_script(script); !done) throw std::runtime_error(done.error().message + " in: " + script);
}

}  // namespace

db::Connection open_raw_queue_file(const std::filesystem::path& file) {
  auto opened = db::Connection::open(file.string());
  if (!opened) throw std::runtime_error(opened.error().message);
  run(*opened, "PRAGMA foreign_keys = ON");
  return std::move(*opened);
}

void write_queue_file_at_version(const std::filesystem::path& file, int version) {
  auto c = open_raw_queue_file(file);
  run(c, std::string(db::sql::kBaseSchema));
  for (const auto& migration : db::sql::kMigrations)
    if (migration.version <= version) run(c, std::string(migration.script));
  run(c, "PRAGMA user_version = " + std::to_string(version));
}

}  // namespace vantore::testing
