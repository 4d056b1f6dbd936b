// Cost of one screenshot of an Ultra HD monitor, stage by stage, with the blur off (0) and
// on (1): the 1600-wide resize, the blur, the hash, the WebP encodings of the main image and
// the thumbnail (and the thumbnail's resize), and the whole capture_screens of one monitor.
// With the blur on, every later stage works on the blurred picture, as the capture does.
//
// Run with --benchmark_repetitions=N (see timing() below).
//
// The whole capture grabs through a grabber that holds a ready frame as an X server leaves it
// in the shared segment (blue, green, red, unused) and lends it, as the X11 grabber does; the
// server's own copy into the segment is the server's time, not ours, and is not counted.
// BM_GrabCopy shows the conversion into RGBA that a grabber which cannot lend does instead.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "capture/capture_pipeline.h"
#include "capture/capture_service.h"
#include "capture/phash.h"
#include "capture/resample.h"
#include "capture/test_pattern_grabber.h"
#include "capture/webp_encode.h"
#include "support/free_memory.h"

namespace {

using namespace vantore;

// Large blocks go back to the system when freed, as in the agent: a capture whose buffers
// were let go faults in fresh pages.
[[maybe_unused]] const bool kAgentAllocation = (return_large_blocks_when_freed(), true);

// Wall time is what the employee waits; the CPU column counts every thread of the process,
// so the work done beside the calling thread shows too. On a shared machine the best of the
// repetitions ("_min") is the figure closest to an idle one.
void timing(benchmark::internal::Benchmark* b) {
  b->UseRealTime()->MeasureProcessCPUTime()->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr ImageSize kMain{1600, 900};
constexpr ImageSize kThumbnail{360, 203};

const RgbaImage& sharp_frame() {
  static const RgbaImage frame = TestPatternGrabber::pattern(kWidth, kHeight, 0);
  return frame;
}

const RgbaImage& blurred_frame() {
  static const RgbaImage frame = privacy_blur(sharp_frame());
  return frame;
}

// The picture every stage after the blur starts from.
const RgbaImage& frame(const benchmark::State& state) { return state.range(0) != 0 ? blurred_frame() : sharp_frame(); }

// The sharp frame as an X server's shared segment holds it.
const std::vector<std::uint8_t>& segment() {
  static const std::vector<std::uint8_t> words = [] {
    const PixelBuffer& rgba = sharp_frame().pixels;
    std::vector<std::uint8_t> bgrx(rgba.begin(), rgba.end());
    for (std::size_t i = 0; i < bgrx.size(); i += 4) {
      std::swap(bgrx[i], bgrx[i + 2]);
      bgrx[i + 3] = 0;
    }
    return bgrx;
  }();
  return words;
}

class FrameGrabber final : public ScreenGrabber {
 public:
  std::expected<void, std::string> grab_into(std::vector<RgbaImage>& images) override {
    return copy_lent_screens(images);
  }
  std::expected<void, std::string> grab_screens(GrabbedScreens& screens) override {
    screens.let_go();
    screens.frames = {PixelRows{segment().data(), kWidth * 4, kWidth, kHeight, ChannelOrder::kBgrx, segment().size()}};
    return {};
  }
};

// As a host captures: through a CaptureService. kept:0 as the agent's, which lets its buffers
// go after every capture (moments are minutes apart, so each one faults in fresh pages);
// kept:1 with the buffers kept between the captures, as a burst of captures would have them.
void BM_CaptureScreens(benchmark::State& state) {
  const bool blur = state.range(0) != 0;
  const bool kept = state.range(1) != 0;
  FrameGrabber grabber;
  CaptureService service(grabber, kept ? std::chrono::minutes(10) : CaptureService::kIdleRelease);
  for (auto _ : state) {
    auto result = service.capture_screens(blur);
    if (!result) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(result);
    if (!kept) {
      // The next moment comes after the service has let its buffers go.
      state.PauseTiming();
      while (service.kept_bytes() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_CaptureScreens)
    ->ArgNames({"blur", "kept"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Apply(timing);

// The conversion of the frame into kept RGBA images (kept:1) and into new ones (kept:0, whose
// pages are faulted in and zeroed every time), which a grab that lends its buffer spares.
void BM_GrabCopy(benchmark::State& state) {
  FrameGrabber grabber;
  std::vector<RgbaImage> kept;
  for (auto _ : state) {
    if (state.range(0) != 0) {
      benchmark::DoNotOptimize(grabber.grab_into(kept));
    } else {
      benchmark::DoNotOptimize(grabber.grab_monitors());
    }
  }
}
BENCHMARK(BM_GrabCopy)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Apply(timing);

// A main image made afresh and filled, as every capture of the agent makes one: the cost of
// faulting in its pages, which the capture's figures hold among much larger ones.
void BM_FreshMainImage(benchmark::State& state) {
  for (auto _ : state) {
    RgbaImage image;
    image.reshape(kMain.width, kMain.height);
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(BM_FreshMainImage)->Unit(benchmark::kMillisecond)->Apply(timing);

void BM_PrivacyBlur(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(privacy_blur(sharp_frame()));
}
BENCHMARK(BM_PrivacyBlur)->Unit(benchmark::kMillisecond)->Apply(timing);

void BM_ResizeToMainWidth(benchmark::State& state) {
  const RgbaImage& source = frame(state);
  for (auto _ : state) benchmark::DoNotOptimize(resize_image(source, kMain.width, kMain.height));
}
BENCHMARK(BM_ResizeToMainWidth)->ArgName("blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Apply(timing);

void BM_ResizeToThumbnail(benchmark::State& state) {
  const RgbaImage& source = frame(state);
  for (auto _ : state) benchmark::DoNotOptimize(resize_image(source, kThumbnail.width, kThumbnail.height));
}
BENCHMARK(BM_ResizeToThumbnail)->ArgName("blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Apply(timing);

void BM_PerceptualHash(benchmark::State& state) {
  const RgbaImage& source = frame(state);
  for (auto _ : state) benchmark::DoNotOptimize(perceptual_hash(source));
}
BENCHMARK(BM_PerceptualHash)->ArgName("blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Apply(timing);

void BM_EncodeMainWebp(benchmark::State& state) {
  const RgbaImage main = resize_image(frame(state), kMain.width, kMain.height);
  for (auto _ : state) benchmark::DoNotOptimize(encode_webp(main, kMainWebpQuality));
}
BENCHMARK(BM_EncodeMainWebp)->ArgName("blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Apply(timing);

void BM_EncodeThumbnailWebp(benchmark::State& state) {
  const RgbaImage thumbnail = resize_image(frame(state), kThumbnail.width, kThumbnail.height);
  for (auto _ : state) benchmark::DoNotOptimize(encode_webp(thumbnail, kThumbnailWebpQuality));
}
BENCHMARK(BM_EncodeThumbnailWebp)->ArgName("blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Apply(timing);

}  // namespace
