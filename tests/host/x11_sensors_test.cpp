// Screen grabbing and the window in front against a private X server with two monitors and a
// window manager (tests/host/run_with_x.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "apps/foreground_reader_x11.h"
#include "capture/capture_pipeline.h"
#include "capture/pixel_words.h"
#include "capture/screen_grabber_x11.h"
#include "support/app_identity.h"
#include "x11_fixture.h"

// Last: Xlib's macros (None, Status …) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantore {
namespace {

using testing::TestWindow;
using testing::x_unavailable;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb pixel_at(const RgbaImage& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// A borderless window of this process spanning both monitors: left half red with a green
// square at (100, 200), right half blue with a white square at 3840 + (500, 600).
class PaintedScreen {
 public:
  PaintedScreen() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no display");
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 7680, 2160, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display_, window_, ExposureMask);
    XMapRaised(display_, window_);
    for (XEvent e;;) {
      XNextEvent(display_, &e);
      if (e.type == Expose) break;
    }
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    fill(gc, 0xff0000, 0, 0, 3840, 2160);
    fill(gc, 0x0000ff, 3840, 0, 3840, 2160);
    fill(gc, 0x00ff00, 100, 200, 50, 50);
    fill(gc, 0xffffff, 3840 + 500, 600, 50, 50);
    XFreeGC(display_, gc);
    XSync(display_, False);
  }
  ~PaintedScreen() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

 private:
  void fill(GC gc, unsigned long colour, int x, int y, unsigned w, unsigned h) {
    XSetForeground(display_, gc, colour);
    XFillRectangle(display_, window_, gc, x, y, w, h);
  }
  Display* display_;
  Window window_;
};

void expect_painted(const std::vector<RgbaImage>& images) {
  ASSERT_EQ(images.size(), 2u);
  for (const auto& image : images) {
    EXPECT_EQ(image.width, 3840u);
    EXPECT_EQ(image.height, 2160u);
    ASSERT_TRUE(image.well_formed());
  }
  EXPECT_EQ(pixel_at(images[0], 10, 10), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel_at(images[0], 120, 220), (Rgb{0, 255, 0}));
  EXPECT_EQ(pixel_at(images[0], 99, 199), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel_at(images[1], 10, 10), (Rgb{0, 0, 255}));
  EXPECT_EQ(pixel_at(images[1], 520, 620), (Rgb{255, 255, 255}));
  EXPECT_EQ(pixel_at(images[1], 3839, 2159), (Rgb{0, 0, 255}));
  EXPECT_EQ(images[0].pixels[3], 255);  // opaque
}

// Runs first (tests of a suite run in order): nothing is drawn yet, the screen is black.
TEST(X11ScreenGrabberA, BlackScreenIsRefusedAsBlank) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  X11ScreenGrabber grabber;
  auto checked = check_capture(grabber);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, "SCREEN_CAPTURE_BLOCKED");
  EXPECT_NE(checked.error().message.find("(every captured pixel was black)"), std::string::npos)
      << checked.error().message;
}

TEST(X11ScreenGrabber, GrabsBothMonitorsInServerOrderWithSharedMemory) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  PaintedScreen painted;
  X11ScreenGrabber grabber(std::nullopt, X11ScreenGrabber::Method::SharedMemory);
  auto images = grabber.grab_monitors();
  ASSERT_TRUE(images) << images.error();
  expect_painted(*images);
}

TEST(X11ScreenGrabber, PlainImageRequestsGiveTheSamePixels) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  PaintedScreen painted;
  X11ScreenGrabber grabber(std::nullopt, X11ScreenGrabber::Method::PlainImage);
  auto images = grabber.grab_monitors();
  ASSERT_TRUE(images) << images.error();
  expect_painted(*images);
}

TEST(X11ScreenGrabber, CaptureEncodesEachMonitorWithAThumbnail) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  PaintedScreen painted;
  X11ScreenGrabber grabber;
  auto checked = check_capture(grabber);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, 2u);
  auto captured = capture_screens(grabber, false);
  ASSERT_TRUE(captured);
  ASSERT_EQ(captured->shots.size(), 2u);
  EXPECT_EQ(captured->shots[1].monitor_index, 1u);
  EXPECT_EQ(captured->shots[0].width, 1600u);
  EXPECT_EQ(captured->shots[0].height, 900u);
  EXPECT_TRUE(captured->thumbnail_data_url);
}

TEST(X11ScreenGrabber, SharedSegmentsAreLentAsTheyAreAndCaptureTheSameShotsAsImages) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  PaintedScreen painted;
  X11ScreenGrabber lending(std::nullopt, X11ScreenGrabber::Method::SharedMemory);
  GrabbedScreens screens;
  ASSERT_TRUE(lending.grab_screens(screens));
  ASSERT_EQ(screens.frames.size(), 2u);
  ASSERT_TRUE(screens.lent) << "the segments are lent until given back";
  std::vector<RgbaImage> converted(2);
  for (std::size_t i = 0; i < 2; ++i) {
    const PixelRows& frame = screens.frames[i];
    EXPECT_EQ(frame.order, ChannelOrder::kBgrx);
    EXPECT_EQ(screens.image_of(i), nullptr) << "monitor " << i << " was copied";
    ASSERT_TRUE(frame.complete());
    rgba_from_rows(frame, converted[i]);
  }
  expect_painted(converted);
  screens.let_go();

  // Blurred or not, the files and hashes from the lent segments are those of the same screen
  // copied into RGBA images.
  X11ScreenGrabber copying(std::nullopt, X11ScreenGrabber::Method::PlainImage);
  for (const bool blur : {false, true}) {
    const auto lent = capture_screens(lending, blur);
    const auto copied = capture_screens(copying, blur);
    ASSERT_TRUE(lent);
    ASSERT_TRUE(copied);
    ASSERT_EQ(lent->shots.size(), 2u);
    ASSERT_EQ(copied->shots.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(lent->shots[i].webp, copied->shots[i].webp) << "blur " << blur << ", monitor " << i;
      EXPECT_EQ(lent->shots[i].phash, copied->shots[i].phash) << "blur " << blur << ", monitor " << i;
    }
    EXPECT_EQ(lent->thumbnail_data_url, copied->thumbnail_data_url) << "blur " << blur;
  }
}

TEST(X11ScreenGrabber, UnreachableDisplayFailsEnumeration) {
  X11ScreenGrabber grabber(std::string(":65000"));
  auto images = grabber.grab_monitors();
  ASSERT_FALSE(images);
  EXPECT_TRUE(images.error().starts_with("could not enumerate monitors: cannot open the X display \":65000\""))
      << images.error();
}

// --- the window in front ---

// Polls until the reader sees `title` in front.
X11ForegroundReading read_until(X11ForegroundReader& reader, const std::string& title) {
  X11ForegroundReading reading;
  testing::poll_until([&] {
    reading = reader.read();
    return reading.sample.title == title;
  });
  return reading;
}

bool has_property(Display* d, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type, &format,
                                        &items, &after, &data) == Success &&
                     type != 0;
  if (data) XFree(data);
  return found;
}

TEST(X11ForegroundReader, ReadsUtf8TitleProcessAndClassOfTheActiveWindow) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  const std::string title = "Quarterly report – Ünïcode ✓ 日本";
  TestWindow window(title, "ProbeClassOne");
  window.activate();
  X11ForegroundReader reader;
  auto reading = read_until(reader, title);
  EXPECT_EQ(reading.sample.title, title);
  EXPECT_EQ(reading.sample.application, "ProbeClassOne");  // no desktop entry: the WM_CLASS class
  EXPECT_EQ(reading.pid, window.pid());
  EXPECT_EQ(reading.window, window.window());
  EXPECT_NE(std::find(reading.aliases.begin(), reading.aliases.end(), "vantore_test_window"), reading.aliases.end());
}

TEST(X11ForegroundReader, FallsBackToTheLegacyTitleProperty) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  const std::string latin1 = "Caf\xe9 legacy";  // WM_NAME is Latin-1
  TestWindow window(latin1, "ProbeLegacy", {"--legacy-title"});
  window.activate();
  X11ForegroundReader reader;
  auto reading = read_until(reader, "Café legacy");
  EXPECT_EQ(reading.sample.title, "Café legacy");
}

TEST(X11ForegroundReader, NamesTheApplicationAfterItsDesktopEntry) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  const auto folder = std::filesystem::path(data_home) / "applications" / "vendor";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "probe-viewer.desktop") << "[Desktop Entry]\nType=Application\nName=Probe Viewer\n"
                                                    "Name[de]=Probenbetrachter\nStartupWMClass=ProbeClassTwo\n"
                                                    "Exec=/opt/probe/bin/probe %U\n";
  std::ofstream(folder / "by-program.desktop") << "[Desktop Entry]\nType=Application\nName=Window Probe\n"
                                                  "Exec=env LANG=C vantore_test_window --new\n";
  std::ofstream(folder / "gone.desktop") << "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n"
                                            "StartupWMClass=ProbeClassThree\n";
  X11ForegroundReader reader;
  {
    TestWindow window("By class", "ProbeClassTwo");
    window.activate();
    EXPECT_EQ(read_until(reader, "By class").sample.application, "Probe Viewer");
  }
  {
    // No entry for the class (the hidden one does not count): matched by the program Exec starts.
    TestWindow window("By program", "ProbeClassThree");
    window.activate();
    EXPECT_EQ(read_until(reader, "By program").sample.application, "Window Probe");
  }
  std::filesystem::remove_all(folder);
}

// This program's window is its own process's, or its window program's: a child started from
// the program's folder. Another child (a browser a link started) is not this program.
TEST(X11ForegroundReader, ThisProgramsOwnWindowReadsAsVantore) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const auto window_program = folder / kWindowProgramName;
  std::filesystem::copy_file("/bin/sleep", window_program, std::filesystem::copy_options::overwrite_existing);
  testing::ChildProcess window_process({window_program.string(), "60"});
  testing::ChildProcess other_child({"/bin/sleep", "60"});
  struct Case {
    const char* owner;
    long pid;
    bool ours;
  };
  for (const Case c : {Case{"this process", getpid(), true}, Case{"its window program", window_process.pid(), true},
                       Case{"another child", other_child.pid(), false}}) {
    SCOPED_TRACE(c.owner);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0x808080);
    const std::string title = std::string("a page of ") + c.owner;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&c.pid), 1);
    XMapWindow(d, w);
    XSync(d, False);
    // The window manager can activate only a window it manages: it marks those with WM_STATE.
    ASSERT_TRUE(testing::poll_until([&] { return has_property(d, w, "WM_STATE"); }));
    ASSERT_EQ(testing::run_tool({"xdotool", "windowactivate", "--sync", std::to_string(w)}), 0);
    X11ForegroundReader reader;
    auto reading = read_until(reader, c.ours ? "Vantore Desktop Tracker" : title);
    EXPECT_EQ(reading.sample.title, c.ours ? "Vantore Desktop Tracker" : title);
    if (c.ours) {
      EXPECT_EQ(reading.sample.application, "Vantore");
    } else {
      EXPECT_NE(reading.sample.application, "Vantore");
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  }
  std::filesystem::remove(window_program);
}

// The window manager may leave _NET_ACTIVE_WINDOW on a window that left the screen: openbox
// does so for our own window closed to the tray (unmapped); others do so for a minimised one
// (openbox itself clears it then). Neither is in front.
TEST(X11ForegroundReader, ActiveWindowOffTheScreenIsNothingInFront) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  struct Case {
    const char* how;
    const char* xdotool_command;  // applied to the window
  };
  const Case cases[] = {
      {"unmapped (closed to the tray)", "windowunmap"},
      {"minimised", "windowminimize"},
  };
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  X11ForegroundReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TestWindow window("Leaves the screen", "ProbeLeaving");
    window.activate();
    ASSERT_EQ(read_until(reader, "Leaves the screen").window, window.window());
    ASSERT_EQ(testing::run_tool({"xdotool", c.xdotool_command, "--sync", std::to_string(window.window())}), 0);
    // xdotool may return before the window manager has carried a minimisation out.
    ASSERT_TRUE(testing::poll_until([&] {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(d, window.window(), &attributes) && attributes.map_state != IsViewable;
    }));
    // As a window manager that keeps announcing it would.
    const long id = static_cast<long>(window.window());
    XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(d, False);
    const auto reading = reader.read();
    EXPECT_EQ(reading.window, 0u);
    EXPECT_EQ(reading.sample, ForegroundSample{});
  }
  XCloseDisplay(d);
}

TEST(X11ForegroundReader, NoDisplayGivesNothing) {
  X11ForegroundReader reader(std::string(":65000"));
  const auto reading = reader.read();
  EXPECT_EQ(reading.sample, ForegroundSample{});
  EXPECT_EQ(reading.window, 0u);
}

TEST(DesktopEntry, ParsesOnlyApplicationsOfTheMainGroup) {
  auto entry = parse_desktop_entry("org.example.Editor",
                                   "[Desktop Entry]\nType=Application\nName=Text\\sEditor\n"
                                   "Exec=\"/usr/bin/my editor\" %F\n[Desktop Action new]\nName=New\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Text Editor");
  EXPECT_EQ(entry->program, "my editor");
  EXPECT_FALSE(parse_desktop_entry("x", "[Desktop Entry]\nType=Link\nName=L\n"));
  EXPECT_FALSE(parse_desktop_entry("x", "[Desktop Entry]\nType=Application\nName=H\nHidden=true\n"));
}

}  // namespace
}  // namespace vantore
