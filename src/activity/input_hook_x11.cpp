#include "activity/input_hook_x11.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/x11_display.h"

namespace vantore {

namespace {

std::string named_error(const char* name, int code) { return std::string(name) + "(" + std::to_string(code) + ")"; }

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::strcmp(type, "wayland") == 0) || (wayland && *wayland);
}

// Under Wayland the compositor keeps input to itself; X11 sees only what goes to X clients.
std::string with_session_note(const std::string& error) {
  if (!wayland_session()) return error;
  return "this is a Wayland session, which gives no global input to other programs: " + error;
}

std::int64_t unix_seconds_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

}  // namespace

std::optional<InputKind> classify_x11_event(int type, int detail) {
  switch (type) {
    case KeyPress: return InputKind::Key;
    case ButtonPress:
      if (detail >= 4 && detail <= 7) return InputKind::Motion;  // wheel steps
      if ((detail >= 1 && detail <= 3) || detail == 8 || detail == 9) return InputKind::Click;
      return std::nullopt;
    case MotionNotify: return InputKind::Motion;
    default: return std::nullopt;
  }
}

struct X11InputHook::State {
  // RECORD needs two connections: one to control the context, one that carries the data.
  std::unique_ptr<x11::Connection> control;
  std::unique_ptr<x11::Connection> data;
  XRecordContext context = 0;
  XRecordRange* range = nullptr;
  int stop_fd = -1;
  std::atomic<bool> stopping{false};
  ActivityMonitor* monitor = nullptr;

  ~State() {
    if (context && control && !control->lost()) {
      XRecordDisableContext(control->display(), context);
      XRecordFreeContext(control->display(), context);
      XSync(control->display(), False);
    }
    if (range) XFree(range);
    if (stop_fd >= 0) close(stop_fd);
  }
};

namespace {

constexpr int kRecordPollSafetyMs = 1000;

// Runs inside XRecordProcessReplies for each intercepted event; only the event's type and
// detail byte are looked at.
void on_record(XPointer closure, XRecordInterceptData* intercepted) {
  auto* monitor = reinterpret_cast<ActivityMonitor*>(closure);
  if (intercepted->category == XRecordFromServer && intercepted->data && intercepted->data_len > 0) {
    const int type = intercepted->data[0] & 0x7f;
    const int detail = intercepted->data[1];
    if (auto kind = classify_x11_event(type, detail)) monitor->record_input(*kind, unix_seconds_now());
  }
  XRecordFreeData(intercepted);
}

}  // namespace

std::expected<std::unique_ptr<X11InputHook>, std::string> X11InputHook::open() {
  auto state = std::make_unique<State>();
  auto control = x11::Connection::open();
  if (!control) return std::unexpected(with_session_note(named_error("DisplayOpenError", control.error().code)));
  state->control = std::move(*control);
  Display* display = state->control->display();

  int major = 0, minor = 0;
  if (!XRecordQueryVersion(display, &major, &minor))
    return std::unexpected(with_session_note(named_error("RecordExtensionError", 0)));

  auto data = x11::Connection::open();
  if (!data) return std::unexpected(with_session_note(named_error("DisplayOpenError", data.error().code)));
  state->data = std::move(*data);

  state->range = XRecordAllocRange();
  if (!state->range) return std::unexpected(named_error("RecordRangeError", ENOMEM));
  state->range->device_events.first = KeyPress;
  state->range->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  {
    x11::ErrorTrap trap(display);
    state->context = XRecordCreateContext(display, 0, &clients, 1, &state->range, 1);
    if (const int code = trap.error_code(); code != 0 || !state->context) {
      state->context = 0;
      return std::unexpected(with_session_note(named_error("RecordContextError", code)));
    }
  }
  state->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stop_fd < 0) return std::unexpected(named_error("EventFdError", errno));
  return std::unique_ptr<X11InputHook>(new X11InputHook(std::move(state)));
}

X11InputHook::X11InputHook(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11InputHook::~X11InputHook() = default;

void X11InputHook::stop() {
  state_->stopping.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(state_->stop_fd, &one, sizeof one);
}

std::optional<std::string> X11InputHook::run(ActivityMonitor& monitor) {
  Display* data = state_->data->display();
  // No error trap here: a trap syncs, and once recording is on, this connection answers
  // nothing else until the recording ends.
  if (!XRecordEnableContextAsync(data, state_->context, &on_record, reinterpret_cast<XPointer>(&monitor)))
    return named_error("RecordEnableError", 0);
  pollfd fds[2] = {{ConnectionNumber(data), POLLIN, 0}, {state_->stop_fd, POLLIN, 0}};
  while (!state_->stopping.load()) {
    XRecordProcessReplies(data);
    if (state_->data->lost()) return named_error("ConnectionLostError", errno);
    // XRecordProcessReplies handles every whole reply Xlib has read, and the rest of a partial
    // one arrives on the socket, so poll sees all input; the time-out is only a safety net
    // (stopping has its own descriptor), kept at a second to spare the idle agent wake-ups.
    if (poll(fds, 2, kRecordPollSafetyMs) < 0 && errno != EINTR) return named_error("PollError", errno);
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      XRecordProcessReplies(data);  // lets Xlib see the broken connection
      return named_error("ConnectionLostError", ECONNRESET);
    }
  }
  return std::nullopt;
}

ActivityMonitor::HookBody x11_input_hook_body() {
  return [](ActivityMonitor& monitor) {
    auto hook = X11InputHook::open();
    if (!hook) {
      monitor.report_hook_failure(hook.error());
      return;
    }
    if (auto lost = (*hook)->run(monitor)) monitor.report_hook_failure(*lost);
  };
}

}  // namespace vantore
