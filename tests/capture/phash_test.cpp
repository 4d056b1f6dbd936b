#include "capture/phash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

#include "capture/resample.h"
#include "capture/test_pattern_grabber.h"

namespace vantore {
namespace {

RgbaImage flat_grey(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {level, level, level, 255});
  return image;
}

TEST(Phash, GreyLevelUsesIntegerLuminanceTruncated) {
  struct Case {
    std::uint8_t r, g, b, expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0},         {255, 255, 255, 255}, {1, 1, 1, 1}, {255, 0, 0, 54},  // 271065 / 5000 = 54.2
      {0, 255, 0, 182},                                                           // 911880 / 5000 = 182.4
      {0, 0, 255, 18},                                                            // 92055 / 5000 = 18.4
      {100, 150, 200, 142},  // (106300 + 536400 + 72200) / 5000 = 142.98, truncated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grey_level(c.r, c.g, c.b), c.expected) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(Phash, GreyRowIgnoresAlpha) {
  const std::vector<std::uint8_t> rgba{255, 0, 0, 0, 0, 255, 0, 17};
  std::vector<std::uint8_t> grey(2);
  grey_row(rgba.data(), 2, grey.data());
  EXPECT_EQ(grey, (std::vector<std::uint8_t>{54, 182}));
}

TEST(Phash, GreyRowsGiveTheGreyLevelOfEveryColourInEitherOrder) {
  // One row per red level with every green and blue level, the fourth byte changing too; the
  // same colours laid out as RGBA and as BGRX.
  constexpr unsigned kPixels = 256 * 256;
  struct Order {
    const char* name;
    RowReduction reduce;
    unsigned red_byte, blue_byte;
  };
  for (const Order& order : {Order{"rgba", grey_row, 0, 2}, Order{"bgrx", grey_row_of_bgrx, 2, 0}}) {
    std::vector<std::uint8_t> pixels(kPixels * 4), grey(kPixels), expected(kPixels);
    for (unsigned red = 0; red < 256; ++red) {
      for (unsigned i = 0; i < kPixels; ++i) {
        const auto green = static_cast<std::uint8_t>(i >> 8), blue = static_cast<std::uint8_t>(i);
        pixels[4 * i + order.red_byte] = static_cast<std::uint8_t>(red);
        pixels[4 * i + 1] = green;
        pixels[4 * i + order.blue_byte] = blue;
        pixels[4 * i + 3] = static_cast<std::uint8_t>(i * 7);
        expected[i] = grey_level(static_cast<std::uint8_t>(red), green, blue);
      }
      order.reduce(pixels.data(), kPixels, grey.data());
      ASSERT_EQ(grey, expected) << order.name << ", red " << red;
    }
  }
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
      grid[y * 32 + x] =
          static_cast<std::uint8_t>(std::lround(128 + 100 * std::cos(std::numbers::pi * (2 * t + 1) / 64)));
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
  for (std::uint32_t index = 0; index < 6; ++index)
    images.push_back(TestPatternGrabber::pattern(64 + index * 13, 40 + index * 7, index));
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

// A flat picture has no structure: every coefficient but k = 0 is 0 in exact arithmetic, so
// no bit can be set. Levels that are not powers of two leave residues of different sizes and
// signs in the double sums, which must not turn into bits.
TEST(Phash, UniformGreyHashesToSixteenZeros) {
  for (std::uint8_t level : std::initializer_list<std::uint8_t>{1, 2, 7, 64, 100, 127, 128, 129, 200, 254, 255}) {
    for (auto [width, height] :
         {std::pair{40u, 30u}, std::pair{32u, 32u}, std::pair{1920u, 1080u}, std::pair{5u, 3u}}) {
      EXPECT_EQ(phash_text(perceptual_hash(flat_grey(width, height, level))), "0000000000000000")
          << "level " << int(level) << " at " << width << "x" << height;
    }
  }
  // Colours that give one grey level everywhere are as flat.
  RgbaImage teal{24, 24, {}};
  for (int i = 0; i < 24 * 24; ++i) teal.pixels.insert(teal.pixels.end(), {0, 128, 128, 255});
  EXPECT_EQ(phash_text(perceptual_hash(teal)), "0000000000000000");
}

// A 32 × 32 grid (used as it is) that changes along one axis only: a linear ramp of 8 grey
// steps per sample. Every coefficient with a non-zero frequency along the other axis is 0
// exactly, and so is every even frequency along the ramp (the ramp is odd about the centre,
// those cosines are even), so the median is 0. Only the odd frequencies along the ramp are
// non-zero: positive for a falling ramp, negative for a rising one.
std::vector<std::uint8_t> ramp_grid(bool across, bool falling) {
  std::vector<std::uint8_t> grid(32 * 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int t = across ? x : y;
      grid[y * 32 + x] = static_cast<std::uint8_t>(falling ? 248 - 8 * t : 8 * t);
    }
  }
  return grid;
}

TEST(Phash, OneAxisRampsSetOnlyTheirOddFrequencies) {
  struct Case {
    const char* name;
    bool across, falling;
    const char* expected;
  };
  const Case cases[] = {
      // k = 1, 3, 5, 7: bits 62, 60, 58, 56.
      {"falling across", true, true, "5500000000000000"},
      // k = 8, 24, 40, 56: bits 55, 39, 23, 7.
      {"falling down", false, true, "0080008000800080"},
      {"rising across", true, false, "0000000000000000"},
      {"rising down", false, false, "0000000000000000"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> grid = ramp_grid(c.across, c.falling);
    RgbaImage image{32, 32, {}};
    for (std::uint8_t v : grid) image.pixels.insert(image.pixels.end(), {v, v, v, 255});
    EXPECT_EQ(
        phash_text(hash_from_coefficients(cosine_coefficients(std::span<const std::uint8_t, 1024>(grid.data(), 1024)))),
        c.expected)
        << c.name;
    EXPECT_EQ(phash_text(perceptual_hash(image)), c.expected) << c.name << " through the whole hash";
  }
}

TEST(Phash, CoefficientsNegligibleAgainstTheDcTermCountAsZero) {
  // Residues of the size double sums leave, with mixed signs, around a median of 0: no bit.
  std::array<double, 64> residues{};
  residues[0] = 131072.0;
  for (int k = 1; k < 64; ++k) residues[k] = (k % 3 == 0 ? -1.0 : 1.0) * 1e-10 * k;
  EXPECT_EQ(hash_from_coefficients(residues), 0u);
  // The same residues beside real structure: only the real coefficient sets its bit.
  residues[5] = 0.01;
  EXPECT_EQ(hash_from_coefficients(residues), std::uint64_t{1} << 58);
  // Scale matters: without a DC term nothing is negligible.
  std::array<double, 64> tiny{};
  tiny[2] = 1e-10;
  EXPECT_EQ(hash_from_coefficients(tiny), std::uint64_t{1} << 61);
}

// Hashes of the test patterns, sharp and blurred, as computed by this implementation. They
// pin the filters and the cosine sums bit for bit: any change to the arithmetic shows here.
TEST(Phash, GoldenHashesOfTestPatterns) {
  struct Case {
    std::uint32_t width, height, index;
    const char* sharp;
    const char* blurred;
  };
  const Case cases[] = {
      {320, 200, 0, "2231a26cfe1b954e", "0011ae6f2f3d9a53"},
      {320, 200, 1, "144f1a32e50db70f", "145e1f3bb1139b50"},
      {64, 48, 0, "0211df4caa31ed6e", "20275135aa2a6dbf"},
      {1920, 1080, 1, "142c5935e16daf43", "145b1c45b04af97d"},
      {33, 17, 3, "4c5706160679f957", "5246c7b930b98746"},
      {32, 32, 0, "2a1bdd4693338c4e", "2f1cbb7cabd202a0"},
      // Below 8 pixels the blur goes through one pixel and comes back flat.
      {7, 5, 0, "2333cd4c32c1cdb3", "0000000000000000"},
  };
  for (const Case& c : cases) {
    const RgbaImage image = TestPatternGrabber::pattern(c.width, c.height, c.index);
    EXPECT_EQ(phash_text(perceptual_hash(image)), c.sharp) << c.width << "x" << c.height << " #" << c.index;
    EXPECT_EQ(phash_text(perceptual_hash(privacy_blur(image))), c.blurred)
        << c.width << "x" << c.height << " #" << c.index << " blurred";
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
