#pragma once
// A Wayland compositor inside the test process that offers outputs and shared memory but no
// screen capture interface: how GNOME's and KDE's compositors look to a program that asks
// for wlroots' screencopy.

#include <memory>
#include <string>

namespace vantore::testing {

class CompositorWithoutScreencopy {
 public:
  // Listens on a new socket in XDG_RUNTIME_DIR and answers from a thread of its own.
  CompositorWithoutScreencopy();
  ~CompositorWithoutScreencopy();
  CompositorWithoutScreencopy(const CompositorWithoutScreencopy&) = delete;
  CompositorWithoutScreencopy& operator=(const CompositorWithoutScreencopy&) = delete;

  // The socket's name, for WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string socket_;
};

}  // namespace vantore::testing
