#pragma once
// Queue files written the way earlier versions of the program left them: the base schema and
// the migrations up to a version, nothing after it.

#include <filesystem>

#include "db/connection.h"

namespace vantore::testing {

// A connection of its own on `file` (created when missing), with foreign keys on as the
// program has them.
db::Connection open_raw_queue_file(const std::filesystem::path& file);

// Writes the schema of `version` into `file` and sets its user_version.
void write_queue_file_at_version(const std::filesystem::path& file, int version);

}  // namespace vantore::testing
