// The window's side of the WebView2 contract, end to end under wine: vantore.exe finds a runtime
// registered the way EdgeUpdate registers one, loads our stand-in runtime library from it, and
// then the page address, the web view's set-up, the command bridge (a get_state message in,
// the posted reply out, a message from another origin refused), closing that hides and the tray
// menu that shows the window again are checked through what the stand-in records. A window
// hidden long enough lets its web view go and hands what its page had typed to the next page.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "runtime_registration.h"
#include "temp_dir.h"

namespace vantore::shell {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

constexpr UINT kTrayCallback = WM_APP + 2;  // the tray icon's callback message

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (at most a minute: wine starts slowly) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

bool has_line(const std::filesystem::path& log, const std::string& prefix) {
  for (const auto& line : lines_of(log))
    if (line.starts_with(prefix)) return true;
  return false;
}

int count_lines(const std::filesystem::path& log, const std::string& prefix) {
  const auto lines = lines_of(log);
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); }));
}

// The index of the first line from `from` on that starts with `prefix`, or -1.
int index_of(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i)
    if (lines[i].starts_with(prefix)) return static_cast<int>(i);
  return -1;
}

// Ends the program if a failed check left it running, so that the next run finds its data folder free.
struct RunningProgram {
  HANDLE process;
  ~RunningProgram() {
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
    CloseHandle(process);
  }
};

// Opens the tray menu and picks the item `ups` steps up from its end (1: quit, 2: open).
void choose_from_tray_menu(HWND tray, int ups) {
  PostMessageW(tray, kTrayCallback, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(eventually([&] { return (menu = FindWindowW(L"#32768", nullptr)) && IsWindowVisible(menu); }));
  for (int i = 0; i < ups; ++i) PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

// vantore.exe as installed, with the page's files in "ui" beside it, and the stand-in runtime
// registered per user.
class WebViewContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(program_);
    std::filesystem::copy_file(VANTORE_PROGRAM, program_ / L"vantore.exe");
    write_file(program_ / L"ui" / L"index.html", "<!doctype html><title>Vantore Desktop Tracker</title>");
    const auto runtime = testing::lay_out_runtime(dir_ / L"EdgeWebView", L"120.0.2210.91", "");
    runtime_library_ = runtime / L"EBWebView" / L"x64";
    std::filesystem::copy_file(VANTORE_TEST_RUNTIME, runtime_library_ / L"EmbeddedBrowserWebView.dll");
    write_file(runtime_library_ / L"messages.txt",
               "https://elsewhere.example/index.html\t{\"id\":2,\"message\":{\"cmd\":\"get_state\",\"args\":{}}}\n"
               "https://vantore.page/index.html\t{\"id\":1,\"message\":{\"cmd\":\"get_state\",\"args\":{}}}\n");
    calls_ = runtime_library_ / L"calls.log";
    registration_.emplace(HKEY_CURRENT_USER, runtime.wstring());
  }

  // Starts the program with its output in vantore.log and, when given, the web view's release
  // delay in seconds; null when it cannot start.
  HANDLE start(const wchar_t* release_seconds = nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + (program_ / L"vantore.exe").wstring() + L"\"";
    // The program inherits this process's environment.
    SetEnvironmentVariableW(L"VANTORE_WEBVIEW_RELEASE_SECONDS", release_seconds);
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, program_.c_str(),
                                        &startup, &process);
    SetEnvironmentVariableW(L"VANTORE_WEBVIEW_RELEASE_SECONDS", nullptr);
    CloseHandle(output);
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
  }

  testing::TempDir dir_;
  const std::filesystem::path program_ = dir_ / L"program";
  std::filesystem::path runtime_library_;
  std::filesystem::path calls_;  // what the stand-in recorded
  const std::filesystem::path output_ = dir_ / L"vantore.log";
  std::optional<testing::RuntimeRegistration> registration_;
};

TEST_F(WebViewContract, TheWindowDrivesTheRuntimeAsDocumented) {
  const HANDLE process = start();
  ASSERT_NE(process, nullptr);
  const RunningProgram running{process};

  // The page is loaded from its folder under the private host, after the set-up.
  ASSERT_TRUE(eventually([&] { return has_line(calls_, "post "); })) << read_file(calls_) << read_file(output_);
  const auto recorded = lines_of(calls_);
  const auto line_of = [&](const std::string& prefix) {
    const int at = index_of(recorded, prefix);
    return at < 0 ? std::string() : recorded[static_cast<std::size_t>(at)];
  };
  EXPECT_TRUE(line_of("environment ").ends_with("com.morvik.vantore\\webview check-running=1 kind=0 options=0"))
      << line_of("environment ");
  EXPECT_EQ(line_of("controller "), "controller for Vantore Desktop Tracker");
  for (const char* setting : {"setting dev-tools off", "setting host-objects off", "setting zoom-control off",
                              "setting accelerator-keys off", "message-handler added"})
    EXPECT_GE(index_of(recorded, setting), 0) << setting;
  EXPECT_NE(line_of("document-script ").find("window.chrome.webview.postMessage"), std::string::npos);
  EXPECT_EQ(line_of("virtual-host "), "virtual-host vantore.page " + (program_ / L"ui").string() + " 2");  // DENY_CORS
  EXPECT_EQ(line_of("navigate "), "navigate https://vantore.page/index.html");
  EXPECT_LT(index_of(recorded, "document-script "), index_of(recorded, "navigate "));
  EXPECT_LT(index_of(recorded, "virtual-host "), index_of(recorded, "navigate "));

  // get_state from our page reached the commands and its reply came back with its number.
  const auto reply = nlohmann::json::parse(line_of("post ").substr(5));
  EXPECT_EQ(reply["id"], 1);
  EXPECT_EQ(reply["reply"]["ok"], true);
  EXPECT_EQ(reply["reply"]["result"]["platform"], "windows");

  // Closing hides the window; the tray menu's open item shows it again.
  HWND window = FindWindowW(L"VantoreMainWindow", nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return !IsWindowVisible(window) && has_line(calls_, "visible off"); }));
  EXPECT_TRUE(IsWindow(window));
  HWND tray = FindWindowW(L"VantoreTray", nullptr);
  ASSERT_NE(tray, nullptr);
  choose_from_tray_menu(tray, 2);
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(window); }));
  EXPECT_TRUE(eventually([&] {
    const auto now = lines_of(calls_);
    const auto hidden = std::find(now.begin(), now.end(), "visible off");
    return hidden != now.end() && std::find(hidden, now.end(), "visible on") != now.end();
  }));

  // Quit from the tray ends the program, which closes the web view.
  choose_from_tray_menu(tray, 1);
  ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  GetExitCodeProcess(process, &exit_code);
  EXPECT_EQ(exit_code, 0u);
  EXPECT_TRUE(has_line(calls_, "close"));

  // The message from another origin never reached the commands.
  for (const auto& line : lines_of(calls_)) EXPECT_EQ(line.find("\"id\":2"), std::string::npos) << line;
  EXPECT_NE(read_file(output_).find("ignored a message from a page that is not Vantore's"), std::string::npos)
      << read_file(output_);
}

TEST_F(WebViewContract, AWindowHiddenLongEnoughReleasesItsWebViewAndHandsTheDraftsToTheNextPage) {
  constexpr auto kDelay = 5s;
  write_file(runtime_library_ / L"script-result.json", "{\"note\":\"half a sentence\"}");
  const HANDLE process = start(L"5");
  ASSERT_NE(process, nullptr);
  const RunningProgram running{process};
  ASSERT_TRUE(eventually([&] { return has_line(calls_, "post "); })) << read_file(calls_) << read_file(output_);
  const HWND window = FindWindowW(L"VantoreMainWindow", nullptr);
  const HWND tray = FindWindowW(L"VantoreTray", nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(count_lines(calls_, "document-script window.__vantoreRestoredDrafts = null;"), 1);

  // Shown again from the tray before the delay is over: the page keeps its view.
  const auto closed_at = std::chrono::steady_clock::now();
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return !IsWindowVisible(window); }));
  PostMessageW(tray, kTrayCallback, 1, WM_LBUTTONUP);
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(window); }));
  ASSERT_LT(std::chrono::steady_clock::now() - closed_at, kDelay) << "shown too late to see the view kept";
  std::this_thread::sleep_until(closed_at + kDelay + 2s);
  EXPECT_FALSE(has_line(calls_, "script ")) << read_file(calls_);
  EXPECT_FALSE(has_line(calls_, "close")) << read_file(calls_);
  EXPECT_EQ(count_lines(calls_, "controller for "), 1);

  // Hidden for the delay: the page is asked for its drafts, then the controller is closed and
  // let go, and with it the web view.
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return has_line(calls_, "web view released"); })) << read_file(calls_);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window));
  auto recorded = lines_of(calls_);
  const int asked = index_of(recorded, "script window.__vantoreDrafts ? window.__vantoreDrafts() : null");
  const int closed = index_of(recorded, "close");
  EXPECT_GE(asked, 0) << read_file(calls_);
  EXPECT_LT(asked, closed);
  EXPECT_LT(closed, index_of(recorded, "controller released"));
  EXPECT_TRUE(eventually([&] {
    return read_file(output_).find("window hidden for 5 s: web view released") != std::string::npos;
  })) << read_file(output_);

  // Shown from the tray: a new controller, whose page gets the drafts before its own scripts run.
  PostMessageW(tray, kTrayCallback, 1, WM_LBUTTONUP);
  ASSERT_TRUE(eventually([&] { return count_lines(calls_, "navigate ") == 2; })) << read_file(calls_);
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(window); }));
  recorded = lines_of(calls_);
  const int second = index_of(recorded, "controller for ", index_of(recorded, "controller for ") + 1);
  ASSERT_GT(second, closed);
  const int restored = index_of(recorded, "document-script window.__vantoreRestoredDrafts = ", second);
  ASSERT_GE(restored, 0) << read_file(calls_);
  EXPECT_EQ(recorded[static_cast<std::size_t>(restored)],
            "document-script window.__vantoreRestoredDrafts = {\"note\":\"half a sentence\"};");
  EXPECT_LT(restored, index_of(recorded, "navigate ", second));
  // The new page's bridge answers it.
  EXPECT_TRUE(eventually([&] { return count_lines(calls_, "post ") == 2; })) << read_file(calls_);

  choose_from_tray_menu(tray, 1);
  ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  GetExitCodeProcess(process, &exit_code);
  EXPECT_EQ(exit_code, 0u);
}

}  // namespace
}  // namespace vantore::shell
