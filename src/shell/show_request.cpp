#include "shell/show_request.h"

#include <chrono>
#include <thread>

#include "db/instance_lock.h"
#include "support/log.h"

namespace vantore::shell {

namespace {

constexpr int kTries = 50;
constexpr std::chrono::milliseconds kBetweenTries{200};

}  // namespace

int hand_over_to_running_instance(const std::filesystem::path& data_dir, bool autostart) {
  auto& log = log::get(log::kShell);
  if (autostart) {
    log.info("{}: this launch at sign-in ends", db::data_dir_in_use_message(data_dir));
    return 0;
  }
  for (int i = 0; i < kTries; ++i) {
    if (request_show(data_dir)) {
      log.info("{}: asked it to show its window", db::data_dir_in_use_message(data_dir));
      return 0;
    }
    std::this_thread::sleep_for(kBetweenTries);
  }
  log.warn("{}, which did not answer the request to show its window", db::data_dir_in_use_message(data_dir));
  return 0;
}

std::optional<int> claim_data_folder(StartupConfig& config, bool autostart,
                                     const std::function<void(const std::string&)>& report) {
  auto data_dir = resolve_data_dir(config);
  if (!data_dir) {
    report(data_dir.error());
    return 1;
  }
  auto lock = db::InstanceLock::acquire(*data_dir);
  if (!lock && lock.error().in_use) return hand_over_to_running_instance(*data_dir, autostart);
  if (!lock) {
    report(lock.error().message);
    return 1;
  }
  config.data_dir = *data_dir;
  config.instance_lock = std::move(*lock);
  return std::nullopt;
}

}  // namespace vantore::shell
