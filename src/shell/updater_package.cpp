// The updater of a self-updating installation: a tar.gz package of one installed version,
// signed with Ed25519, unpacked next to the running version and switched to by renaming a
// fresh "current" over the old one. How the new version starts is the platform's part.

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/http_transport.h"
#include "shell/install_root.h"
#include "shell/package_archive.h"
#include "shell/package_release.h"
#include "shell/package_signature.h"
#include "shell/update_version.h"
#include "shell/updater.h"
#include "support/app_identity.h"
#include "support/log.h"
#include "support/path_text.h"
#include "support/uuid.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

// Far above the size of the program with its page, small enough to hold in memory.
constexpr std::size_t kMaxPackageBytes = 256u << 20;

std::optional<std::string> optional_text(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<FoundUpdate, std::string> read_manifest(const std::string& text) {
  const auto body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return std::unexpected(std::string("the update answer is not a JSON object"));
  FoundUpdate update;
  for (auto [key, field] : {std::pair{"version", &update.version}, std::pair{"url", &update.url},
                            std::pair{"signature", &update.signature}}) {
    auto value = optional_text(body, key);
    if (!value || value->empty()) return std::unexpected(fmt::format("the update answer has no \"{}\"", key));
    *field = std::move(*value);
  }
  if (!is_valid_version(update.version))
    return std::unexpected("the update answer names an invalid version: " + update.version.substr(0, 64));
  if (!update.url.starts_with("https://") && !update.url.starts_with("http://"))
    return std::unexpected(std::string("the update answer's package address is not an http(s) URL"));
  update.notes = optional_text(body, "notes");
  update.pub_date = optional_text(body, "pubDate");
  return update;
}

class PackageUpdater final : public Updater {
 public:
  PackageUpdater(std::string address, UpdaterSettings settings)
      : address_(std::move(address)), settings_(std::move(settings)) {}

  std::expected<std::optional<FoundUpdate>, std::string> check() override {
    api::HttpRequest request{"GET", address_, {{"Accept", "application/json"}}, std::nullopt};
    auto response = api::perform_http(request, {});
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status == 204) return std::optional<FoundUpdate>();
    if (response->status < 200 || response->status > 299)
      return std::unexpected(fmt::format("Update check failed with status: {}", response->status));
    auto update = read_manifest(response->body);
    if (!update) return std::unexpected(std::move(update.error()));
    if (compare_versions(update->version, kAgentVersion) <= 0) return std::optional<FoundUpdate>();
    // A version the launcher had to undo would fail again: only a newer one is taken.
    if (auto root = find_install_root(settings_.executable.value_or(own_executable()));
        root && read_failed_version(root->root) == update->version) {
      log::get(log::kShell)
          .warn("Vantore {} did not start here after the last update; waiting for a newer version", update->version);
      return std::optional<FoundUpdate>();
    }
    return std::optional<FoundUpdate>(std::move(*update));
  }

  std::expected<RestartRequest, std::string> download_and_install(const FoundUpdate& update) override {
    // Everything that can be known before the download is settled first, so that an
    // installation that cannot change itself says so instead of failing half-way.
    auto root = find_install_root(settings_.executable.value_or(own_executable()));
    if (!root) return std::unexpected(std::move(root.error()));
    if (settings_.public_key.empty())
      return std::unexpected(
          std::string("This installation cannot update itself: it was built without an update signing key."));
    if (!is_valid_version(update.version))
      return std::unexpected("the update names an invalid version: " + update.version.substr(0, 64));

    api::HttpRequest request{
        "GET", update.url, {{"Accept", "application/octet-stream"}}, std::nullopt, kMaxPackageBytes};
    auto response = api::perform_http(request, {api::kConnectTimeout, settings_.download_timeout});
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299)
      return std::unexpected(fmt::format("Download request failed with status: {}", response->status));

    // Nothing of the package touches the disk before its signature holds.
    if (auto verified = verify_package(response->body, update.signature, settings_.public_key); !verified)
      return std::unexpected(std::move(verified.error()));

    auto installed = install(*root, update.version, response->body);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return RestartRequest{update.version, root->root, restart_executable(*root),
                          root->running_version_dir.filename().string()};
  }

  std::expected<void, std::string> restart(const RestartRequest& request) override {
    auto restarted = settings_.restart ? settings_.restart(request) : restart_by_exec(request);
    if (restarted) return restarted;
    // This process is still the previous version; the next start must be too.
    if (!request.previous_version.empty()) {
      if (auto back = switch_current(request.install_root, request.previous_version); !back)
        log::get(log::kShell).error("could not switch back to Vantore {}: {}", request.previous_version, back.error());
    }
    return restarted;
  }

 private:
  static std::expected<void, std::string> install(const InstallRoot& root, const std::string& version,
                                                  std::string_view package) {
    const fs::path versions = root.root / "versions";
    const fs::path target = versions / version;
    if (target.filename() == root.running_version_dir.filename())
      return std::unexpected("version " + version + " is the one running");

    // Unpacked beside the versions under a name no version can have, then renamed into place.
    const fs::path incoming = versions / (".incoming-" + new_uuid_v4());
    std::error_code error;
    fs::create_directory(incoming, error);
    if (error) return std::unexpected("cannot create " + path_to_utf8(incoming) + ": " + error.message());
    auto fail = [&](std::string text) -> std::expected<void, std::string> {
      std::error_code ignored;
      fs::remove_all(incoming, ignored);
      return std::unexpected(std::move(text));
    };
    if (auto unpacked = unpack_package(package, incoming); !unpacked) return fail(unpacked.error());
    // The signed release file, not the update answer, says what this package is.
    auto release = read_release(incoming);
    if (!release) return fail(release.error());
    if (auto fits = check_release(*release, version, kAgentVersion); !fits) return fail(fits.error());
    if (auto startable = check_program(incoming, root.program_name); !startable) return fail(startable.error());

    // A folder of the same version left by an earlier attempt is replaced as a whole.
    if (fs::exists(fs::symlink_status(target, error))) {
      const fs::path old = versions / (".replaced-" + new_uuid_v4());
      fs::rename(target, old, error);
      if (error) return fail("cannot replace " + path_to_utf8(target) + ": " + error.message());
      fs::remove_all(old, error);
    }
    fs::rename(incoming, target, error);
    if (error) return fail("cannot move the new version into place: " + error.message());
    if (auto switched = switch_current(root.root, version); !switched) return switched;

    prune_versions(root.root, target, root.running_version_dir);
    return {};
  }

  std::string address_;
  UpdaterSettings settings_;
};

}  // namespace

std::unique_ptr<Updater> make_updater(std::string address, UpdaterSettings settings) {
  return std::make_unique<PackageUpdater>(std::move(address), std::move(settings));
}

}  // namespace vantore
