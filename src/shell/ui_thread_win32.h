#pragma once
// Work handed to the GUI thread: a hidden message-only window runs posted functions in the
// order they were posted. Any thread may post; the functions run on the thread that made it.

#include <windows.h>

#include <functional>

namespace vantore::shell {

class UiThread {
 public:
  UiThread();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // False when the message could not be posted (the GUI thread is gone).
  bool post(std::function<void()> work) const;

 private:
  static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l);
  HWND window_ = nullptr;
};

}  // namespace vantore::shell
