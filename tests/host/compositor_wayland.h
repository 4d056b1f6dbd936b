#pragma once
// A Wayland compositor inside the test process, for what a real one cannot be made to do on
// demand: outputs and shared memory without wlroots' screencopy (how GNOME's and KDE's
// compositors look to a program that asks for it), or a screencopy that hands over frames
// in a chosen pixel format and orientation, refuses them, or never answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/rgba_image.h"

namespace vantore::testing {

// The colour the compositor gives pixel (x, y) of every output it copies.
inline constexpr std::uint8_t test_red(std::uint32_t x, std::uint32_t) { return static_cast<std::uint8_t>(10 * x + 1); }
inline constexpr std::uint8_t test_green(std::uint32_t, std::uint32_t y) {
  return static_cast<std::uint8_t>(20 * y + 2);
}
inline constexpr std::uint8_t test_blue(std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>(30 + x + y);
}
// That picture as the client should end up with it: opaque RGBA, rows top to bottom.
RgbaImage test_picture(std::uint32_t width, std::uint32_t height);

struct ScreencopyScript {
  enum class Format { Xrgb8888, Argb8888, Xbgr8888, Abgr8888, Rgb565 };
  enum class Answer { Copy, Fail, Silent };
  std::uint32_t version = 3;  // of zwlr_screencopy_manager_v1
  Format format = Format::Xrgb8888;
  bool y_invert = false;  // frames are handed over bottom row first, and flagged so
  Answer answer = Answer::Copy;
  std::uint32_t width = 7, height = 5;
};

class TestCompositor {
 public:
  // Listens on a new socket in XDG_RUNTIME_DIR and answers from a thread of its own; offers
  // `outputs` wl_output globals, wl_shm, and screencopy when a script is given.
  explicit TestCompositor(std::optional<ScreencopyScript> screencopy = std::nullopt, int outputs = 1);
  ~TestCompositor();
  TestCompositor(const TestCompositor&) = delete;
  TestCompositor& operator=(const TestCompositor&) = delete;

  // The socket's name, for WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }

  // The wl_shm code of a format, as the compositor offers it.
  static std::uint32_t format_code(ScreencopyScript::Format format);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string socket_;
};

}  // namespace vantore::testing
