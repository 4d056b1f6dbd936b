// The logging header comes before Xlib's, whose macros (Always, None …) clash with its names.
#include "support/log.h"
#include "support/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vantore::x11 {

namespace {

std::mutex g_registry_mutex;
std::vector<Display*> g_our_displays;
XErrorHandler g_previous_handler = nullptr;
thread_local ErrorTrap* t_trap = nullptr;

bool is_ours(Display* display) {
  std::lock_guard lock(g_registry_mutex);
  return std::find(g_our_displays.begin(), g_our_displays.end(), display) != g_our_displays.end();
}

void on_io_error_exit(Display*, void* data) {
  // Returning (instead of exiting) leaves the connection dead; its owner notices and gives up
  // or reconnects. Xlib has already printed its own line about the error.
  static_cast<std::atomic<bool>*>(data)->store(true);
}

}  // namespace

struct ErrorTrapAccess {
  static Display* display(const ErrorTrap& trap) { return trap.display_; }
  static ErrorTrap* outer(const ErrorTrap& trap) { return trap.outer_; }
  static void note(ErrorTrap& trap, int code) {
    if (trap.code_ == 0) trap.code_ = code;
  }
};

namespace {
// Errors of our own connections are either trapped by the thread that made the request or
// dropped (a window that vanished between two requests is normal); everything else goes to
// the handler that was there before us (a toolkit's, or Xlib's default).
int on_x_error(Display* display, XErrorEvent* event) {
  for (ErrorTrap* trap = t_trap; trap; trap = ErrorTrapAccess::outer(*trap)) {
    if (ErrorTrapAccess::display(*trap) == display) {
      ErrorTrapAccess::note(*trap, event->error_code);
      return 0;
    }
  }
  if (is_ours(display)) {
    log::get(log::kHost)
        .debug("X error {} (request {}.{}) on a sensor connection", event->error_code, event->request_code,
               event->minor_code);
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}
}  // namespace

std::expected<std::unique_ptr<Connection>, Connection::OpenError> Connection::open(const char* name) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    g_previous_handler = XSetErrorHandler(&on_x_error);
  });
  const char* shown = name ? name : std::getenv("DISPLAY");
  errno = 0;
  Display* display = XOpenDisplay(name);
  if (!display) {
    const int code = errno;
    if (!shown || !*shown) return std::unexpected(OpenError{"no X display is set (DISPLAY is empty)", code});
    return std::unexpected(OpenError{std::string("cannot open the X display \"") + shown + "\"", code});
  }
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display), lost_(std::make_shared<std::atomic<bool>>(false)) {
  XSetIOErrorExitHandler(display_, &on_io_error_exit, lost_.get());
  std::lock_guard lock(g_registry_mutex);
  g_our_displays.push_back(display_);
}

Connection::~Connection() {
  {
    std::lock_guard lock(g_registry_mutex);
    std::erase(g_our_displays, display_);
  }
  XCloseDisplay(display_);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(t_trap) { t_trap = this; }

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  t_trap = outer_;
}

int ErrorTrap::error_code() {
  XSync(display_, False);
  return code_;
}

std::optional<Property> get_property(Display* display, XId window, XId property, long max_length) {
  if (window == None) return std::nullopt;
  ErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, max_length, False, AnyPropertyType, &type,
                                        &format, &items, &remaining, &data);
  if (status != Success || trap.error_code() != 0 || type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property result;
  result.type = type;
  result.format = format;
  result.items = items;
  if (data) {
    if (format == 8) result.bytes.assign(reinterpret_cast<const char*>(data), items);
    else if (format == 32)
      result.longs.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + items);
    XFree(data);
  }
  return result;
}

std::optional<unsigned long> get_cardinal(Display* display, XId window, XId property) {
  auto value = get_property(display, window, property, 1);
  if (!value || value->format != 32 || value->longs.empty()) return std::nullopt;
  return static_cast<unsigned long>(value->longs.front());
}

}  // namespace vantore::x11
