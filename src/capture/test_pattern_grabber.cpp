#include "capture/test_pattern_grabber.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vantore {

namespace {
constexpr std::uint8_t kOpaque = 255;
constexpr std::uint8_t kDarkCell = 30;
constexpr std::uint8_t kLightCell = 220;
// Mixed into the noise seed so that seed 0 does not start the generator at 0.
constexpr std::uint64_t kNoiseSeedBase = 0x5641'4e54'4f52'4531ull;

// SplitMix64: tiny, fast, and fully specified, so the noise is the same everywhere (the
// standard library's distributions are not).
struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};
}  // namespace

std::optional<TestPattern> test_pattern_from_name(std::string_view name) {
  if (name == "gradient") return TestPattern::Gradient;
  if (name == "noise") return TestPattern::Noise;
  if (name == "black") return TestPattern::Black;
  if (name == "grey") return TestPattern::Grey;
  return std::nullopt;
}

TestPatternGrabber::TestPatternGrabber() : monitors_{{1920, 1080}} {}

TestPatternGrabber::TestPatternGrabber(std::vector<TestMonitor> monitors) : monitors_(std::move(monitors)) {}

void TestPatternGrabber::set_monitors(std::vector<TestMonitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  failure_.reset();
}

void TestPatternGrabber::set_blank() {
  std::lock_guard lock(mutex_);
  for (TestMonitor& monitor : monitors_) monitor.pattern = TestPattern::Black;
}

void TestPatternGrabber::set_failure(std::string error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::expected<void, std::string> TestPatternGrabber::grab_into(std::vector<RgbaImage>& images) {
  std::vector<TestMonitor> monitors;
  {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    monitors = monitors_;
  }
  if (monitors.empty()) return std::unexpected(std::string(kNoMonitorsFound));
  // Patterns are rendered into new images: simulated screens are small, and a test of the
  // reuse brings its own grabber.
  images.resize(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) images[i] = render(monitors[i], static_cast<std::uint32_t>(i));
  return {};
}

RgbaImage TestPatternGrabber::pattern(std::uint32_t width, std::uint32_t height, std::uint32_t index) {
  RgbaImage image{width, height, PixelBuffer(RgbaImage::byte_size(width, height))};
  const std::uint32_t cells = 2 + index;
  // Per-column and per-row values are worked out once; the pixel loop only combines them.
  std::vector<std::uint8_t> red(width);
  std::vector<std::uint32_t> column_cell(width);
  for (std::uint32_t x = 0; x < width; ++x) {
    red[x] =
        static_cast<std::uint8_t>((static_cast<std::uint64_t>(x) * 255 / std::max(1u, width - 1) + 40 * index) % 256);
    column_cell[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * cells / width);
  }
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto green = static_cast<std::uint8_t>(static_cast<std::uint64_t>(y) * 255 / std::max(1u, height - 1));
    const auto row_cell = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * cells / height);
    for (std::uint32_t x = 0; x < width; ++x, out += RgbaImage::kBytesPerPixel) {
      out[0] = red[x];
      out[1] = green;
      out[2] = (column_cell[x] + row_cell) % 2 == 0 ? kDarkCell : kLightCell;
      out[3] = kOpaque;
    }
  }
  return image;
}

RgbaImage TestPatternGrabber::black(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, PixelBuffer(RgbaImage::byte_size(width, height), 0)};
  for (std::size_t i = 3; i < image.pixels.size(); i += RgbaImage::kBytesPerPixel) image.pixels[i] = kOpaque;
  return image;
}

RgbaImage TestPatternGrabber::noise(std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
  RgbaImage image{width, height, PixelBuffer(RgbaImage::byte_size(width, height))};
  SplitMix64 generator{kNoiseSeedBase ^ seed};
  std::uint8_t* out = image.pixels.data();
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // Each draw gives the colours of two pixels (three bytes each).
  for (std::size_t i = 0; i < count; i += 2) {
    std::uint64_t bits = generator.next();
    for (std::size_t p = i; p < std::min(i + 2, count); ++p, out += RgbaImage::kBytesPerPixel, bits >>= 24) {
      out[0] = static_cast<std::uint8_t>(bits);
      out[1] = static_cast<std::uint8_t>(bits >> 8);
      out[2] = static_cast<std::uint8_t>(bits >> 16);
      out[3] = kOpaque;
    }
  }
  return image;
}

RgbaImage TestPatternGrabber::grey(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  RgbaImage image{width, height, PixelBuffer(RgbaImage::byte_size(width, height), level)};
  for (std::size_t i = 3; i < image.pixels.size(); i += RgbaImage::kBytesPerPixel) image.pixels[i] = kOpaque;
  return image;
}

RgbaImage TestPatternGrabber::render(const TestMonitor& monitor, std::uint32_t index) {
  switch (monitor.pattern) {
    case TestPattern::Gradient: return pattern(monitor.width, monitor.height, index);
    case TestPattern::Noise: return noise(monitor.width, monitor.height, index);
    case TestPattern::Black: return black(monitor.width, monitor.height);
    case TestPattern::Grey: return grey(monitor.width, monitor.height);
  }
  return black(monitor.width, monitor.height);
}

}  // namespace vantore
