// A small driver around the image pipeline for the comparison script and for memory
// measurements. It is a plain program (not a Google Benchmark one) so that its peak memory
// and its wall time can be read from outside.
//
//   vantore-capture-tool frame OUT.ppm [WIDTH HEIGHT]     write the benchmark frame (binary PPM)
//   vantore-capture-tool resize IN.ppm OUT.ppm W H [N]    resize N times (default 1); prints the
//                                                         best time of the resize alone in ms
//   vantore-capture-tool pipeline [blur] [WIDTH HEIGHT]   one capture of one monitor through a
//                                                         CaptureService; prints its time, the
//                                                         peak memory, and the resident memory
//                                                         after the capture and after the idle
//                                                         release of its buffers

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/capture_pipeline.h"
#include "capture/capture_service.h"
#include "capture/resample.h"
#include "capture/test_pattern_grabber.h"

namespace {

using namespace vantore;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFrameWidth = 3840;
constexpr std::uint32_t kFrameHeight = 2160;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The benchmark frame: the gradient test pattern of monitor 0.
RgbaImage frame(std::uint32_t width, std::uint32_t height) { return TestPatternGrabber::pattern(width, height, 0); }

bool write_ppm(const std::string& path, const RgbaImage& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
  std::vector<char> rgb;
  rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    rgb.insert(rgb.end(), {static_cast<char>(image.pixels[i]), static_cast<char>(image.pixels[i + 1]),
                           static_cast<char>(image.pixels[i + 2])});
  }
  out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

// Binary PPM with maximum value 255 and no comments: what `frame` and the other tools write.
bool read_ppm(const std::string& path, RgbaImage& image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max_value = 0;
  in >> magic >> image.width >> image.height >> max_value;
  if (!in || magic != "P6" || max_value != 255) return false;
  in.get();
  std::vector<char> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  if (!in) return false;
  image.pixels.resize(RgbaImage::byte_size(image.width, image.height));
  for (std::size_t p = 0, q = 0; p < rgb.size(); p += 3, q += 4) {
    image.pixels[q] = static_cast<std::uint8_t>(rgb[p]);
    image.pixels[q + 1] = static_cast<std::uint8_t>(rgb[p + 1]);
    image.pixels[q + 2] = static_cast<std::uint8_t>(rgb[p + 2]);
    image.pixels[q + 3] = 255;
  }
  return true;
}

// A memory figure of this process (Linux) in KiB: "VmHWM" the peak resident memory so far,
// "VmRSS" the resident memory now; 0 when it cannot be read.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return 0;
}
long peak_rss_kib() { return status_kib("VmHWM"); }

std::uint32_t number(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)); }

int usage() {
  std::cerr << "usage: vantore-capture-tool frame OUT.ppm [WIDTH HEIGHT]\n"
               "       vantore-capture-tool resize IN.ppm OUT.ppm WIDTH HEIGHT [REPEAT]\n"
               "       vantore-capture-tool pipeline [blur] [WIDTH HEIGHT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();

  if (args[0] == "frame" && (args.size() == 2 || args.size() == 4)) {
    const RgbaImage image =
        args.size() == 4 ? frame(number(argv[3]), number(argv[4])) : frame(kFrameWidth, kFrameHeight);
    return write_ppm(args[1], image) ? 0 : 1;
  }

  if (args[0] == "resize" && (args.size() == 5 || args.size() == 6)) {
    RgbaImage source;
    if (!read_ppm(args[1], source)) {
      std::cerr << "cannot read " << args[1] << " (binary PPM, maximum 255)\n";
      return 1;
    }
    const int repeat = args.size() == 6 ? std::max(1, std::atoi(argv[6])) : 1;
    double best = 1e300;
    RgbaImage result;
    for (int i = 0; i < repeat; ++i) {
      const auto start = Clock::now();
      result = resize_image(source, number(argv[4]), number(argv[5]));
      best = std::min(best, elapsed_ms(start));
    }
    if (!write_ppm(args[2], result)) return 1;
    std::printf("%.2f\n", best);
    return 0;
  }

  if (args[0] == "pipeline" && args.size() <= 4) {
    const bool blur = args.size() == 2 || args.size() == 4 ? args[1] == "blur" : false;
    std::uint32_t width = kFrameWidth;
    std::uint32_t height = kFrameHeight;
    if (args.size() >= 3) {
      width = number(argv[args.size() - 1]);
      height = number(argv[args.size()]);
    }
    const long before = peak_rss_kib();
    TestPatternGrabber grabber({{width, height}});
    // A short idle delay in place of the agent's minutes: what the release gives back is the same.
    CaptureService service(grabber, std::chrono::milliseconds(200));
    const auto start = Clock::now();
    auto result = service.capture_screens(blur);
    const double ms = elapsed_ms(start);
    if (!result) {
      std::cerr << "capture failed\n";
      return 1;
    }
    const long after_capture = status_kib("VmRSS");
    while (service.kept_bytes() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf(
        "capture_screens %ux%u blur=%s: %.1f ms, main %zu bytes, peak RSS %ld KiB (%ld KiB before), "
        "RSS %ld KiB after the capture, %ld KiB after the idle release\n",
        width, height, blur ? "on" : "off", ms, result->shots[0].webp.size(), peak_rss_kib(), before, after_capture,
        status_kib("VmRSS"));
    return 0;
  }
  return usage();
}
