#pragma once
// A second launch of the desktop program on a data folder that is in use hands over to the
// running program: it asks that one to show its window and ends. The running program
// listens for the request (Linux: a socket inside the private data folder; Windows: a
// message-only window named after the folder).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/startup.h"

namespace vantore::shell {

class ShowRequestListener {
 public:
  // `on_show` runs on the listener's own thread; hand the work to the GUI thread from there.
  static std::expected<std::unique_ptr<ShowRequestListener>, std::string> start(const std::filesystem::path& data_dir,
                                                                                std::function<void()> on_show);
  ~ShowRequestListener();
  ShowRequestListener(const ShowRequestListener&) = delete;
  ShowRequestListener& operator=(const ShowRequestListener&) = delete;

  struct Impl;

 private:
  explicit ShowRequestListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Asks the program running on `data_dir` to show its window; false when nothing answered.
bool request_show(const std::filesystem::path& data_dir);

// For a launch that found its data folder in use; answers the exit code (0). A launch at
// sign-in just ends; any other asks the running program to show its window, trying for a
// few seconds in case that one is still starting and not listening yet.
int hand_over_to_running_instance(const std::filesystem::path& data_dir, bool autostart);

// The desktop program's first step: finds its data folder and takes the folder's lock into
// `config`. Answers nothing when this launch goes on, or the exit code when it ends here:
// handed over to the running program (0), or the folder unusable (1, told through `report`).
std::optional<int> claim_data_folder(StartupConfig& config, bool autostart,
                                     const std::function<void(const std::string&)>& report);

}  // namespace vantore::shell
