#include "shell/xembed_tray.h"

#include <X11/Xlib.h>

#include <string>

#include "support/x11_display.h"

namespace vantore::shell {

bool xembed_tray_present() {
  auto connection = x11::Connection::open();
  if (!connection) return false;
  Display* display = (*connection)->display();
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  const Atom atom = XInternAtom(display, selection.c_str(), True);
  return atom != None && XGetSelectionOwner(display, atom) != None;
}

}  // namespace vantore::shell
