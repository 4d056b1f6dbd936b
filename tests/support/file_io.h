#pragma once
// Whole-file reads and writes for tests that build folders of their own.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantore::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders; owner read/write unless other permissions are given.
inline void write_file(const std::filesystem::path& path, const std::string& data,
                       std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
  std::filesystem::permissions(path, perms);
}

}  // namespace vantore::testing
