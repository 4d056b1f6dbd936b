// The Win32 backends of the Windows host against a running desktop (wine on a private Xvfb
// in the test command): input hooks fed by SendInput, a GDI grab of a window drawn here, the
// window in front of another process with its version resource, start at sign-in in the
// user's Run key, the roaming data folder and free disk space.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "activity/input_hook_win32.h"
#include "apps/foreground_reader_win32.h"
#include "capture/capture_pipeline.h"
#include "capture/pixel_words.h"
#include "capture/screen_grabber_win32.h"
#include "host/autostart_win32.h"
#include "host/windows_host.h"
#include "shell/data_dir.h"
#include "support/win32_text.h"
#include "temp_dir.h"

namespace vantore {
namespace {

// Pumps this thread's messages until `done` holds or 30 seconds pass: a guard against a hang,
// long enough for wine on a machine busy with other builds (a passing wait ends at once).
bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(Win32InputClassification, MessagesToKinds) {
  const struct {
    UINT message;
    std::optional<InputKind> kind;
  } cases[] = {
      {WM_KEYDOWN, InputKind::Key},       {WM_SYSKEYDOWN, InputKind::Key},     {WM_KEYUP, std::nullopt},
      {WM_SYSKEYUP, std::nullopt},        {WM_LBUTTONDOWN, InputKind::Click},  {WM_RBUTTONDOWN, InputKind::Click},
      {WM_MBUTTONDOWN, InputKind::Click}, {WM_XBUTTONDOWN, InputKind::Click},  {WM_LBUTTONUP, std::nullopt},
      {WM_RBUTTONUP, std::nullopt},       {WM_XBUTTONUP, std::nullopt},        {WM_MOUSEMOVE, InputKind::Motion},
      {WM_MOUSEWHEEL, InputKind::Motion}, {WM_MOUSEHWHEEL, InputKind::Motion},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_win32_message(c.message), c.kind) << "message " << c.message;
}

INPUT key(WORD virtual_key, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = virtual_key;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}
INPUT mouse(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

// The hooks on their own thread, as "vantore-input-hook" runs them; stopped at the end.
class HookThread {
 public:
  explicit HookThread(ActivityMonitor& monitor) {
    std::promise<std::string> installed;
    auto result = installed.get_future();
    thread_ = std::thread([&] {
      auto hook = Win32InputHook::install(monitor);
      if (!hook) {
        installed.set_value(hook.error());
        return;
      }
      hook_ = std::move(*hook);
      installed.set_value("");
      hook_->run();
    });
    error_ = result.get();
  }
  ~HookThread() {
    if (hook_) hook_->stop();
    thread_.join();
  }
  const std::string& error() const { return error_; }

 private:
  std::thread thread_;
  std::unique_ptr<Win32InputHook> hook_;
  std::string error_;
};

TEST(Win32InputHook, CountsKeyDownsAndButtonPressesFromSendInput) {
  ActivityMonitor monitor(unix_now());
  monitor.set_recording(true);
  HookThread hook(monitor);
  ASSERT_EQ(hook.error(), "");

  const std::int64_t start = unix_now();
  // Three key presses (one with Alt held: a system key), their releases, a left click, a
  // right double click, and pointer motion and wheel turns, which count no press.
  std::vector<INPUT> inputs = {key('A', false),
                               key('A', true),
                               key('B', false),
                               key('B', true),
                               key(VK_MENU, false),
                               key(VK_MENU, true),
                               mouse(MOUSEEVENTF_LEFTDOWN),
                               mouse(MOUSEEVENTF_LEFTUP),
                               mouse(MOUSEEVENTF_RIGHTDOWN),
                               mouse(MOUSEEVENTF_RIGHTUP),
                               mouse(MOUSEEVENTF_RIGHTDOWN),
                               mouse(MOUSEEVENTF_RIGHTUP),
                               mouse(MOUSEEVENTF_MOVE, 5, 5),
                               mouse(MOUSEEVENTF_WHEEL, 0, 0, WHEEL_DELTA)};
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());

  const auto slot_start = start - (start % kSlotSeconds);
  ASSERT_TRUE(wait_for([&] {
    const auto counts = monitor.peek_counts(slot_start, slot_start + kSlotSeconds);
    return counts.keystrokes >= 3 && counts.clicks >= 3;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more may arrive
  const auto counts = monitor.peek_counts(slot_start, slot_start + kSlotSeconds);
  EXPECT_EQ(counts.keystrokes, 3u);
  EXPECT_EQ(counts.clicks, 3u);
  EXPECT_GE(counts.active_seconds, 1u);
  EXPECT_GE(monitor.last_input(), start);
}

TEST(Win32InputHook, MotionAloneMarksSecondsWithoutCounting) {
  ActivityMonitor monitor(0);
  monitor.set_recording(true);
  HookThread hook(monitor);
  ASSERT_EQ(hook.error(), "");
  const std::int64_t start = unix_now();
  std::vector<INPUT> inputs = {mouse(MOUSEEVENTF_MOVE, 3, 0), mouse(MOUSEEVENTF_HWHEEL, 0, 0, WHEEL_DELTA)};
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
  ASSERT_TRUE(wait_for([&] { return monitor.last_input() >= start; }));
  const auto slot_start = start - (start % kSlotSeconds);
  const auto counts = monitor.peek_counts(slot_start, slot_start + kSlotSeconds);
  EXPECT_GE(counts.active_seconds, 1u);
  EXPECT_EQ(counts.keystrokes, 0u);
  EXPECT_EQ(counts.clicks, 0u);
}

// A borderless top-most window of this process at (0, 0): left half red with a green square
// at (20, 30), right half blue.
class PaintedWindow {
 public:
  static constexpr int kWidth = 400, kHeight = 200;

  PaintedWindow() {
    painted_.store(false);
    WNDCLASSW type{};
    type.lpfnWndProc = on_message;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"VantorePaintedWindow";
    RegisterClassW(&type);
    window_ = CreateWindowExW(WS_EX_TOPMOST, type.lpszClassName, L"Painted", WS_POPUP | WS_VISIBLE, 0, 0, kWidth,
                              kHeight, nullptr, nullptr, type.hInstance, nullptr);
    SetForegroundWindow(window_);
    UpdateWindow(window_);
    wait_for([] { return painted_.load(); });
    // A little longer for the drawing to reach the screen.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    wait_for([until] { return std::chrono::steady_clock::now() >= until; });
  }
  ~PaintedWindow() { DestroyWindow(window_); }
  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message != WM_PAINT) return DefWindowProcW(window, message, w, l);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    auto fill = [dc](int x, int y, int width, int height, COLORREF colour) {
      RECT area{x, y, x + width, y + height};
      HBRUSH brush = CreateSolidBrush(colour);
      FillRect(dc, &area, brush);
      DeleteObject(brush);
    };
    fill(0, 0, kWidth / 2, kHeight, RGB(255, 0, 0));
    fill(kWidth / 2, 0, kWidth / 2, kHeight, RGB(0, 0, 255));
    fill(20, 30, 40, 40, RGB(0, 255, 0));
    EndPaint(window, &paint);
    GdiFlush();
    painted_.store(true);
    return 0;
  }
  static inline std::atomic<bool> painted_{false};
  HWND window_ = nullptr;
};

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
Rgba pixel_at(const RgbaImage& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

TEST(GdiScreenGrabber, CopiesTheMonitorWithAWindowDrawnOnIt) {
  PaintedWindow painted;
  GdiScreenGrabber grabber;
  auto monitors = grabber.grab_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  const RgbaImage& screen = monitors->front();
  ASSERT_TRUE(screen.well_formed());
  EXPECT_EQ(screen.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(screen.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
  EXPECT_EQ(pixel_at(screen, 5, 5), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(screen, 40, 50), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel_at(screen, 300, 100), (Rgba{0, 0, 255, 255}));

  // For the pipeline, the DIB section itself is lent: blue, green, red, unused, the same pixels.
  GrabbedScreens screens;
  ASSERT_TRUE(grabber.grab_screens(screens));
  ASSERT_EQ(screens.frames.size(), 1u);
  EXPECT_TRUE(screens.lent);
  EXPECT_EQ(screens.frames[0].order, ChannelOrder::kBgrx);
  ASSERT_TRUE(screens.frames[0].complete());
  RgbaImage lent;
  const PixelRows& frame = screens.frames[0];
  rgba_from_rows(frame, lent);
  EXPECT_EQ(lent, screen);
  screens.let_go();

  // The same grab through the host: the check passes and a capture encodes the monitor.
  WindowsHost host;
  auto checked = host.check_capture();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, 1u);
  auto captured = host.capture_screens(false);
  ASSERT_TRUE(captured);
  ASSERT_EQ(captured->shots.size(), 1u);
  EXPECT_GT(captured->shots[0].webp.size(), 0u);
}

// Another process's window in front: the program in tests/host/win32/test_window.cpp.
class OtherProcessWindow {
 public:
  explicit OtherProcessWindow(const std::wstring& title) {
    std::wstring command = L"\"" + std::filesystem::path(VANTORE_TEST_WINDOW).wstring() + L"\" \"" + title + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_))
      throw std::runtime_error("cannot start the test window");
    WaitForInputIdle(process_.hProcess, 5000);
    wait_for([&] {
      window_ = FindWindowW(L"VantoreTestWindow", title.c_str());
      return window_ != nullptr;
    });
  }
  ~OtherProcessWindow() {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  HWND window() const { return window_; }
  DWORD pid() const { return process_.dwProcessId; }

 private:
  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
};

TEST(Win32ForegroundReader, ReadsTitleAndVersionResourceNameOfTheWindowInFront) {
  OtherProcessWindow other(L"  Quarterly report.xlsx \u2014 Test Window  ");
  ASSERT_NE(other.window(), nullptr);
  Win32ForegroundReader reader;
  ASSERT_TRUE(wait_for([&] { return reader.active_window() == reinterpret_cast<std::uintptr_t>(other.window()); }));
  const auto reading = reader.read();
  EXPECT_EQ(reading.window, reinterpret_cast<std::uintptr_t>(other.window()));
  EXPECT_EQ(reading.pid, std::optional<std::uint32_t>(other.pid()));
  EXPECT_EQ(reading.sample.title, std::optional<std::string>("Quarterly report.xlsx \u2014 Test Window"));
  EXPECT_EQ(reading.sample.application, std::optional<std::string>("Vantore Test Window"));
}

TEST(Win32ForegroundReader, ThisProgramsOwnWindowReadsAsTheTracker) {
  PaintedWindow painted;
  Win32ForegroundReader reader;
  ASSERT_TRUE(wait_for([&] { return reader.active_window() == reinterpret_cast<std::uintptr_t>(painted.handle()); }));
  const auto sample = reader.read().sample;
  EXPECT_EQ(sample.title, std::optional<std::string>("Vantore Desktop Tracker"));
  EXPECT_EQ(sample.application, std::optional<std::string>("Vantore"));
}

TEST(Win32ForegroundReader, ApplicationNameFromVersionResourceOrFileName) {
  // The test window has a FileDescription; this test program has no version resource.
  EXPECT_EQ(application_name_of(VANTORE_TEST_WINDOW), std::optional<std::string>("Vantore Test Window"));
  EXPECT_EQ(application_name_of(current_executable()), current_executable().stem().string());
  EXPECT_EQ(application_name_of(""), std::nullopt);
}

std::optional<std::wstring> run_value() {
  wchar_t data[1024];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, RunKeyAutostart::kRunKey, RunKeyAutostart::kValueName, RRF_RT_REG_SZ, nullptr,
                   data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

TEST(RunKeyAutostart, WritesAndRemovesTheValueWithTheAutostartArgument) {
  WindowsHost host({.program = L"C:\\Program Files\\Vantore\\vantore.exe"});
  ASSERT_TRUE(host.set_autostart(false));
  EXPECT_EQ(host.autostart_enabled(), std::optional<bool>(false));
  EXPECT_EQ(run_value(), std::nullopt);

  ASSERT_TRUE(host.set_autostart(true));
  EXPECT_EQ(host.autostart_enabled(), std::optional<bool>(true));
  EXPECT_EQ(run_value(), std::optional<std::wstring>(L"\"C:\\Program Files\\Vantore\\vantore.exe\" --autostart"));

  ASSERT_TRUE(host.set_autostart(true));  // again: still one value
  ASSERT_TRUE(host.set_autostart(false));
  ASSERT_TRUE(host.set_autostart(false));  // removing what is gone is no error
  EXPECT_EQ(host.autostart_enabled(), std::optional<bool>(false));
  EXPECT_EQ(run_value(), std::nullopt);
}

TEST(WindowsDataDir, RoamingApplicationDataJoinedWithTheIdentifier) {
  auto dir = platform_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->filename(), "com.morvik.vantore");
  wchar_t appdata[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH), 0u);
  EXPECT_EQ(dir->parent_path(), std::filesystem::path(appdata));
}

TEST(WindowsHost, FreeSpaceOfTheVolumeOrNothing) {
  testing::TempDir dir;
  WindowsHost host;
  const auto free = host.free_disk_space(dir.path());
  ASSERT_TRUE(free);
  ULARGE_INTEGER total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.path().wstring().c_str(), nullptr, &total, nullptr));
  EXPECT_GT(*free, 0u);
  EXPECT_LE(*free, total.QuadPart);
  EXPECT_EQ(host.free_disk_space(dir / "no such folder" / "below"), std::nullopt);
}

TEST(WindowsHost, MonotonicClockStartsAtZeroAndAdvances) {
  WindowsHost host;
  const auto first = host.monotonic_ms();
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 1000);
  Sleep(100);
  EXPECT_GE(host.monotonic_ms() - first, 80);
  const auto wall = host.now_ms();
  EXPECT_LE(std::abs(wall - unix_now() * 1000), 2000);
}

}  // namespace
}  // namespace vantore
