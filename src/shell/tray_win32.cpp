#include "shell/tray_win32.h"

#include <shellapi.h>

#include "engine/background_tasks.h"
#include "engine/engine.h"
#include "shell/ui_thread_win32.h"
#include "support/win32_text.h"

namespace vantore::shell {

namespace {

constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kIconId = 1;
constexpr const wchar_t* kClassName = L"VantoreTray";

enum MenuItem : UINT { kStatus = 100, kToggle, kOpen, kQuit };

void copy_text(wchar_t* target, std::size_t capacity, const std::wstring& text) {
  const std::size_t length = std::min(text.size(), capacity - 1);
  text.copy(target, length);
  target[length] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

}  // namespace

Tray::Tray(TrayActions actions) : actions_(std::move(actions)), tooltip_(win32::widen(kTrayInitialTooltip)) {
  WNDCLASSW type{};
  type.lpfnWndProc = on_message;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kClassName;
  RegisterClassW(&type);
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, type.hInstance, nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Explorer announces a restart with this message; the icon is added again then.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

  menu_ = CreatePopupMenu();
  AppendMenuW(menu_, MF_STRING | MF_GRAYED, kStatus, L"Not tracking");
  AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu_, MF_STRING, kToggle, L"Start timer");
  AppendMenuW(menu_, MF_STRING, kOpen, L"Open Vantore");
  AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu_, MF_STRING, kQuit, L"Quit Vantore");
  add_icon();
}

Tray::~Tray() {
  auto data = icon_data(window_);
  Shell_NotifyIconW(NIM_DELETE, &data);
  if (menu_) DestroyMenu(menu_);
  if (window_) DestroyWindow(window_);
}

void Tray::add_icon() {
  auto data = icon_data(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallback;
  // The program's own icon resource when it has one, else the system's application icon.
  data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (!data.hIcon) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  copy_text(data.szTip, std::size(data.szTip), tooltip_);
  Shell_NotifyIconW(NIM_ADD, &data);
}

void Tray::apply(const TrayTexts& texts) {
  // Failures are ignored: the next change tries again.
  const std::wstring status = win32::widen(texts.status);
  ModifyMenuW(menu_, kStatus, MF_BYCOMMAND | MF_STRING | MF_GRAYED, kStatus, status.c_str());
  const std::wstring toggle = win32::widen(texts.toggle_label);
  ModifyMenuW(menu_, kToggle, MF_BYCOMMAND | MF_STRING | (texts.toggle_enabled ? MF_ENABLED : MF_GRAYED), kToggle,
              toggle.c_str());
  tooltip_ = win32::widen(texts.tooltip);
  auto data = icon_data(window_);
  data.uFlags = NIF_TIP;
  copy_text(data.szTip, std::size(data.szTip), tooltip_);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Tray::notify(const std::wstring& title, const std::wstring& text) {
  auto data = icon_data(window_);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_WARNING;
  copy_text(data.szInfoTitle, std::size(data.szInfoTitle), title);
  copy_text(data.szInfo, std::size(data.szInfo), text);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Tray::show_menu() {
  POINT at;
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is in front.
  SetForegroundWindow(window_);
  const UINT chosen =
      TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  switch (chosen) {
    case kToggle:
      if (actions_.toggle) actions_.toggle();
      break;
    case kOpen:
      if (actions_.open) actions_.open();
      break;
    case kQuit:
      if (actions_.quit) actions_.quit();
      break;
    default: break;  // other items do nothing
  }
}

LRESULT CALLBACK Tray::on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray && message == kTrayCallback) {
    switch (LOWORD(l)) {
      case WM_LBUTTONUP:
        if (tray->actions_.open) tray->actions_.open();
        return 0;
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU: tray->show_menu(); return 0;
      default: return 0;
    }
  }
  if (tray && message == WM_ENDSESSION && w) {
    if (tray->actions_.session_end) tray->actions_.session_end();
    return 0;
  }
  if (tray && message == tray->taskbar_created_ && message != 0) {
    tray->add_icon();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void start_tray_updater(const std::shared_ptr<Engine>& engine, Tray& tray, const UiThread& ui, BackgroundTasks& tasks) {
  auto last_status = std::make_shared<std::string>();
  tasks.spawn_periodic("vantore-tray", std::chrono::seconds(1), nullptr, [engine, &tray, &ui, last_status] {
    auto texts = tray_texts(engine->state_snapshot());
    if (texts.status == *last_status) return;
    *last_status = texts.status;
    ui.post([&tray, texts = std::move(texts)] { tray.apply(texts); });
  });
}

}  // namespace vantore::shell
