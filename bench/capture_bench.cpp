// Cost of one screenshot on an Ultra HD monitor: the whole capture (pattern grab, blank
// test, optional blur, 1600-wide main image, thumbnail, hash) and its larger stages.

#include <benchmark/benchmark.h>

#include "capture/capture_pipeline.h"
#include "capture/phash.h"
#include "capture/resample.h"
#include "capture/test_pattern_grabber.h"
#include "capture/webp_encode.h"

namespace {

using namespace vantore;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;

void BM_CaptureScreens(benchmark::State& state) {
  const bool blur = state.range(0) != 0;
  TestPatternGrabber grabber({{kWidth, kHeight}});
  for (auto _ : state) {
    auto result = capture_screens(grabber, blur);
    if (!result) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CaptureScreens)->ArgName("blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Grab(benchmark::State& state) {
  TestPatternGrabber grabber({{kWidth, kHeight}});
  for (auto _ : state) benchmark::DoNotOptimize(grabber.grab_monitors());
}
BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond);

void BM_ResizeToMainWidth(benchmark::State& state) {
  const RgbaImage source = TestPatternGrabber::pattern(kWidth, kHeight, 0);
  for (auto _ : state) benchmark::DoNotOptimize(resize_image(source, 1600, 900));
}
BENCHMARK(BM_ResizeToMainWidth)->Unit(benchmark::kMillisecond);

void BM_ResizeToThumbnail(benchmark::State& state) {
  const RgbaImage source = TestPatternGrabber::pattern(kWidth, kHeight, 0);
  for (auto _ : state) benchmark::DoNotOptimize(resize_image(source, 360, 203));
}
BENCHMARK(BM_ResizeToThumbnail)->Unit(benchmark::kMillisecond);

void BM_PrivacyBlur(benchmark::State& state) {
  const RgbaImage source = TestPatternGrabber::pattern(kWidth, kHeight, 0);
  for (auto _ : state) benchmark::DoNotOptimize(privacy_blur(source));
}
BENCHMARK(BM_PrivacyBlur)->Unit(benchmark::kMillisecond);

void BM_PerceptualHash(benchmark::State& state) {
  const RgbaImage source = TestPatternGrabber::pattern(kWidth, kHeight, 0);
  for (auto _ : state) benchmark::DoNotOptimize(perceptual_hash(source));
}
BENCHMARK(BM_PerceptualHash)->Unit(benchmark::kMillisecond);

void BM_EncodeMainWebp(benchmark::State& state) {
  const RgbaImage main = resize_image(TestPatternGrabber::pattern(kWidth, kHeight, 0), 1600, 900);
  for (auto _ : state) benchmark::DoNotOptimize(encode_webp(main, kMainWebpQuality));
}
BENCHMARK(BM_EncodeMainWebp)->Unit(benchmark::kMillisecond);

}  // namespace
