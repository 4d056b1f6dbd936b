// The window's side of the WebView2 contract, end to end under wine: vantore.exe finds a runtime
// registered the way EdgeUpdate registers one, loads our stand-in runtime library from it, and
// then the page address, the web view's set-up, the command bridge (a get_state message in,
// the posted reply out, a message from another origin refused), closing that hides and the tray
// menu that shows the window again are checked through what the stand-in records.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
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

TEST(WebViewContract, TheWindowDrivesTheRuntimeAsDocumented) {
  testing::TempDir dir;
  // The program as installed: vantore.exe with the page's files in "ui" beside it.
  const auto program = dir / L"program";
  std::filesystem::create_directories(program);
  std::filesystem::copy_file(VANTORE_PROGRAM, program / L"vantore.exe");
  write_file(program / L"ui" / L"index.html", "<!doctype html><title>Vantore Desktop Tracker</title>");
  // The stand-in runtime, registered per user.
  const auto runtime = testing::lay_out_runtime(dir / L"EdgeWebView", L"120.0.2210.91", "");
  const auto runtime_library = runtime / L"EBWebView" / L"x64";
  std::filesystem::copy_file(VANTORE_TEST_RUNTIME, runtime_library / L"EmbeddedBrowserWebView.dll");
  write_file(runtime_library / L"messages.txt",
             "https://elsewhere.example/index.html\t{\"id\":2,\"message\":{\"cmd\":\"get_state\",\"args\":{}}}\n"
             "https://vantore.page/index.html\t{\"id\":1,\"message\":{\"cmd\":\"get_state\",\"args\":{}}}\n");
  testing::RuntimeRegistration registration(HKEY_CURRENT_USER, runtime.wstring());
  const auto calls = runtime_library / L"calls.log";

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const auto output_path = dir / L"vantore.log";
  HANDLE output = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + (program / L"vantore.exe").wstring() + L"\"";
  ASSERT_TRUE(
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, program.c_str(), &startup, &process));
  CloseHandle(output);
  CloseHandle(process.hThread);
  const RunningProgram running{process.hProcess};

  // The page is loaded from its folder under the private host, after the set-up.
  ASSERT_TRUE(eventually([&] { return has_line(calls, "post "); })) << read_file(calls) << read_file(output_path);
  const auto recorded = lines_of(calls);
  const auto index_of = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < recorded.size(); ++i)
      if (recorded[i].starts_with(prefix)) return static_cast<int>(i);
    return -1;
  };
  const auto line_of = [&](const std::string& prefix) {
    const int at = index_of(prefix);
    return at < 0 ? std::string() : recorded[static_cast<std::size_t>(at)];
  };
  EXPECT_TRUE(line_of("environment ").ends_with("com.morvik.vantore\\webview check-running=1 kind=0 options=0"))
      << line_of("environment ");
  EXPECT_EQ(line_of("controller "), "controller for Vantore Desktop Tracker");
  for (const char* setting : {"setting dev-tools off", "setting host-objects off", "setting zoom-control off",
                              "setting accelerator-keys off", "message-handler added"})
    EXPECT_GE(index_of(setting), 0) << setting;
  EXPECT_NE(line_of("document-script ").find("window.chrome.webview.postMessage"), std::string::npos);
  EXPECT_EQ(line_of("virtual-host "), "virtual-host vantore.page " + (program / L"ui").string() + " 2");  // DENY_CORS
  EXPECT_EQ(line_of("navigate "), "navigate https://vantore.page/index.html");
  EXPECT_LT(index_of("document-script "), index_of("navigate "));
  EXPECT_LT(index_of("virtual-host "), index_of("navigate "));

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
  ASSERT_TRUE(eventually([&] { return !IsWindowVisible(window) && has_line(calls, "visible off"); }));
  EXPECT_TRUE(IsWindow(window));
  HWND tray = FindWindowW(L"VantoreTray", nullptr);
  ASSERT_NE(tray, nullptr);
  choose_from_tray_menu(tray, 2);
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(window); }));
  EXPECT_TRUE(eventually([&] {
    const auto now = lines_of(calls);
    const auto hidden = std::find(now.begin(), now.end(), "visible off");
    return hidden != now.end() && std::find(hidden, now.end(), "visible on") != now.end();
  }));

  // Quit from the tray ends the program, which closes the web view.
  choose_from_tray_menu(tray, 1);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 0u);
  EXPECT_TRUE(has_line(calls, "close"));

  // The message from another origin never reached the commands.
  for (const auto& line : lines_of(calls)) EXPECT_EQ(line.find("\"id\":2"), std::string::npos) << line;
  EXPECT_NE(read_file(output_path).find("ignored a message from a page that is not Vantore's"), std::string::npos)
      << read_file(output_path);
}

}  // namespace
}  // namespace vantore::shell
