#include "shell/install_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "support/uuid.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCannotUpdate = "This installation cannot update itself: ";

bool is_under(const fs::path& path, const fs::path& folder) {
  auto it = path.begin();
  for (const auto& part : folder) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// Makes a rename in `folder` survive a power cut.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<InstallRoot, std::string> find_install_root(const fs::path& executable) {
  std::error_code error;
  const fs::path exe = fs::canonical(executable, error);
  if (error)
    return std::unexpected(kCannotUpdate + std::string("its program file cannot be found (") + error.message() + ").");
  for (const char* system_folder : {"/usr", "/bin", "/sbin", "/lib"}) {
    if (is_under(exe, system_folder))
      return std::unexpected(kCannotUpdate +
                             std::string("it was installed by the system's package manager; update it from there."));
  }
  InstallRoot found;
  found.program_name = exe.filename().string();
  found.running_version_dir = exe.parent_path();
  const fs::path versions = found.running_version_dir.parent_path();
  found.root = versions.parent_path();
  if (versions.filename() != "versions" || !fs::is_symlink(found.root / "current", error))
    return std::unexpected(kCannotUpdate + found.running_version_dir.string() +
                           " is not a versions folder of a Vantore installation (it may be a build folder).");
  for (const fs::path& folder : {found.root, versions}) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      return std::unexpected(kCannotUpdate + folder.string() + " cannot be changed by this user.");
  }
  return found;
}

fs::path own_executable() { return "/proc/self/exe"; }

fs::path restart_executable(const InstallRoot& root) { return root.root / "current" / root.program_name; }

std::expected<void, std::string> switch_current(const fs::path& root, const std::string& version) {
  const fs::path fresh = root / (".current-" + new_uuid_v4());
  std::error_code error;
  fs::create_symlink(fs::path("versions") / version, fresh, error);
  if (error) return std::unexpected("cannot create the link to the new version: " + error.message());
  // rename(2) replaces the old link in one step.
  if (::rename(fresh.c_str(), (root / "current").c_str()) != 0) {
    const int saved = errno;
    fs::remove(fresh, error);
    return std::unexpected(std::string("cannot switch to the new version: ") + std::strerror(saved));
  }
  sync_folder(root);
  return {};
}

}  // namespace vantore
