#include "temp_dir.h"

#include <system_error>

#include "support/uuid.h"

namespace vantore::testing {

TempDir::TempDir() : path_(std::filesystem::temp_directory_path() / ("vantore-test-" + new_uuid_v4())) {
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vantore::testing
