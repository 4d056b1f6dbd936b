// The Win32 shell's pieces that run without a web view (wine in the test command): the
// notification-area menu and its texts, work handed to the GUI thread, and finding the
// WebView2 runtime through its documented registry value.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "shell/tray_win32.h"
#include "shell/ui_thread_win32.h"
#include "shell/webview2_runtime_win32.h"

namespace vantore::shell {
namespace {

struct Item {
  std::wstring text;  // empty for a separator
  bool enabled = false;  // always false for a separator
  bool operator==(const Item&) const = default;
};

std::vector<Item> items_of(HMENU menu) {
  std::vector<Item> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = static_cast<UINT>(std::size(text));
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    const bool separator = info.fType & MFT_SEPARATOR;
    items.push_back({separator ? L"" : text, !separator && !(info.fState & MFS_DISABLED)});
  }
  return items;
}

TEST(Win32Tray, MenuStartsWithTheInitialTextsAndFollowsTheStatus) {
  Tray tray(TrayActions{});
  EXPECT_EQ(items_of(tray.menu()), (std::vector<Item>{{L"Not tracking", false},
                                                      {L"", false},
                                                      {L"Start timer", true},
                                                      {L"Open Vantore", true},
                                                      {L"", false},
                                                      {L"Quit Vantore", true}}));

  tray.apply({"Tracking 1:02:05", "Stop timer", true, "Vantore \xe2\x80\x94 Tracking 1:02:05"});
  auto items = items_of(tray.menu());
  EXPECT_EQ(items[0], (Item{L"Tracking 1:02:05", false}));
  EXPECT_EQ(items[2], (Item{L"Stop timer", true}));

  tray.apply({"Signed out", "Start timer", false, "Vantore \xe2\x80\x94 Signed out"});
  items = items_of(tray.menu());
  EXPECT_EQ(items[0], (Item{L"Signed out", false}));
  EXPECT_EQ(items[2], (Item{L"Start timer", false}));
  EXPECT_EQ(items[3], (Item{L"Open Vantore", true}));
}

TEST(Win32UiThread, RunsPostedWorkOnItsOwnThreadInOrder) {
  UiThread ui;
  const DWORD gui_thread = GetCurrentThreadId();
  std::vector<int> ran;
  std::vector<DWORD> threads;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(ui.post([&, i] {
        ran.push_back(i);
        threads.push_back(GetCurrentThreadId());
      }));
  });
  worker.join();
  EXPECT_TRUE(ran.empty());  // nothing runs until the GUI thread takes its messages
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(threads, (std::vector<DWORD>(3, gui_thread)));
}

constexpr const wchar_t* kPerUserClient =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

void set_per_user_version(const wchar_t* version) {
  if (!version) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPerUserClient, L"pv");
    return;
  }
  RegSetKeyValueW(HKEY_CURRENT_USER, kPerUserClient, L"pv", REG_SZ, version,
                  static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
}

TEST(WebView2Runtime, FoundByItsVersionValueOnly) {
  // wine has no runtime: the per-user value decides.
  const struct {
    const wchar_t* pv;
    std::optional<std::wstring> found;
  } cases[] = {
      {nullptr, std::nullopt},
      {L"", std::nullopt},
      {L"0.0.0.0", std::nullopt},
      {L"120.0.2210.91", L"120.0.2210.91"},
  };
  for (const auto& c : cases) {
    set_per_user_version(c.pv);
    EXPECT_EQ(installed_webview2_version(), c.found) << (c.pv ? "pv set" : "no pv");
  }
  set_per_user_version(nullptr);
  // No WebView2Loader.dll beside this program.
  EXPECT_EQ(load_webview2_loader(), nullptr);
}

}  // namespace
}  // namespace vantore::shell
