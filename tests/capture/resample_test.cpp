#include "capture/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/sample_lanes.h"
#include "capture/test_pattern_grabber.h"

namespace vantore {
namespace {

using Samples = std::vector<std::uint8_t>;

// One axis worked out by hand from the triangle rule (centre (i + 0.5)·r, spread max(1, r),
// weights 1 − |(j − c + 0.5) ÷ s| normalised).
struct AxisCase {
  const char* name;
  Samples source;
  Samples expected;
};

const AxisCase kAxisCases[] = {
    // 4 → 2: weights 3/7, 3/7, 1/7 and 1/7, 3/7, 3/7.
    {"shrink 4 to 2", {0, 70, 140, 210}, {50, 160}},
    // 2 → 4: weights (1, 0), (3/4, 1/4), (1/4, 3/4), (0, 1).
    {"enlarge 2 to 4", {0, 200}, {0, 50, 150, 200}},
    // The same weights give 0.5 and 1.5: halves go away from zero (not to even).
    {"halves round up", {0, 2}, {0, 1, 2, 2}},
    // 2 → 1: equal weights, 2.5 becomes 3.
    {"half of 2 and 3", {2, 3}, {3}},
    {"half of 0 and 1", {0, 1}, {1}},
    // 1 → 3: the only source sample everywhere.
    {"single sample", {7}, {7, 7, 7}},
    // 3 → 3 is a copy.
    {"same length", {9, 200, 31}, {9, 200, 31}},
    // 5 → 1: weights 0.6, 0.8, 1, 0.8, 0.6 over 3.8.
    {"shrink 5 to 1", {0, 50, 100, 150, 200}, {100}},
};

// The filters' eight-lane rounding must give to_sample's result for every value a filter can
// produce, eight at a time: every float from ¼ up to 255.5. Below ¼ the sum with the rounding's
// constant stays under ¾, where no rounding of it can reach 1 (and the floats there, nine in
// ten of the range, would make the test ten times as long).
TEST(SampleRounding, EightLanesRoundEveryFilteredValueAsOneAtATime) {
  const std::uint32_t begin = std::bit_cast<std::uint32_t>(0.25f), end = std::bit_cast<std::uint32_t>(255.5f);
  std::uint32_t wrong = 0, first_wrong = 0;
  for (std::uint32_t bits = begin; bits < end; bits += 8) {
    Floats8 values;
    for (std::uint32_t lane = 0; lane < 8; ++lane) values[lane] = std::bit_cast<float>(std::min(bits + lane, end - 1));
    Ints8 rounded;
    round_to_samples(values, rounded);
    for (std::uint32_t lane = 0; lane < 8; ++lane) {
      if (rounded[lane] == to_sample(values[lane])) continue;
      if (wrong++ == 0) first_wrong = std::bit_cast<std::uint32_t>(values[lane]);
    }
  }
  EXPECT_EQ(wrong, 0u) << "first at " << std::bit_cast<float>(first_wrong);
}

TEST(Resample, HandComputedCasesAlongTheHorizontalAxis) {
  for (const AxisCase& c : kAxisCases) {
    const auto n = static_cast<std::uint32_t>(c.source.size());
    const auto m = static_cast<std::uint32_t>(c.expected.size());
    EXPECT_EQ(resize_samples(c.source, n, 1, 1, m, 1), c.expected) << c.name;
  }
}

TEST(Resample, HandComputedCasesAlongTheVerticalAxis) {
  for (const AxisCase& c : kAxisCases) {
    const auto n = static_cast<std::uint32_t>(c.source.size());
    const auto m = static_cast<std::uint32_t>(c.expected.size());
    EXPECT_EQ(resize_samples(c.source, 1, n, 1, 1, m), c.expected) << c.name;
  }
}

TEST(Resample, ChannelsAreFilteredIndependently) {
  // Four RGBA pixels 4 → 2 with the 4 → 2 weights above, per channel:
  // red 0, 70, 140, 210 → 50, 160; green 9, 200, 31, 0 → 658/7 = 94, 293/7 → 42;
  // blue 2, 0, 0, 0 → 6/7 → 1, 0; alpha stays 255.
  const Samples source{0, 9, 2, 255, 70, 200, 0, 255, 140, 31, 0, 255, 210, 0, 0, 255};
  const Samples expected{50, 94, 1, 255, 160, 42, 0, 255};
  EXPECT_EQ(resize_samples(source, 4, 1, 4, 2, 1), expected);
}

// The RGBA passes (pixels in pairs, windows shared, runs of eight in an eightfold enlargement)
// must give each channel the bits that resizing that channel alone gives through the one-sample
// pass, which reads the taps as they are. Noise makes the sums fall everywhere between whole
// numbers; the sizes have windows moved at both ends of the row and odd last pixels.
TEST(Resample, RgbaResizesGiveEachChannelTheBitsOfItsOwnResize) {
  struct Case {
    const char* name;
    std::uint32_t width, height, new_width, new_height;
  };
  const Case cases[] = {
      {"eightfold, as the blur enlarges", 60, 4, 480, 32},
      {"eightfold, odd width", 61, 3, 488, 24},
      {"eightfold, the blur of a 4K row", 480, 2, 3840, 16},
      {"fourfold", 40, 3, 160, 12},
      {"threefold, odd target", 33, 2, 99, 5},
      {"twofold", 50, 3, 100, 6},
      {"one and a half", 64, 4, 96, 6},
      {"a shrink", 100, 9, 37, 4},
      // Shrinks of screens to the main image's width, at a tenth of the size: each window span
      // the horizontal pass has a form of its own for, and one wider.
      {"1.2 times smaller", 192, 3, 160, 2},
      {"1.6 times smaller", 256, 3, 160, 2},
      {"2.4 times smaller, as a 4K screen", 384, 3, 160, 2},
      {"3.2 times smaller", 512, 3, 160, 2},
      {"4.8 times smaller", 768, 3, 160, 2},
      {"one pixel wide to eight", 1, 2, 8, 4},
  };
  std::uint32_t state = 12345;
  for (const Case& c : cases) {
    const std::size_t pixels = static_cast<std::size_t>(c.width) * c.height;
    Samples rgba(pixels * 4);
    for (std::uint8_t& sample : rgba) {
      state = state * 1664525u + 1013904223u;
      sample = static_cast<std::uint8_t>(state >> 24);
    }
    const Samples resized = resize_samples(rgba, c.width, c.height, 4, c.new_width, c.new_height);
    for (std::size_t channel = 0; channel < 4; ++channel) {
      Samples plane(pixels);
      for (std::size_t i = 0; i < pixels; ++i) plane[i] = rgba[i * 4 + channel];
      const Samples alone = resize_samples(plane, c.width, c.height, 1, c.new_width, c.new_height);
      std::size_t differing = 0;
      for (std::size_t i = 0; i < alone.size(); ++i) differing += resized[i * 4 + channel] != alone[i] ? 1 : 0;
      EXPECT_EQ(differing, 0u) << c.name << ", channel " << channel;
    }
  }
}

TEST(Resample, FirstPassKeepsFractions) {
  // A single 1 in a 2 × 2 grid: the vertical pass gives 0.5 and 0, the horizontal 0.25,
  // which rounds to 0. Rounding between the passes would give 1 instead.
  const Samples source{1, 0, 0, 0};
  EXPECT_EQ(resize_samples(source, 2, 2, 1, 1, 1), Samples{0});
  const Samples two{2, 0, 0, 0};  // 0.5 at the end: away from zero
  EXPECT_EQ(resize_samples(two, 2, 2, 1, 1, 1), Samples{1});
}

TEST(Resample, SameSizeIsAnExactCopy) {
  const RgbaImage image = TestPatternGrabber::pattern(37, 23, 2);
  EXPECT_EQ(resize_image(image, 37, 23), image);
}

TEST(Resample, OnePixelFillsTheWholeTarget) {
  const RgbaImage one{1, 1, {12, 34, 56, 78}};
  const RgbaImage big = resize_image(one, 3, 2);
  ASSERT_EQ(big.width, 3u);
  ASSERT_EQ(big.height, 2u);
  for (std::size_t i = 0; i < big.pixels.size(); i += 4) {
    EXPECT_EQ((Samples{big.pixels.begin() + i, big.pixels.begin() + i + 4}), (Samples{12, 34, 56, 78}));
  }
}

TEST(Resample, EmptySourceGivesAllZeroTarget) {
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case c : {Case{0, 0}, Case{0, 5}, Case{5, 0}}) {
    const RgbaImage empty{c.width, c.height, {}};
    const RgbaImage out = resize_image(empty, 3, 2);
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.height, 2u);
    EXPECT_EQ(out.pixels, PixelBuffer(3 * 2 * 4, 0)) << c.width << "x" << c.height;
  }
}

TEST(Resample, ShrinkingAFlatImageKeepsItsColour) {
  RgbaImage flat{97, 61, {}};
  for (int i = 0; i < 97 * 61; ++i) flat.pixels.insert(flat.pixels.end(), {201, 13, 128, 255});
  const RgbaImage small = resize_image(flat, 10, 7);
  ASSERT_EQ(small.pixels.size(), 10u * 7 * 4);
  for (std::size_t i = 0; i < small.pixels.size(); i += 4) {
    ASSERT_EQ((Samples{small.pixels.begin() + i, small.pixels.begin() + i + 4}), (Samples{201, 13, 128, 255}));
  }
}

// Pseudo-random pixels: every sample differs, so that any change in the arithmetic shows.
RgbaImage noise_image(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, PixelBuffer(RgbaImage::byte_size(width, height))};
  std::uint32_t state = 12345;
  for (std::uint8_t& sample : image.pixels) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

void green_row(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* samples) {
  for (std::size_t i = 0; i < pixels; ++i) samples[i] = rgba[4 * i + 1];
}

TEST(Resample, ReducedResizeGivesTheBitsOfResizingTheReducedImage) {
  struct Case {
    std::uint32_t width, height, new_width, new_height;
  };
  const Case cases[] = {
      {1366, 768, 32, 32},  // a screen down to the hash's grid
      {33, 97, 32, 32},     // barely narrower, much taller
      {32, 32, 32, 32},     // the same size: a copy
      {1, 1, 32, 32},       // one pixel everywhere
      {7, 5, 32, 32},       // enlarged
      {300, 2, 3, 9},       // shrunk along one axis, enlarged along the other
      {0, 4, 32, 32},       // no pixels: zeros
  };
  for (const Case& c : cases) {
    const RgbaImage image = noise_image(c.width, c.height);
    Samples green(static_cast<std::size_t>(c.width) * c.height);
    green_row(image.pixels.data(), green.size(), green.data());
    EXPECT_EQ(resize_reduced(image, green_row, c.new_width, c.new_height),
              resize_samples(green, c.width, c.height, 1, c.new_width, c.new_height))
        << c.width << "x" << c.height << " to " << c.new_width << "x" << c.new_height;
  }
}

// The first three bytes of every pixel.
Samples colours_of(const RgbaImage& image) {
  Samples colours;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    colours.insert(colours.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                   image.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
  return colours;
}

// resize_together of an image, and resize_blurred_together, which makes the rows of its privacy
// blur one at a time: each gives the bits of every resize alone of the image or of the whole
// blurred picture. Rows in blue, green, red order are blurred without their fourth byte, which
// their targets' pixels need not hold; every other byte is the same.
TEST(Resample, ResizesTogetherGiveTheBitsOfEachResizeAlone) {
  struct Size {
    std::uint32_t width, height;
  };
  struct Case {
    Size source;
    std::vector<Size> rgba;  // RGBA targets, then one green target
    Size green;
  };
  const Case cases[] = {
      // A screen as a capture shrinks it: main image, thumbnail and grid.
      {{1920, 1080}, {{1600, 900}, {360, 203}}, {32, 32}},
      // A 4K screen: the thumbnail's window spans the most rows.
      {{3840, 2160}, {{1600, 900}, {360, 203}}, {32, 32}},
      // Taller than wide, one RGBA target shrunk and one enlarged along an axis.
      {{200, 900}, {{50, 3}, {400, 10}}, {32, 32}},
      // Enlarged everywhere, and a target of the source's own size (a copy) among them.
      {{7, 5}, {{7, 5}, {23, 19}}, {7, 5}},
      {{41, 30}, {{41, 30}, {5, 4}}, {41, 30}},
      // A single row and a single column.
      {{300, 1}, {{3, 4}}, {1, 1}},
      {{1, 300}, {{2, 2}}, {32, 32}},
      // No target pixels.
      {{64, 48}, {{0, 10}}, {0, 0}},
  };
  enum class Mode { kSharp, kBlurred, kBlurredColour };
  for (const Mode mode : {Mode::kSharp, Mode::kBlurred, Mode::kBlurredColour}) {
    const bool blurred = mode != Mode::kSharp;
    for (const Case& c : cases) {
      const RgbaImage image = noise_image(c.source.width, c.source.height);
      std::vector<RgbaImage> together;
      std::vector<ResizeTarget> targets;
      for (const Size size : c.rgba) together.push_back(RgbaImage{size.width, size.height, {}});
      for (RgbaImage& out : together) {
        out.reshape(out.width, out.height);
        targets.push_back({out.width, out.height, nullptr, out.pixels});
      }
      Samples green(static_cast<std::size_t>(c.green.width) * c.green.height);
      targets.push_back({c.green.width, c.green.height, green_row, green});
      BlurScratch scratch;
      PixelRows rows = pixel_rows_of(image);
      if (mode == Mode::kSharp) {
        resize_together(rows, targets);
      } else {
        if (mode == Mode::kBlurredColour) rows.order = ChannelOrder::kBgrx;
        resize_blurred_together(rows, scratch, targets);
      }

      const RgbaImage picture = blurred ? privacy_blur(image) : image;
      const std::string name = std::to_string(c.source.width) + "x" + std::to_string(c.source.height) +
                               (blurred ? " blurred" : "") + (mode == Mode::kBlurredColour ? " colour" : "");
      for (const RgbaImage& out : together) {
        const RgbaImage expected = resize_image(picture, out.width, out.height);
        if (mode == Mode::kBlurredColour) {
          EXPECT_EQ(colours_of(out), colours_of(expected)) << name << " to " << out.width << "x" << out.height;
        } else {
          EXPECT_EQ(out, expected) << name << " to " << out.width << "x" << out.height;
        }
      }
      Samples reduced(static_cast<std::size_t>(c.source.width) * c.source.height);
      green_row(picture.pixels.data(), reduced.size(), reduced.data());
      EXPECT_EQ(green, resize_samples(reduced, c.source.width, c.source.height, 1, c.green.width, c.green.height))
          << name << " green";
    }
  }
}

RgbaImage flat_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

std::uint8_t red_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

TEST(GaussianBlur, KeepsAFlatImageFlatUpToTheBorders) {
  const RgbaImage flat = flat_image(20, 15, 90, 140, 200);
  EXPECT_EQ(gaussian_blur(flat), flat);
}

TEST(GaussianBlur, SpreadsAnImpulseSymmetricallyWithinItsReach) {
  constexpr std::uint32_t kSize = 33;
  constexpr std::uint32_t kCentre = 16;
  RgbaImage impulse = flat_image(kSize, kSize, 0, 0, 0);
  impulse.pixels[(kCentre * kSize + kCentre) * 4] = 255;
  const RgbaImage blurred = gaussian_blur(impulse);
  ASSERT_EQ(blurred.width, kSize);
  ASSERT_EQ(blurred.height, kSize);

  // The centre keeps 255 · w0², w0 being the normalised weight at distance 0.
  double sum = 0.0;
  for (int d = -8; d <= 8; ++d) sum += std::exp(-d * d / 32.0);
  const double centre = 255.0 / (sum * sum);
  EXPECT_NEAR(red_at(blurred, kCentre, kCentre), centre, 1.0);

  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::uint8_t value = red_at(blurred, x, y);
      EXPECT_EQ(value, red_at(blurred, kSize - 1 - x, y)) << x << "," << y;
      EXPECT_EQ(value, red_at(blurred, x, kSize - 1 - y)) << x << "," << y;
      EXPECT_EQ(value, red_at(blurred, y, x)) << x << "," << y;
      const std::uint32_t dx = x > kCentre ? x - kCentre : kCentre - x;
      const std::uint32_t dy = y > kCentre ? y - kCentre : kCentre - y;
      if (dx > 8 || dy > 8) {
        EXPECT_EQ(value, 0) << "beyond the reach at " << x << "," << y;
      }
      if (x > kCentre) {
        EXPECT_LE(value, red_at(blurred, x - 1, y)) << "falls off from the centre";
      }
      EXPECT_EQ(blurred.pixels[(static_cast<std::size_t>(y) * kSize + x) * 4 + 3], 255);
    }
  }
  // Still visible 4 pixels out (one σ), so the spread is real and not a copy.
  EXPECT_GT(red_at(blurred, kCentre + 4, kCentre), 0);
}

TEST(PrivacyBlur, SmallImageGoesThroughOnePixelAndComesBackFullSize) {
  // 5 × 3 shrinks to 1 × 1 (width and height below 8). Red varies across
  // (0..200 → weights 0.6, 0.8, 1, 0.8, 0.6 → 100), green down (10, 20, 60 → 200/7 → 29).
  RgbaImage image{5, 3, {}};
  const std::uint8_t greens[] = {10, 20, 60};
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(50 * x), greens[y], 0, 255});
    }
  }
  const RgbaImage blurred = privacy_blur(image);
  EXPECT_EQ(blurred, flat_image(5, 3, 100, 29, 0));
}

TEST(PrivacyBlur, WashesOutFineDetailAndKeepsTheSize) {
  // A one-pixel checkerboard averages to mid-grey once shrunk by 8 and blurred.
  RgbaImage checker{80, 48, {}};
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 80; ++x) {
      const std::uint8_t v = (x + y) % 2 == 0 ? 0 : 255;
      checker.pixels.insert(checker.pixels.end(), {v, v, v, 255});
    }
  }
  const RgbaImage blurred = privacy_blur(checker);
  ASSERT_EQ(blurred.width, 80u);
  ASSERT_EQ(blurred.height, 48u);
  for (std::size_t i = 0; i < blurred.pixels.size(); i += 4) {
    ASSERT_NEAR(blurred.pixels[i], 128, 3) << "pixel " << i / 4;
  }
}

}  // namespace
}  // namespace vantore
