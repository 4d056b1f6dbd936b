// Self-update on Windows is not built yet: packages for Windows need their own installer
// (replacing a running .exe works differently there). Every attempt says so plainly; the
// update task then shows it only when the employee asked for the update.

#include "shell/updater.h"

namespace vantore {

namespace {

constexpr const char* kNotAvailable = "This installation cannot update itself: self-update is not available on Windows yet.";

class UnavailableUpdater : public Updater {
 public:
  std::expected<std::optional<FoundUpdate>, std::string> check() override { return std::unexpected(kNotAvailable); }
  std::expected<RestartRequest, std::string> download_and_install(const FoundUpdate&) override {
    return std::unexpected(kNotAvailable);
  }
  std::expected<void, std::string> restart(const RestartRequest&) override { return std::unexpected(kNotAvailable); }
};

}  // namespace

std::unique_ptr<Updater> make_updater(std::string, UpdaterSettings) { return std::make_unique<UnavailableUpdater>(); }

std::expected<void, std::string> restart_by_exec(const RestartRequest&) { return std::unexpected(kNotAvailable); }

}  // namespace vantore
