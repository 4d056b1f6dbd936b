#pragma once
// A screen without a screen: monitors of chosen sizes filled with deterministic patterns
// (gradients, seeded noise, uniform grey), all-black monitors for the blank case, or a
// scripted grab failure. Backs the simulated host in tests and the headless driver.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/rgba_image.h"
#include "capture/screen_grabber.h"

namespace vantore {

// What a simulated monitor shows. Every picture is opaque (alpha 255).
enum class TestPattern {
  Gradient,  // colour gradients with a checkerboard (TestPatternGrabber::pattern)
  Noise,     // seeded random colours: hard to compress, the slowest case for the encoder
  Black,     // every pixel black, as a locked screen delivers
  Grey,      // one uniform mid-grey: content, but no structure at all
};

// The pattern names used by scripts ("gradient", "noise", "black", "grey").
std::optional<TestPattern> test_pattern_from_name(std::string_view name);

struct TestMonitor {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TestPattern pattern = TestPattern::Gradient;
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

  std::expected<void, std::string> grab_into(std::vector<RgbaImage>& images) override;

  // The picture of monitor `index`: colour gradients across and down with a checkerboard
  // whose cell count depends on the index, so that monitors hash differently.
  static RgbaImage pattern(std::uint32_t width, std::uint32_t height, std::uint32_t index);
  static RgbaImage black(std::uint32_t width, std::uint32_t height);
  // Independent random red, green and blue bytes from a fixed generator: the same seed gives
  // the same picture on every machine.
  static RgbaImage noise(std::uint32_t width, std::uint32_t height, std::uint64_t seed);
  static RgbaImage grey(std::uint32_t width, std::uint32_t height, std::uint8_t level = kGreyLevel);
  // The picture a monitor at position `index` shows; noise is seeded by the position.
  static RgbaImage render(const TestMonitor& monitor, std::uint32_t index);

  static constexpr std::uint8_t kGreyLevel = 128;

 private:
  mutable std::mutex mutex_;
  std::vector<TestMonitor> monitors_;
  std::optional<std::string> failure_;
};

}  // namespace vantore
