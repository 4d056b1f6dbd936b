#pragma once
// Update packages are gzip-compressed tar archives of one installed version of the program:
// its executables and the "ui" folder with the built page, at the top of the archive.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantore {

struct PackageEntry {
  enum class Kind { File, Directory, Symlink };
  std::string path;  // inside the archive, '/' separated
  Kind kind = Kind::File;
  std::string data;  // a file's contents or a link's target
  unsigned mode = 0644;
};

// The archive of exactly these entries, names as given.
std::expected<std::string, std::string> pack_entries(const std::vector<PackageEntry>& entries);

// The archive of everything inside `folder` (regular files, folders and symbolic links, names
// relative to `folder`, in a fixed order).
std::expected<std::string, std::string> pack_folder(const std::filesystem::path& folder);

// Unpacks into the existing empty folder `into`. Every name must stay inside it: absolute
// names, ".." parts, hard links, devices and links pointing outside are refused, and nothing
// is written through a symbolic link. On failure `into` may hold part of the package; the
// caller removes it.
std::expected<void, std::string> unpack_package(std::string_view package, const std::filesystem::path& into);

}  // namespace vantore
