#include "capture/capture_pipeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/phash.h"
#include "capture/pixel_loops.h"
#include "capture/pixel_words.h"
#include "capture/resample.h"
#include "capture/webp_encode.h"
#include "support/log.h"

namespace vantore {

namespace {

// The grab into `screens` with every failure turned into the employee's error. Frames that do
// not hold the pixels their size promises are refused here, before anything reads them.
std::expected<void, CaptureError> grab_and_test(ScreenGrabber& grabber, GrabbedScreens& screens) {
  std::expected<void, std::string> grabbed;
  try {
    grabbed = grabber.grab_screens(screens);
  } catch (const std::exception& e) {
    return std::unexpected(capture_blocked_error(monitor_capture_failed(e.what())));
  }
  if (!grabbed) {
    if (grabber.is_whole_message(grabbed.error()))
      return std::unexpected(
          CaptureError{std::string(kCaptureBlockedCode), grabbed.error(), std::string(kCaptureSettingsUrl)});
    return std::unexpected(capture_blocked_error(grabbed.error()));
  }
  if (screens.frames.empty()) return std::unexpected(capture_blocked_error(kNoMonitorsFound));

  for (std::size_t i = 0; i < screens.frames.size(); ++i) {
    const PixelRows& frame = screens.frames[i];
    if (frame.width == 0 || frame.height == 0 || !frame.complete()) {
      return std::unexpected(capture_blocked_error(monitor_capture_failed(
          "monitor " + std::to_string(i) + " gave " + std::to_string(frame.bytes) + " bytes for " +
          std::to_string(frame.width) + "x" + std::to_string(frame.height) + " pixels")));
    }
  }
  if (std::none_of(screens.frames.begin(), screens.frames.end(), has_visible_pixel)) {
    return std::unexpected(capture_blocked_error(kAllPixelsBlack));
  }
  return {};
}

// Gives the grabber's lent buffers back when a check or capture is done with them, however it
// ends.
struct LetGo {
  GrabbedScreens& screens;
  ~LetGo() { screens.let_go(); }
};

struct EncodedImage {
  ImageSize size;
  std::vector<std::uint8_t> webp;
};

std::expected<EncodedImage, EncodingFailure> encode_image(const RgbaImage& image, float quality) {
  auto webp = encode_webp(image, quality);
  if (!webp) return std::unexpected(std::move(webp.error()));
  return EncodedImage{{image.width, image.height}, std::move(*webp)};
}

// What a monitor needs beside its main image: the thumbnail (monitor 0 only) and the hash.
struct SideResults {
  std::optional<std::expected<EncodedImage, EncodingFailure>> thumbnail;
  std::uint64_t phash = 0;
};

SideResults side_results(const RgbaImage* thumbnail, const HashGrid& grid) {
  SideResults side;
  if (thumbnail != nullptr) side.thumbnail = encode_image(*thumbnail, kThumbnailWebpQuality);
  side.phash = hash_of_grid(grid);
  return side;
}

// The main image and the thumbnail (where the picture is wider than they may be) and the
// hash's grid, made in one pass over the picture's rows: a full frame is read from memory once
// instead of once for each. With `blur`, they are made from the privacy blur of `picture`. The
// filters keep the picture's channel order; the fitted pictures are turned into RGBA after.
void resize_picture(const PixelRows& picture, bool blur, ImageSize main_size, std::optional<ImageSize> thumbnail_size,
                    CaptureBuffers& buffers, HashGrid& grid) {
  const ImageSize full{picture.width, picture.height};
  const bool bgrx = picture.order == ChannelOrder::kBgrx;
  std::vector<ResizeTarget> targets;
  std::vector<RgbaImage*> fitted_pictures;
  for (const auto& [size, fitted] :
       {std::pair{std::optional(main_size), &buffers.main}, std::pair{thumbnail_size, &buffers.thumbnail}}) {
    if (!size || *size == full) continue;
    fitted->reshape(size->width, size->height);
    targets.push_back({size->width, size->height, nullptr, fitted->pixels});
    fitted_pictures.push_back(fitted);
  }
  targets.push_back({kHashGridSize, kHashGridSize, bgrx ? grey_row_of_bgrx : grey_row, grid});
  if (blur) {
    resize_blurred_together(picture, buffers.blur, targets);
  } else {
    resize_together(picture, targets);
  }
  if (bgrx) {
    for (RgbaImage* fitted : fitted_pictures)
      opaque_rgba_from_bgrx(fitted->pixels.data(), fitted->pixels.size() / RgbaImage::kBytesPerPixel);
  }
}

// Monitor `index`'s shot from its frame (which is `image`, where the grab copied it into one).
std::expected<MonitorShot, EncodingFailure> process_monitor(const PixelRows& frame, const RgbaImage* image,
                                                            std::uint32_t index, bool blur, CaptureBuffers& buffers,
                                                            std::optional<std::string>& thumbnail_data_url) {
  const ImageSize full{frame.width, frame.height};
  const ImageSize main_size = fit_to_width(full.width, full.height, kMainImageMaxWidth);
  std::optional<ImageSize> thumbnail_size;
  if (index == 0) thumbnail_size = fit_to_width(full.width, full.height, kThumbnailMaxWidth);

  // A picture at most as wide as the main image is encoded as it is, so it must be RGBA: a lent
  // frame is converted first. The blurred picture replaces the sharp one for the file, the
  // thumbnail and the hash. It is made whole only when it is encoded as it is; from a wider
  // screen the resizes take its rows as they are made, and from the frame as it lies.
  const bool encoded_whole = main_size == full;
  const RgbaImage* picture = nullptr;
  if (encoded_whole) {
    if (image == nullptr) {
      rgba_from_rows(frame, buffers.converted);
      image = &buffers.converted;
    }
    picture = image;
    if (blur) {
      privacy_blur_into(*image, buffers.blur, buffers.blurred);
      picture = &buffers.blurred;
    }
  }
  HashGrid grid;
  resize_picture(picture != nullptr ? pixel_rows_of(*picture) : frame, blur && !encoded_whole, main_size,
                 thumbnail_size, buffers, grid);
  // Only a picture encoded whole can be its own thumbnail: a wider one is wider than that too.
  const RgbaImage& main_image = encoded_whole ? *picture : buffers.main;
  const RgbaImage* thumbnail = nullptr;
  if (thumbnail_size) thumbnail = *thumbnail_size == full ? picture : &buffers.thumbnail;

  // The main encoding is the longest step by far. The thumbnail's encoding and the hash run
  // beside it on a second thread (or here, afterwards, when no thread can be started). The
  // future is waited for before this function is left, however it is left, so nothing it
  // reads goes away under it.
  std::future<SideResults> side;
  const auto start_side = [&](std::launch launch) {
    return std::async(launch, side_results, thumbnail, std::cref(grid));
  };
  try {
    side = start_side(std::launch::async);
  } catch (const std::system_error&) {
    side = start_side(std::launch::deferred);
  }
  auto main = encode_image(main_image, kMainWebpQuality);
  SideResults done = side.get();
  if (!main) return std::unexpected(std::move(main.error()));

  if (done.thumbnail) {
    if (*done.thumbnail) {
      thumbnail_data_url = webp_data_url((*done.thumbnail)->webp);
    } else {
      log::get(log::kCapture).warn("thumbnail left out: {}", done.thumbnail->error().message);
    }
  }

  return MonitorShot{
      .monitor_index = index,
      .width = main->size.width,
      .height = main->size.height,
      .webp = std::move(main->webp),
      .phash = done.phash,
      .blurred = blur,
  };
}

}  // namespace

CaptureError capture_blocked_error(std::string_view reason) {
  return CaptureError{
      std::string(kCaptureBlockedCode),
      "Vantore received a blank screen (" + std::string(reason) +
          "). Unlock the screen and make sure no screen-capture blocking or privacy software is active, then try "
          "again.",
      std::string(kCaptureSettingsUrl)};
}

namespace {

// Whether a row of `width` pixels has any red, green or blue. Every word of the row is or-ed
// together without stopping early, which the compiler turns into vector code: a screen whose
// top is black is read at the speed of memory.
VANTORE_PIXEL_LOOP bool row_has_colour(const std::uint8_t* row, std::uint32_t width) {
  // The mask keeps the red, green and blue bytes (the first three in either channel order)
  // wherever the machine's byte order puts them.
  constexpr std::uint32_t kColourMask = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
  std::uint32_t seen = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, row + static_cast<std::size_t>(x) * RgbaImage::kBytesPerPixel, sizeof pixel);
    seen |= pixel;
  }
  return (seen & kColourMask) != 0;
}

}  // namespace

bool has_visible_pixel(const PixelRows& frame) {
  for (std::uint32_t y = 0; y < frame.height; ++y)
    if (row_has_colour(frame.row(y), frame.width)) return true;
  return false;
}

ImageSize fit_to_width(std::uint32_t width, std::uint32_t height, std::uint32_t max_width) {
  if (width <= max_width) return {width, height};
  // std::round rounds halves away from zero.
  const double scaled = std::round(static_cast<double>(max_width) / width * height);
  return {max_width, static_cast<std::uint32_t>(std::max(1.0, scaled))};
}

std::size_t CaptureBuffers::kept_bytes() const {
  std::size_t bytes = 0;
  for (const RgbaImage& image : screens.images) bytes += image.pixels.capacity();
  for (const RgbaImage* image : {&converted, &blurred, &blur.shrunk, &blur.blurred, &main, &thumbnail})
    bytes += image->pixels.capacity();
  return bytes;
}

std::expected<std::uint32_t, CaptureError> check_capture(ScreenGrabber& grabber) {
  CaptureBuffers buffers;
  return check_capture(grabber, buffers);
}

std::expected<std::uint32_t, CaptureError> check_capture(ScreenGrabber& grabber, CaptureBuffers& buffers) {
  const LetGo done{buffers.screens};
  if (auto grabbed = grab_and_test(grabber, buffers.screens); !grabbed)
    return std::unexpected(std::move(grabbed.error()));
  return static_cast<std::uint32_t>(buffers.screens.frames.size());
}

std::expected<CaptureResult, CaptureFailure> capture_screens(ScreenGrabber& grabber, bool blur) {
  CaptureBuffers buffers;
  return capture_screens(grabber, blur, buffers);
}

std::expected<CaptureResult, CaptureFailure> capture_screens(ScreenGrabber& grabber, bool blur,
                                                             CaptureBuffers& buffers) {
  const LetGo done{buffers.screens};
  if (auto grabbed = grab_and_test(grabber, buffers.screens); !grabbed)
    return std::unexpected(CaptureFailure(std::move(grabbed.error())));

  const GrabbedScreens& screens = buffers.screens;
  CaptureResult result;
  result.shots.reserve(screens.frames.size());
  for (std::size_t i = 0; i < screens.frames.size(); ++i) {
    std::expected<MonitorShot, EncodingFailure> shot;
    try {
      shot = process_monitor(screens.frames[i], screens.image_of(i), static_cast<std::uint32_t>(i), blur, buffers,
                             result.thumbnail_data_url);
    } catch (const std::bad_alloc&) {
      // Resampling buffers are the only allocations large enough to fail; the capture then
      // fails like an encoding would, instead of unwinding into the engine.
      shot = std::unexpected(EncodingFailure{"webp encoding failed: out of memory"});
    }
    if (!shot) return std::unexpected(CaptureFailure(std::move(shot.error())));
    result.shots.push_back(std::move(*shot));
  }
  return result;
}

}  // namespace vantore
