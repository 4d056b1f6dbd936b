#pragma once
// Pieces of the tests that drive a real browser on the private X server: a page served on
// 127.0.0.1 by a child process, and the wait for the browser's window to come to the front.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>

#include "apps/foreground_reader_x11.h"
#include "x11_fixture.h"

namespace vantore::testing {

// Empty when the private X server and its accessibility bus run (run_with_x.sh --atspi) and
// every program named in `programs` is installed; otherwise why not (for GTEST_SKIP).
inline std::optional<std::string> atspi_unavailable(const std::string& programs) {
  if (auto why = x_unavailable()) return why;
  const char* atspi = std::getenv("VANTORE_ATSPI");
  if (!atspi || std::strcmp(atspi, "1") != 0)
    return std::string("the accessibility bus could not be started (at-spi2-core's at-spi-bus-launcher is missing)");
  // `programs` are the test's own words, never outside input.
  if (run_tool({"sh", "-c", "for p in " + programs + "; do command -v \"$p\" >/dev/null || exit 1; done"}) != 0)
    return programs + ": not all installed (scripts/install-deps.sh installs them)";
  return std::nullopt;
}

// index.html with the title "Probe page" (and a text field that is not the address bar),
// served by Python's HTTP server on a free port until this object ends.
class ProbePage {
 public:
  explicit ProbePage(const std::filesystem::path& folder)
      : server_({"python3", "-u", "-c",
                 "import http.server,functools,sys;"
                 "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1]);"
                 "h.log_message=lambda *a:None;"
                 "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),h);print(s.server_address[1]);s.serve_forever()",
                 write(folder).string()}),
        port_(server_.read_line()) {}
  bool running() const { return !port_.empty(); }
  // Without the scheme, as Chromium shows it.
  std::string host_and_path() const { return "127.0.0.1:" + port_ + "/index.html"; }
  std::string address() const { return "http://" + host_and_path(); }

 private:
  static std::filesystem::path write(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "index.html")
        << "<!doctype html><title>Probe page</title><body><input id=q value='not the address bar'></body>";
    return folder;
  }
  ChildProcess server_;
  std::string port_;
};

// The reading of the window in front once its title starts with "Probe page", or the last
// reading when `patience` runs out first.
inline X11ForegroundReading wait_for_probe_page(std::chrono::seconds patience) {
  X11ForegroundReader foreground;
  X11ForegroundReading reading;
  for (auto until = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < until;) {
    reading = foreground.read();
    if (reading.sample.title && reading.sample.title->starts_with("Probe page")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return reading;
}

inline bool shows_probe_page(const X11ForegroundReading& reading) {
  return reading.sample.title && reading.sample.title->starts_with("Probe page");
}

}  // namespace vantore::testing
