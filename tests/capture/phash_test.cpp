#include "capture/phash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "capture/test_pattern_grabber.h"

namespace vantore {
namespace {

RgbaImage flat_grey(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {level, level, level, 255});
  return image;
}

TEST(Phash, GreyLevelUsesIntegerLuminanceTruncated) {
  struct Case {
    std::uint8_t r, g, b, expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0},         {255, 255, 255, 255}, {1, 1, 1, 1},
      {255, 0, 0, 54},      // 271065 / 5000 = 54.2
      {0, 255, 0, 182},     // 911880 / 5000 = 182.4
      {0, 0, 255, 18},      // 92055 / 5000 = 18.4
      {100, 150, 200, 142},  // (106300 + 536400 + 72200) / 5000 = 142.98, truncated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grey_level(c.r, c.g, c.b), c.expected) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(Phash, GreyPlaneIgnoresAlpha) {
  const RgbaImage image{2, 1, {255, 0, 0, 0, 0, 255, 0, 17}};
  EXPECT_EQ(grey_plane(image), (std::vector<std::uint8_t>{54, 182}));
}

TEST(Phash, BitsComeFromTheMedianOfTheOther63Coefficients) {
  struct Case {
    const char* name;
    std::array<double, 64> coefficients;
    std::uint64_t expected;
  };
  std::array<double, 64> ascending{};
  std::array<double, 64> descending{};
  std::array<double, 64> equal{};
  std::array<double, 64> only_k1{};
  for (int k = 0; k < 64; ++k) {
    ascending[k] = k;
    descending[k] = -k;
    equal[k] = 3.0;
  }
  ascending[0] = descending[0] = equal[0] = 1e9;  // the k = 0 term never counts
  only_k1[1] = 5.0;
  const Case cases[] = {
      // Median of 1..63 is 32; k = 33..63 are above it: bits 30..0.
      {"ascending", ascending, 0x000000007FFFFFFFull},
      // Median of -1..-63 is -32; k = 1..31 are above it: bits 62..32.
      {"descending", descending, 0x7FFFFFFF00000000ull},
      // Nothing is strictly above an equal median.
      {"all equal", equal, 0},
      // One coefficient above a median of zeros: k = 1 is bit 62.
      {"only k = 1", only_k1, 0x4000000000000000ull},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_from_coefficients(c.coefficients), c.expected) << c.name;
}

// A 32 × 32 grid holding one cosine wave along one axis.
std::vector<std::uint8_t> wave_grid(bool horizontal) {
  std::vector<std::uint8_t> grid(32 * 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int t = horizontal ? x : y;
      grid[y * 32 + x] = static_cast<std::uint8_t>(std::lround(128 + 100 * std::cos(std::numbers::pi * (2 * t + 1) / 64)));
    }
  }
  return grid;
}

TEST(Phash, CoefficientsAreNumberedRowFrequencyTimesEightPlusColumnFrequency) {
  struct Case {
    const char* name;
    bool horizontal;
    int strongest;
  };
  for (const Case& c : {Case{"wave across", true, 1}, Case{"wave down", false, 8}}) {
    const std::vector<std::uint8_t> grid = wave_grid(c.horizontal);
    const auto f = cosine_coefficients(std::span<const std::uint8_t, 1024>(grid.data(), 1024));
    // Unnormalised: the DC term is the plain sum of the samples.
    double total = 0;
    for (std::uint8_t v : grid) total += v;
    EXPECT_NEAR(f[0], total, 1e-6) << c.name;
    // One half-cycle over 32 samples: amplitude 100 · 16 (the squared cosines) · 32 (the other axis).
    EXPECT_NEAR(f[c.strongest], 100.0 * 16 * 32, 100.0) << c.name;
    for (int k = 1; k < 64; ++k) {
      if (k != c.strongest) {
        EXPECT_LT(std::fabs(f[k]), 200.0) << c.name << " k=" << k;
      }
    }
    const std::uint64_t hash = hash_from_coefficients(f);
    EXPECT_NE(hash & (std::uint64_t{1} << (63 - c.strongest)), 0u) << c.name;
  }
}

TEST(Phash, TopBitIsAlwaysClearAndTextStartsAtMostWithSeven) {
  std::vector<RgbaImage> images;
  for (std::uint32_t index = 0; index < 6; ++index) images.push_back(TestPatternGrabber::pattern(64 + index * 13, 40 + index * 7, index));
  images.push_back(flat_grey(32, 32, 200));
  images.push_back(RgbaImage{3, 1, {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255}});
  for (const RgbaImage& image : images) {
    const std::uint64_t hash = perceptual_hash(image);
    EXPECT_EQ(hash >> 63, 0u);
    EXPECT_LE(phash_text(hash)[0], '7');
  }
}

TEST(Phash, SamePictureSameHashDifferentPictureDifferentHash) {
  const RgbaImage a = TestPatternGrabber::pattern(320, 200, 0);
  EXPECT_EQ(perceptual_hash(a), perceptual_hash(TestPatternGrabber::pattern(320, 200, 0)));
  const std::uint64_t b = perceptual_hash(TestPatternGrabber::pattern(320, 200, 1));
  const std::uint64_t c = perceptual_hash(TestPatternGrabber::pattern(320, 200, 2));
  EXPECT_NE(perceptual_hash(a), b);
  EXPECT_NE(b, c);
}

TEST(Phash, BlackImageHashesToZero) {
  const RgbaImage black = TestPatternGrabber::black(50, 40);
  EXPECT_EQ(perceptual_hash(black), 0u);
  EXPECT_EQ(phash_text(perceptual_hash(black)), "0000000000000000");
}

// A flat grey picture has every coefficient but k = 0 at zero in exact arithmetic. In
// double precision the cosine sums leave tiny residues with fixed signs, and the rule
// compares those residues with their median, so the bits are not all zero but a fixed
// pattern. Grey levels that are powers of two scale every residue exactly, so they all give
// that same pattern. (Black is different: every product is zero, see above.)
constexpr std::uint64_t kFlatGreyHash = 0x13e458f009a07bfaull;

TEST(Phash, FlatGreyGivesTheFixedResiduePattern) {
  for (std::uint8_t level : {1, 2, 4, 8, 16, 32, 64, 128}) {
    EXPECT_EQ(phash_text(perceptual_hash(flat_grey(40, 30, level))), phash_text(kFlatGreyHash)) << int(level);
  }
}

TEST(Phash, TextIsSixteenLowerCaseHexDigitsZeroPadded) {
  struct Case {
    std::uint64_t hash;
    const char* text;
  };
  const Case cases[] = {
      {0, "0000000000000000"},
      {1, "0000000000000001"},
      {0x0123456789abcdefull, "0123456789abcdef"},
      {0x7fffffff00000000ull, "7fffffff00000000"},
      {0xffffffffffffffffull, "ffffffffffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(phash_text(c.hash), c.text);
}

}  // namespace
}  // namespace vantore
