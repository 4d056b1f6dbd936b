#include "db/instance_lock.h"

#include "support/path_text.h"

namespace vantore::db {

std::string data_dir_in_use_message(const std::filesystem::path& data_dir) {
  return "the data folder " + path_to_utf8(data_dir) + " is in use by another Vantore process";
}

}  // namespace vantore::db
