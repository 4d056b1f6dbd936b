// The Win32 shell's pieces that run without a web view (wine in the test command): the
// notification-area menu and its texts, work handed to the GUI thread, and finding and loading
// the WebView2 runtime from its EdgeUpdate registration.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "file_io.h"
#include "runtime_registration.h"
#include "shell/tray_win32.h"
#include "shell/ui_thread_win32.h"
#include "shell/webview2_runtime_win32.h"
#include "temp_dir.h"

namespace vantore::shell {
namespace {

struct Item {
  std::wstring text;     // empty for a separator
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

// The vtable slot of a virtual method (Itanium C++ ABI, which mingw-w64 uses: a pointer to a
// virtual member holds one plus the slot's byte offset).
template <typename Method>
std::size_t slot_of(Method method) {
  static_assert(sizeof(method) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t raw[2];
  std::memcpy(raw, &method, sizeof raw);
  return (raw[0] - 1) / sizeof(void*);
}

// The slots and IIDs of WebView2.h that the window calls, as listed in webview2_com_win32.h.
TEST(WebView2Declarations, MatchTheSlotsAndIdsOfWebView2H) {
  using namespace webview2;
  const struct {
    const char* method;
    std::size_t slot;
    std::size_t expected;
  } slots[] = {
      {"Environment::CreateCoreWebView2Controller", slot_of(&ICoreWebView2Environment::CreateCoreWebView2Controller),
       3},
      {"Controller::put_IsVisible", slot_of(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller::put_Bounds", slot_of(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller::Close", slot_of(&ICoreWebView2Controller::Close), 24},
      {"Controller::get_CoreWebView2", slot_of(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"WebView::get_Settings", slot_of(&ICoreWebView2::get_Settings), 3},
      {"WebView::Navigate", slot_of(&ICoreWebView2::Navigate), 5},
      {"WebView::AddScriptToExecuteOnDocumentCreated", slot_of(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated),
       27},
      {"WebView::ExecuteScript", slot_of(&ICoreWebView2::ExecuteScript), 29},
      {"WebView::PostWebMessageAsJson", slot_of(&ICoreWebView2::PostWebMessageAsJson), 32},
      {"WebView::add_WebMessageReceived", slot_of(&ICoreWebView2::add_WebMessageReceived), 34},
      {"WebView::remove_WebMessageReceived", slot_of(&ICoreWebView2::remove_WebMessageReceived), 35},
      {"WebView::remove_WindowCloseRequested", slot_of(&ICoreWebView2::remove_WindowCloseRequested), 60},
      {"WebView_2::get_Environment", slot_of(&ICoreWebView2_2::get_Environment), 67},
      {"WebView_3::SetVirtualHostNameToFolderMapping", slot_of(&ICoreWebView2_3::SetVirtualHostNameToFolderMapping),
       71},
      {"Settings::put_AreDevToolsEnabled", slot_of(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"Settings::put_AreHostObjectsAllowed", slot_of(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {"Settings::put_IsZoomControlEnabled", slot_of(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
      {"Settings3::put_AreBrowserAcceleratorKeysEnabled",
       slot_of(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
      {"WebMessageReceivedEventArgs::get_Source", slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
      {"WebMessageReceivedEventArgs::get_WebMessageAsJson",
       slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
      {"ExecuteScriptCompletedHandler::Invoke", slot_of(&ICoreWebView2ExecuteScriptCompletedHandler::Invoke), 3},
  };
  for (const auto& s : slots) EXPECT_EQ(s.slot, s.expected) << s.method;

  const struct {
    const char* name;
    const IID& iid;
    const wchar_t* text;
  } ids[] = {
      {"ICoreWebView2_3", kIidCoreWebView2_3, L"{A0D6DF20-3B92-416D-AA0C-437A9C727857}"},
      {"ICoreWebView2Settings3", kIidSettings3, L"{FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}"},
      {"environment completed", kIidEnvironmentCompletedHandler, L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
      {"controller completed", kIidControllerCompletedHandler, L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
      {"web message received", kIidWebMessageReceivedHandler, L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
      {"script executed", kIidExecuteScriptCompletedHandler, L"{49511172-CC67-4BCA-9923-137112F4C4CC}"},
  };
  for (const auto& id : ids) {
    IID parsed{};
    ASSERT_EQ(IIDFromString(id.text, &parsed), S_OK) << id.name;
    EXPECT_TRUE(IsEqualIID(parsed, id.iid)) << id.name;
  }
}

using testing::lay_out_runtime;
using testing::RuntimeRegistration;

TEST(WebView2Runtime, ChosenFromTheRegisteredVersionFolders) {
  testing::TempDir dir;
  const auto machine_root = dir / L"machine";
  const auto user_root = dir / L"user";
  const auto machine_119 = lay_out_runtime(machine_root, L"119.0.2151.97", "library");
  const auto machine_121 = lay_out_runtime(machine_root, L"121.0.2277.83", "library");
  const auto machine_120 = lay_out_runtime(machine_root, L"120.0.2210.91", "library");
  const auto machine_empty = lay_out_runtime(machine_root, L"122.0.2365.52", "");  // no library
  const auto user_120 = lay_out_runtime(user_root, L"120.0.2210.91", "library");
  const auto user_old = lay_out_runtime(user_root, L"90.0.818.66", "library");
  const auto user_named = lay_out_runtime(user_root, L"latest", "library");
  const auto library = [](const std::filesystem::path& folder) {
    return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  };
  using Found = std::optional<WebView2Runtime>;
  const struct {
    const char* what;
    std::optional<std::wstring> machine;
    std::optional<std::wstring> user;
    Found found;
  } cases[] = {
      {"nothing registered", std::nullopt, std::nullopt, std::nullopt},
      {"per user only", std::nullopt, user_120.wstring(), WebView2Runtime{L"120.0.2210.91", library(user_120)}},
      {"per machine only", machine_119.wstring(), std::nullopt,
       WebView2Runtime{L"119.0.2151.97", library(machine_119)}},
      {"the newer per-user runtime", machine_119.wstring(), user_120.wstring(),
       WebView2Runtime{L"120.0.2210.91", library(user_120)}},
      {"the newer per-machine runtime", machine_121.wstring(), user_120.wstring(),
       WebView2Runtime{L"121.0.2277.83", library(machine_121)}},
      {"per machine on a tie", machine_120.wstring(), user_120.wstring(),
       WebView2Runtime{L"120.0.2210.91", library(machine_120)}},
      {"a folder without the library is passed over", machine_empty.wstring(), user_120.wstring(),
       WebView2Runtime{L"120.0.2210.91", library(user_120)}},
      {"a trailing separator", std::nullopt, user_120.wstring() + L"\\",
       WebView2Runtime{L"120.0.2210.91", library(user_120)}},
      {"a missing folder", std::nullopt, (user_root / L"123.0.2420.65").wstring(), std::nullopt},
      {"older than the interfaces we call", std::nullopt, user_old.wstring(), std::nullopt},
      {"a folder that is no version", std::nullopt, user_named.wstring(), std::nullopt},
      {"a relative folder", std::nullopt, L"120.0.2210.91", std::nullopt},
      {"an empty value", std::nullopt, L"", std::nullopt},
  };
  for (const auto& c : cases) {
    RuntimeRegistration machine(HKEY_LOCAL_MACHINE, c.machine);
    RuntimeRegistration user(HKEY_CURRENT_USER, c.user);
    EXPECT_EQ(find_webview2_runtime(), c.found) << c.what;
  }
}

TEST(WebView2Runtime, LoadingSaysWhyThereIsNoWebView) {
  testing::TempDir dir;
  // Nothing beside the program and nothing registered.
  auto loaded = load_webview2(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "no WebView2 runtime is installed");

  // A WebView2Loader.dll that is no library is passed over.
  testing::write_file(dir / L"WebView2Loader.dll", "not a library");
  loaded = load_webview2(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "no WebView2 runtime is installed");

  // A registered runtime whose library is no library.
  const auto folder = lay_out_runtime(dir / L"runtime", L"120.0.2210.91", "not a library");
  RuntimeRegistration user(HKEY_CURRENT_USER, folder.wstring());
  loaded = load_webview2(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("the WebView2 runtime 120.0.2210.91 cannot be loaded")) << loaded.error();
}

// Receives the environment the way the window does.
class EnvironmentReceiver final : public webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == webview2::kIidEnvironmentCompletedHandler) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, webview2::ICoreWebView2Environment* environment) override {
    result_ = result;
    received_ = environment != nullptr;
    return S_OK;
  }
  // Runs the thread's messages until the environment arrives (the runtime answers later).
  HRESULT wait() {
    for (int i = 0; i < 500 && result_ == E_PENDING; ++i) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(10);
    }
    return received_ ? result_ : E_POINTER;
  }

 private:
  HRESULT result_ = E_PENDING;
  bool received_ = false;
};

TEST(WebView2Runtime, EnvironmentCreatedByTheRuntimeOrTheLoaderBesideTheProgram) {
  testing::TempDir dir;
  const auto runtime = lay_out_runtime(dir / L"runtime", L"120.0.2210.91", "");
  const auto runtime_library = runtime / L"EBWebView" / L"x64";
  std::filesystem::copy_file(VANTORE_TEST_RUNTIME, runtime_library / L"EmbeddedBrowserWebView.dll");
  RuntimeRegistration user(HKEY_CURRENT_USER, runtime.wstring());
  const auto program = dir / L"program";
  std::filesystem::create_directories(program);
  const auto profile = dir / L"data" / L"webview";

  // The registered runtime's library, through its own entry point.
  auto start = load_webview2(program);
  ASSERT_TRUE(start) << start.error();
  EnvironmentReceiver from_runtime;
  EXPECT_EQ((*start)(profile, &from_runtime), S_OK);
  EXPECT_EQ(from_runtime.wait(), S_OK);
  EXPECT_EQ(testing::read_file(runtime_library / L"calls.log"),
            "environment profile=" + profile.string() + " check-running=1 kind=0 options=0\n");

  // A WebView2Loader.dll beside the program comes first.
  std::filesystem::copy_file(VANTORE_TEST_RUNTIME, program / L"WebView2Loader.dll");
  start = load_webview2(program);
  ASSERT_TRUE(start) << start.error();
  EnvironmentReceiver from_loader;
  EXPECT_EQ((*start)(profile, &from_loader), S_OK);
  EXPECT_EQ(from_loader.wait(), S_OK);
  EXPECT_TRUE(testing::read_file(program / L"calls.log")
                  .starts_with("loader profile=" + profile.string() + " browser-folder=0\n"));

  // The program keeps its runtime loaded; the test lets go so that its folder can be removed.
  for (const auto& library : {runtime_library / L"EmbeddedBrowserWebView.dll", program / L"WebView2Loader.dll"})
    FreeLibrary(GetModuleHandleW(library.c_str()));
}

}  // namespace
}  // namespace vantore::shell
