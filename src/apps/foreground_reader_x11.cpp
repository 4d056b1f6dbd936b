#include "apps/foreground_reader_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

#include "apps/foreground.h"
#include "apps/own_process_linux.h"
#include "support/x11_display.h"

namespace vantore {

namespace {

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) out += static_cast<char>(c);
    else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string this_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

struct Atoms {
  Atom supporting_wm_check, active_window, wm_state, wm_state_hidden, wm_name_utf8, utf8_string, wm_pid, client_machine;
  explicit Atoms(Display* d)
      : supporting_wm_check(XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)),
        active_window(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
        wm_state(XInternAtom(d, "_NET_WM_STATE", False)),
        wm_state_hidden(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)),
        wm_name_utf8(XInternAtom(d, "_NET_WM_NAME", False)),
        utf8_string(XInternAtom(d, "UTF8_STRING", False)),
        wm_pid(XInternAtom(d, "_NET_WM_PID", False)),
        client_machine(XInternAtom(d, "WM_CLIENT_MACHINE", False)) {}
};

// A window manager is running when the root names a check window that names itself: after a
// window manager exits, its _NET_ACTIVE_WINDOW stays behind on the root and must not be trusted.
bool window_manager_running(Display* d, const Atoms& atoms) {
  const Window root = DefaultRootWindow(d);
  auto check = x11::get_cardinal(d, root, atoms.supporting_wm_check);
  if (!check || *check == 0) return false;
  auto self = x11::get_cardinal(d, static_cast<Window>(*check), atoms.supporting_wm_check);
  return self && *self == *check;
}

// The active window is not necessarily on screen: a window manager may leave
// _NET_ACTIVE_WINDOW on a window that was hidden (our own window closed to the tray) or
// minimised. Nobody can be working in such a window, so it is not "in front".
bool shown_on_screen(Display* d, Window w, const Atoms& atoms) {
  XWindowAttributes attributes{};
  {
    x11::ErrorTrap trap(d);  // the window may be gone already
    if (!XGetWindowAttributes(d, w, &attributes)) return false;
  }
  if (attributes.map_state != IsViewable) return false;
  if (auto state = x11::get_property(d, w, atoms.wm_state); state && state->format == 32)
    for (long atom : state->longs)
      if (static_cast<Atom>(atom) == atoms.wm_state_hidden) return false;
  return true;
}

std::optional<std::string> window_title(Display* d, Window w, const Atoms& atoms) {
  if (auto utf8 = x11::get_property(d, w, atoms.wm_name_utf8); utf8 && utf8->format == 8) return utf8->bytes;
  auto legacy = x11::get_property(d, w, XA_WM_NAME);
  if (!legacy || legacy->format != 8) return std::nullopt;
  if (legacy->type == XA_STRING) return latin1_to_utf8(legacy->bytes);
  if (legacy->type == atoms.utf8_string) return legacy->bytes;
  // COMPOUND_TEXT and the like: let Xlib convert.
  XTextProperty property{reinterpret_cast<unsigned char*>(legacy->bytes.data()), legacy->type, 8, legacy->items};
  char** list = nullptr;
  int count = 0;
  std::optional<std::string> title;
  if (Xutf8TextPropertyToTextList(d, &property, &list, &count) >= Success && list && count > 0) title = list[0];
  if (list) XFreeStringList(list);
  return title;
}

}  // namespace

std::optional<std::string> process_program_name(pid_t pid) {
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  if (const auto exe = process_executable(pid); !exe.empty()) {
    std::string name = exe.filename().string();
    if (const auto deleted = name.find(" (deleted)"); deleted != std::string::npos) name.erase(deleted);
    if (!name.empty()) return name;
  }
  // Another user's process hides its executable; its short command name is still readable.
  std::ifstream comm(proc / "comm");
  std::string name;
  if (std::getline(comm, name) && !name.empty()) return name;
  return std::nullopt;
}

X11ForegroundReader::X11ForegroundReader(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

X11ForegroundReader::~X11ForegroundReader() = default;

bool X11ForegroundReader::connect() {
  if (connection_ && !connection_->lost()) return true;
  connection_.reset();
  auto opened = x11::Connection::open(display_name_ ? display_name_->c_str() : nullptr);
  if (!opened) return false;
  connection_ = std::move(*opened);
  return true;
}

unsigned long X11ForegroundReader::active_window_locked() {
  if (!connect()) return 0;
  Display* d = connection_->display();
  const Atoms atoms(d);
  if (!window_manager_running(d, atoms)) return 0;
  return x11::get_cardinal(d, DefaultRootWindow(d), atoms.active_window).value_or(0);
}

unsigned long X11ForegroundReader::active_window() {
  std::lock_guard lock(mutex_);
  return active_window_locked();
}

X11ForegroundReading X11ForegroundReader::read() {
  std::lock_guard lock(mutex_);
  X11ForegroundReading reading;
  const Window window = active_window_locked();
  if (window == 0) return reading;
  Display* d = connection_->display();
  const Atoms atoms(d);
  if (!shown_on_screen(d, window, atoms)) return reading;

  const auto title = window_title(d, window, atoms);
  // The process id means something only on this machine.
  if (auto pid = x11::get_cardinal(d, window, atoms.wm_pid); pid && *pid > 0) {
    auto machine = x11::get_property(d, window, atoms.client_machine);
    if (!machine || machine->format != 8 || machine->bytes == this_host_name()) reading.pid = static_cast<pid_t>(*pid);
  }
  if (connection_->lost()) return {};
  reading.window = window;
  if (reading.pid && is_this_program(*reading.pid)) {
    reading.sample = this_program_foreground();
    return reading;
  }

  std::string wm_class, wm_instance;
  {
    x11::ErrorTrap trap(d);
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
      if (hint.res_class) wm_class = hint.res_class;
      if (hint.res_name) wm_instance = hint.res_name;
      if (hint.res_class) XFree(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
    }
  }
  const std::string program = reading.pid ? process_program_name(*reading.pid).value_or("") : "";
  for (const std::string& alias : {wm_class, wm_instance, program})
    if (!alias.empty()) reading.aliases.push_back(lower_ascii(alias));

  std::optional<std::string> application = desktop_entries_.find_name(wm_class, wm_instance, program);
  if (!application && !wm_class.empty()) application = wm_class;
  if (!application && !program.empty()) application = program;
  reading.sample = normalize_foreground(title, application);
  return reading;
}

}  // namespace vantore
