#pragma once
// A screen without a screen: monitors of chosen sizes filled with deterministic patterns,
// all-black monitors for the blank case, or a scripted grab failure. Backs the simulated
// host in tests and the headless driver.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/rgba_image.h"
#include "capture/screen_grabber.h"

namespace vantore {

struct TestMonitor {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool black = false;  // every pixel black (alpha 255), as a locked screen delivers
};

class TestPatternGrabber final : public ScreenGrabber {
 public:
  // One patterned 1920 × 1080 monitor.
  TestPatternGrabber();
  explicit TestPatternGrabber(std::vector<TestMonitor> monitors);

  // Replaces the monitors and clears a scripted failure. An empty list grabs as
  // "no monitors were found".
  void set_monitors(std::vector<TestMonitor> monitors);
  // Turns every current monitor black, keeping the sizes.
  void set_blank();
  // Every later grab fails with this text (one of the ScreenGrabber failure texts).
  void set_failure(std::string error);

  std::expected<std::vector<RgbaImage>, std::string> grab_monitors() override;

  // The picture of monitor `index`: colour gradients across and down with a checkerboard
  // whose cell count depends on the index, so that monitors hash differently.
  static RgbaImage pattern(std::uint32_t width, std::uint32_t height, std::uint32_t index);
  static RgbaImage black(std::uint32_t width, std::uint32_t height);

 private:
  mutable std::mutex mutex_;
  std::vector<TestMonitor> monitors_;
  std::optional<std::string> failure_;
};

}  // namespace vantore
