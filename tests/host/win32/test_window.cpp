// A window of its own process for the foreground tests: `vantore_test_window.exe TITLE`
// opens a visible window with that title, asks to be in front, and runs until it is closed.
// Its version resource (test_window.rc) names it "Vantore Test Window".
#include <windows.h>

#include <string>

namespace {

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring title = argc > 1 ? argv[1] : L"Vantore test window";
  WNDCLASSW type{};
  type.lpfnWndProc = on_message;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"VantoreTestWindow";
  type.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassW(&type);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, type.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300,
                                300, 320, 200, nullptr, nullptr, type.hInstance, nullptr);
  if (!window) return 1;
  SetForegroundWindow(window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
