// Figures of the Wayland host's screenshots on a private headless sway (run through
// run_with_sway.sh, see bench/run_host_bench_wayland.sh): a screencopy grab of the one output
// at each size given (WIDTHxHEIGHT), with the connection and buffer kept between grabs and
// made afresh for each, and a whole capture through the host (grab, blank test, encode, hash).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "capture/screen_grabber_wayland.h"
#include "host/wayland_host.h"

namespace {

using vantore::bench::median_ms;
using vantore::bench::time_ms;

constexpr int kSamples = 20;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sizes(argv + 1, argv + argc);
  if (sizes.empty()) sizes = {"640x480", "3840x2160"};
  for (const auto& size : sizes) {
    if (std::system(("swaymsg -q output HEADLESS-1 resolution " + size).c_str()) != 0) {
      std::fprintf(stderr, "swaymsg could not set %s\n", size.c_str());
      return 1;
    }
    const auto x = size.find('x');
    const auto width = static_cast<std::uint32_t>(std::stoul(size.substr(0, x)));
    vantore::WaylandScreenGrabber grabber;
    std::vector<vantore::RgbaImage> images;
    // The mode change takes a frame or two to arrive.
    for (int i = 0; i < 100 && (images.empty() || images[0].width != width); ++i) {
      if (!grabber.grab_into(images)) images.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (images.empty() || images[0].width != width) {
      std::fprintf(stderr, "the output did not become %s\n", size.c_str());
      return 1;
    }
    for (const bool kept : {false, true}) {
      std::vector<double> samples;
      for (int i = 0; i < kSamples; ++i) {
        if (!kept) grabber.release_kept();
        samples.push_back(time_ms([&] {
          if (!grabber.grab_into(images)) images.clear();
        }));
      }
      std::printf(
          "screencopy grab of one %s output (%zu grabbed), connection and buffer %s: median of %d %.1f ms "
          "(incl. RGBA conversion)\n",
          size.c_str(), images.size(), kept ? "kept" : "new each time", kSamples, median_ms(samples));
    }
    vantore::WaylandHost host;
    std::vector<double> samples;
    for (int i = 0; i < kSamples; ++i)
      samples.push_back(time_ms([&] {
        if (!host.capture_screens(false)) std::fprintf(stderr, "capture failed\n");
      }));
    std::printf("capture_screens(false) of one %s output through the Wayland host: median of %d %.1f ms\n",
                size.c_str(), kSamples, median_ms(samples));
  }
  return 0;
}
