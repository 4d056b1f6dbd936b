#include "capture/phash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "capture/pixel_loops.h"
#include "capture/pixel_words.h"
#include "capture/resample.h"

namespace vantore {

namespace {

using CosineTable = std::array<std::array<double, kHashGridSize>, kHashCoefficients>;

// C[u][x] = cos(π · u · (2x + 1) ÷ 64).
const CosineTable& cosine_table() {
  static const CosineTable table = [] {
    CosineTable t{};
    for (std::uint32_t u = 0; u < kHashCoefficients; ++u) {
      for (std::uint32_t x = 0; x < kHashGridSize; ++x) {
        t[u][x] = std::cos(std::numbers::pi * u * (2.0 * x + 1.0) / (2.0 * kHashGridSize));
      }
    }
    return t;
  }();
  return table;
}

// grey_level, in a form the compiler vectorises: each pixel is read as one 32-bit word and
// its bytes taken out by shifts (where the machine's byte order puts them), and the division
// is done in float. The weighted sum n (at most 5000 × 255) and n + ½ are exact in float, and
// (n + ½) ÷ 5000 lies at least 1 ÷ 10000 away from every integer, while the two roundings (of
// 1 ÷ 5000 and of the product) move it by less than 255 × 2⁻²², so truncating gives n ÷ 5000
// exactly. A test compares it with grey_level for every colour. `order` says where red and
// blue lie in the pixel.
[[gnu::always_inline]] inline void grey_of_pixels(const std::uint8_t* pixels_in, std::size_t pixels, std::uint8_t* grey,
                                                  ChannelOrder order) {
  const PixelWordLayout layout = layout_in_memory(order);
  const auto red = static_cast<unsigned>(layout.red_shift), green = static_cast<unsigned>(layout.green_shift),
             blue = static_cast<unsigned>(layout.blue_shift);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t pixel;
    std::memcpy(&pixel, pixels_in + 4 * i, sizeof pixel);
    const auto channel = [pixel](unsigned shift) { return static_cast<std::int32_t>((pixel >> shift) & 0xFF); };
    const std::int32_t weighted = 1063 * channel(red) + 3576 * channel(green) + 361 * channel(blue);
    grey[i] =
        static_cast<std::uint8_t>(static_cast<std::int32_t>((static_cast<float>(weighted) + 0.5f) * (1.0f / 5000.0f)));
  }
}

}  // namespace

VANTORE_PIXEL_LOOP void grey_row(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* grey) {
  grey_of_pixels(rgba, pixels, grey, ChannelOrder::kRgba);
}

VANTORE_PIXEL_LOOP void grey_row_of_bgrx(const std::uint8_t* bgrx, std::size_t pixels, std::uint8_t* grey) {
  grey_of_pixels(bgrx, pixels, grey, ChannelOrder::kBgrx);
}

std::array<double, 64> cosine_coefficients(std::span<const std::uint8_t, kHashGridSize * kHashGridSize> grid) {
  const CosineTable& c = cosine_table();
  std::array<double, 64> f{};
  // One accumulator per coefficient, summed row by row and column by column: the order is
  // fixed so that every build computes the same bits.
  for (std::uint32_t v = 0; v < kHashCoefficients; ++v) {
    for (std::uint32_t u = 0; u < kHashCoefficients; ++u) {
      double sum = 0.0;
      for (std::uint32_t y = 0; y < kHashGridSize; ++y) {
        for (std::uint32_t x = 0; x < kHashGridSize; ++x) {
          sum += c[v][y] * c[u][x] * static_cast<double>(grid[y * kHashGridSize + x]);
        }
      }
      f[v * kHashCoefficients + u] = sum;
    }
  }
  return f;
}

std::uint64_t hash_from_coefficients(const std::array<double, 64>& coefficients) {
  // Coefficients that are exactly 0 in exact arithmetic (every one of a flat picture, most of
  // a picture that changes along one axis only) come out of the double sums as residues of a
  // few units in the last place, with arbitrary signs. Compared with a median that is itself
  // such a residue, they would turn into arbitrary bits; they are taken as the 0 they are.
  const double negligible = std::fabs(coefficients[0]) * kNegligibleCoefficient;
  std::array<double, 64> cleaned = coefficients;
  for (std::uint32_t k = 1; k < 64; ++k) {
    if (std::fabs(cleaned[k]) <= negligible) cleaned[k] = 0.0;
  }

  std::array<double, 63> others{};
  std::copy(cleaned.begin() + 1, cleaned.end(), others.begin());
  std::sort(others.begin(), others.end());
  const double median = others[31];
  std::uint64_t hash = 0;
  for (std::uint32_t k = 1; k < 64; ++k) {
    if (cleaned[k] > median) hash |= std::uint64_t{1} << (63 - k);
  }
  return hash;
}

std::uint64_t hash_of_grid(const HashGrid& grid) { return hash_from_coefficients(cosine_coefficients(grid)); }

std::uint64_t perceptual_hash(const RgbaImage& image) {
  HashGrid grid;
  const ResizeTarget target{kHashGridSize, kHashGridSize, grey_row, grid};
  resize_together(image, std::span(&target, 1));
  return hash_of_grid(grid);
}

std::string phash_text(std::uint64_t hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
  return text;
}

}  // namespace vantore
