#pragma once
// Resizing and blurring of 8-bit images. Both are separable filters applied first along
// the vertical axis and then along the horizontal one, in single-precision floating point:
// the first pass keeps its floating-point values, the second rounds each channel to the
// nearest integer with halves away from zero. Results are bit-for-bit reproducible because
// the perceptual hash of every screenshot depends on them.
//
// Every filter runs on the calling thread. Sharing a frame's rows among two threads shortened
// a capture's wait but cost a tenth more processor time (measured), and a capture runs in the
// background, where the time counts and the wait does not.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/pixel_rows.h"
#include "capture/rgba_image.h"

namespace vantore {

// Gaussian used by the privacy blur: standard deviation and how far the kernel reaches on
// either side, both in pixels of the shrunken image.
inline constexpr float kBlurSigma = 4.0f;
inline constexpr float kBlurReach = 8.0f;
// The privacy blur works on an image this many times smaller in each direction.
inline constexpr std::uint32_t kBlurShrinkFactor = 8;

// Triangle (bilinear) resampling of `channels` interleaved samples per pixel. A resize to
// the same size is a plain copy; a source without pixels gives all zeros of the new size.
// `samples` must hold width × height × channels values.
std::vector<std::uint8_t> resize_samples(std::span<const std::uint8_t> samples, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t channels, std::uint32_t new_width,
                                         std::uint32_t new_height);

// Turns `pixels` RGBA pixels of one row into one sample each.
using RowReduction = void (*)(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* samples);

// Triangle resampling of one sample per pixel, made from each row of a well-formed RGBA image
// by `reduce`: the same bits as resize_samples of the reduced image, without making that
// image (resize_together with this one target).
std::vector<std::uint8_t> resize_reduced(const RgbaImage& image, RowReduction reduce, std::uint32_t new_width,
                                         std::uint32_t new_height);

// One triangle resampling made by resize_together: of the RGBA pixels (`reduce` null; `out`
// holds new_width × new_height × 4 samples) or of one sample per pixel made by `reduce` (`out`
// holds new_width × new_height samples).
struct ResizeTarget {
  std::uint32_t new_width = 0;
  std::uint32_t new_height = 0;
  RowReduction reduce = nullptr;
  std::span<std::uint8_t> out;
};

// Several resamplings of one picture in one pass over its rows, each the same bits as
// resize_image_into or resize_reduced would give (every first-pass value adds its taps from the
// top down, as a single resize does). The targets' rows are made as the pass reaches their last
// source row, while the rows they read are still in the cache, so a frame shrunk to several
// sizes comes from memory once instead of once per size. Reduced targets keep the first-pass
// sums of the few rows they have open.
//
// The filters treat the four bytes of a pixel alike, each on its own: the rows may be in either
// channel order, and the RGBA targets come out in that order (a reduction reads it as it is).
void resize_together(const PixelRows& picture, std::span<const ResizeTarget> targets);
inline void resize_together(const RgbaImage& image, std::span<const ResizeTarget> targets) {
  resize_together(pixel_rows_of(image), targets);
}

// Triangle resampling of a well-formed RGBA image.
RgbaImage resize_image(const RgbaImage& image, std::uint32_t new_width, std::uint32_t new_height);
// The same into `out` (not `image`), reusing its buffer.
void resize_image_into(const RgbaImage& image, std::uint32_t new_width, std::uint32_t new_height, RgbaImage& out);

// Gaussian blur (σ = kBlurSigma, reach kBlurReach) of a well-formed RGBA image, same size.
RgbaImage gaussian_blur(const RgbaImage& image);

// The small images the privacy blur passes through.
struct BlurScratch {
  RgbaImage shrunk;
  RgbaImage blurred;
};

// The screenshot blur: shrink to width ÷ 8 × height ÷ 8 (each at least 1), blur, and
// enlarge back to the original size. What remains are soft colour areas; text is gone.
RgbaImage privacy_blur(const RgbaImage& image);
// The same into `out` (not `image`), with the small images in `scratch`, reusing both.
void privacy_blur_into(const RgbaImage& image, BlurScratch& scratch, RgbaImage& out);

// resize_together of privacy_blur(picture): the same bits, without the full-size blurred
// picture. Its rows are enlarged one at a time as the targets reach them and only the few that
// the targets' windows span are kept, which spares a frame's worth of memory and of traffic.
// Like resize_together, it keeps the picture's channel order. Of a picture in blue, green, red
// order, the unused fourth byte of the RGBA targets' pixels is not made: it holds no value to
// rely on.
void resize_blurred_together(const PixelRows& picture, BlurScratch& scratch, std::span<const ResizeTarget> targets);
inline void resize_blurred_together(const RgbaImage& image, BlurScratch& scratch,
                                    std::span<const ResizeTarget> targets) {
  resize_blurred_together(pixel_rows_of(image), scratch, targets);
}

}  // namespace vantore
