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

}  // namespace vantore::shell
