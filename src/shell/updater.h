#pragma once
// The updater plug-in: asks the update address whether a newer version exists, downloads,
// verifies and installs its package, and restarts the program into it. One implementation
// per operating system.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantore {

// A newer version offered by the update address.
struct FoundUpdate {
  std::string version;
  std::string url;        // where the package is downloaded from
  std::string signature;  // Base64 Ed25519 signature of the package's bytes
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// What a restart starts in place of the running process.
struct RestartRequest {
  std::string version;  // the version just installed
  std::filesystem::path install_root;
  std::filesystem::path executable;  // what starts "current": <root>/current/<program> on Linux,
                                     // the launcher at <root> on Windows
  std::string previous_version;      // what "current" goes back to when the new one cannot start
};

// Starts the new version. Success means the restart is under way (the handler may replace the
// process and never return, or arrange for that to happen); an error text means it cannot be
// done and the old version keeps running.
using RestartHandler = std::function<std::expected<void, std::string>(const RestartRequest&)>;

// Replaces the running process with `request.executable`, passing the same arguments as the
// running process got (on Windows: starts the launcher, which waits for this process, and
// ends this process). Returns only on failure.
std::expected<void, std::string> restart_by_exec(const RestartRequest& request);

// The public key update packages must be signed with, as configured at build time (Base64;
// empty when the build has none, and then nothing can be installed).
std::string_view built_in_update_public_key();

struct UpdaterSettings {
  std::string public_key{built_in_update_public_key()};
  // The running program; the process's own executable when absent.
  std::optional<std::filesystem::path> executable;
  RestartHandler restart = restart_by_exec;
  std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};
};

class Updater {
 public:
  virtual ~Updater() = default;

  // A version newer than the running one, none, or why the address could not tell.
  virtual std::expected<std::optional<FoundUpdate>, std::string> check() = 0;

  // Downloads the package, verifies its signature and installs it; what to restart into.
  virtual std::expected<RestartRequest, std::string> download_and_install(const FoundUpdate& update) = 0;

  // Starts the installed version. When that fails, "current" goes back to the previous
  // version, which keeps running, and the failure is returned.
  virtual std::expected<void, std::string> restart(const RestartRequest& request) = 0;
};

// The platform's updater for one update address.
std::unique_ptr<Updater> make_updater(std::string address, UpdaterSettings settings);

}  // namespace vantore
