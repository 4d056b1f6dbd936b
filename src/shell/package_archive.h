#pragma once
// Update packages are gzip-compressed tar archives of one installed version of the program:
// its executables and the "ui" folder with the built page, at the top of the archive.

#include <expected>
#include <filesystem>
#include <optional>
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

// The entries of everything inside `folder` (regular files, folders and symbolic links, names
// relative to `folder`, in a fixed order).
std::expected<std::vector<PackageEntry>, std::string> folder_entries(const std::filesystem::path& folder);

// The archive of `folder_entries(folder)`.
std::expected<std::string, std::string> pack_folder(const std::filesystem::path& folder);

// Unpacks into the existing empty folder `into`. Every name must stay inside it: absolute
// names, ".." parts, hard links, devices and links pointing outside are refused, and nothing
// is written through a symbolic link. Once everything is in place every link is resolved as
// the file system would, through the other links, so that a chain of links each harmless on
// its own cannot lead out either. On failure `into` may hold part of the package; the caller
// removes it.
std::expected<void, std::string> unpack_package(std::string_view package, const std::filesystem::path& into);

// Where `name` (relative, '/' separated) inside `folder` leads when every link on the way is
// followed as the file system would, as a path relative to `folder`; nothing when any step
// leaves `folder` (an absolute link, a ".." above it) or the links go round in circles.
// Parts that do not exist are taken as they are.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    const std::filesystem::path& name);

}  // namespace vantore
