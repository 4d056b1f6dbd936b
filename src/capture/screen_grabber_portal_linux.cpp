#include "capture/screen_grabber_portal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <random>

#include "support/log.h"

namespace vantore {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// A screenshot file larger than this is not a screenshot.
constexpr off_t kLargestScreenshotFile = off_t{512} << 20;
constexpr std::uint64_t kLargestPicture = std::uint64_t{1} << 27;  // pixels

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 1));
}

struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

GDBusConnection* session_bus(std::string& failure) {
  GErrorText error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
  if (!bus) failure = "no session bus: " + error.text();
  return bus;
}

// The unique name that owns the portal now: its answers are accepted from that sender only.
std::optional<std::string> portal_owner(GDBusConnection* bus, int timeout_ms) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (!reply) return std::nullopt;
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string name = owner;
  g_variant_unref(reply);
  return name;
}

std::optional<std::uint32_t> screenshot_version_on(GDBusConnection* bus, int timeout_ms) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kScreenshotInterface, "version"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> version;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

// A request token nobody can guess: another program on the bus cannot prepare for it.
std::string request_token(std::uint64_t counter) {
  std::random_device random;
  const std::uint64_t salt = (std::uint64_t{random()} << 32) ^ random();
  char text[64];
  std::snprintf(text, sizeof text, "vantore_%llu_%016llx", static_cast<unsigned long long>(counter),
                static_cast<unsigned long long>(salt));
  return text;
}

// The object path the portal gives a request of ours with `token` (":1.42" becomes "1_42").
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Opens the file of a local file:// address for reading, when it is a regular file of this
// user; answers the descriptor and its path.
std::expected<std::pair<int, std::string>, std::string> open_own_file(std::string_view uri) {
  GErrorText error;
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(std::string(uri).c_str(), &host, &error.error);
  if (!path) return std::unexpected("the portal's picture is not at a local file address: " + error.text());
  std::string local = path;
  g_free(path);
  const bool remote = host && std::strcmp(host, "localhost") != 0;
  g_free(host);
  if (remote) return std::unexpected(std::string("the portal's picture is on another host"));
  const int fd = open(local.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected("could not open the portal's picture: " + std::string(std::strerror(errno)));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd);
    return std::unexpected(std::string("the portal's picture is not a regular file of this user"));
  }
  return std::pair{fd, local};
}

// Deletes `path` when it is still the file behind `fd`.
void delete_opened(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  auto& logger = log::get(log::kCapture);
  if (fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    logger.warn("the portal's picture {} changed before it could be deleted; left alone", path);
    return;
  }
  if (unlink(path.c_str()) != 0)
    logger.error("could not delete the portal's picture {}: {}", path, std::strerror(errno));
}

// One request to the portal, from the call until its answer or, once the grab gave up on it,
// until the late answer or kLateAnswerWatch. Subscribed and unsubscribed on the loop thread
// only, which dispatches its answer: no answer can come after the request is gone.
struct PortalRequest {
  std::string path;
  guint subscription = 0;
  // Under the state's mutex:
  bool answered = false;
  std::uint32_t response = 2;
  std::optional<std::string> uri;
  bool abandoned = false;
};

}  // namespace

struct PortalScreenGrabber::State {
  Layout layout;
  std::chrono::milliseconds answer_timeout;
  std::string unanswered;
  std::timed_mutex turn;  // one grab at a time
  std::atomic<bool> told_whole{false};

  // The portal's answers arrive on a thread of their own, so that an answer that comes after
  // its grab gave up is still handled (its picture deleted) at once.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = nullptr;
  std::thread loop_thread;
  GDBusConnection* bus = nullptr;

  std::mutex mutex;  // guards the requests' answers and the list
  std::condition_variable answer_came;
  std::list<std::shared_ptr<PortalRequest>> requests;

  ~State() {
    if (loop_thread.joinable()) {
      run_on_loop([this] {
        for (auto& request : requests) g_dbus_connection_signal_unsubscribe(bus, request->subscription);
        requests.clear();
      });
      stop_loop();
    }
    g_main_context_unref(context);
    if (bus) g_object_unref(bus);
  }

  void start_loop() {
    if (loop_thread.joinable()) return;
    loop = g_main_loop_new(context, FALSE);
    loop_thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }
  void stop_loop() {
    g_main_loop_quit(loop);
    loop_thread.join();
    g_main_loop_unref(loop);
    loop = nullptr;
  }

  // Runs `work` on the loop thread and waits for it.
  void run_on_loop(const std::function<void()>& work) {
    struct Call {
      const std::function<void()>& work;
      std::promise<void> done;
    } call{work, {}};
    auto done = call.done.get_future();
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->work();
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &call);
    done.wait();
  }

  // On the loop thread.
  void subscribe(const std::shared_ptr<PortalRequest>& request, const std::string& portal) {
    request->subscription =
        g_dbus_connection_signal_subscribe(bus, portal.c_str(), kRequestInterface, "Response", request->path.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
  }
  void forget(PortalRequest* request) {
    g_dbus_connection_signal_unsubscribe(bus, request->subscription);
    std::lock_guard lock(mutex);
    requests.remove_if([&](const auto& r) { return r.get() == request; });
  }

  static void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*,
                          GVariant* parameters, gpointer data);
  static gboolean on_watch_over(gpointer data);

  std::expected<void, std::string> grab(std::vector<RgbaImage>& images, std::chrono::steady_clock::time_point deadline);
};

namespace {

// A request the grab gave up on, and the grabber it belongs to, for the end of its watch.
struct LateWatch {
  PortalScreenGrabber::State* state;
  std::weak_ptr<PortalRequest> request;
};

}  // namespace

void PortalScreenGrabber::State::on_response(GDBusConnection*, const char*, const char* path, const char*, const char*,
                                             GVariant* parameters, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  std::shared_ptr<PortalRequest> request;
  bool late = false;
  {
    std::lock_guard lock(state->mutex);
    for (auto& r : state->requests)
      if (r->path == path && !r->answered) request = r;
    if (!request) return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &request->response, &results);
    const char* uri = nullptr;
    if (g_variant_lookup(results, "uri", "&s", &uri)) request->uri = uri;
    g_variant_unref(results);
    request->answered = true;
    late = request->abandoned;
  }
  state->answer_came.notify_all();
  if (!late) return;
  // The person answered after the grab gave up: the picture must not stay behind.
  const std::optional<std::string> picture = request->response == 0 ? request->uri : std::nullopt;
  if (picture) {
    if (auto opened = open_own_file(*picture)) {
      delete_opened(opened->first, opened->second);
      close(opened->first);
      log::get(log::kCapture).info("deleted the picture of a portal request answered after its time-out");
    }
  }
  state->forget(request.get());
}

gboolean PortalScreenGrabber::State::on_watch_over(gpointer data) {
  auto* watch = static_cast<LateWatch*>(data);
  if (auto request = watch->request.lock()) watch->state->forget(request.get());
  return G_SOURCE_REMOVE;
}

std::string portal_screenshot_unanswered(std::chrono::milliseconds timeout) {
  return "Vantore could not take a screenshot: the desktop did not answer its request within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
         " seconds. If the desktop is asking whether Vantore may take screenshots, answer it, then try again.";
}

std::optional<std::uint32_t> portal_screenshot_version(std::chrono::milliseconds timeout) {
  std::string failure;
  GDBusConnection* bus = session_bus(failure);
  if (!bus) return std::nullopt;
  auto version = screenshot_version_on(bus, static_cast<int>(timeout.count()));
  g_object_unref(bus);
  return version;
}

PortalScreenGrabber::PortalScreenGrabber(Layout layout, std::chrono::milliseconds answer_timeout)
    : state_(std::make_unique<State>()) {
  state_->layout = std::move(layout);
  state_->answer_timeout = answer_timeout;
  state_->unanswered = portal_screenshot_unanswered(answer_timeout);
}

PortalScreenGrabber::~PortalScreenGrabber() = default;

bool PortalScreenGrabber::is_whole_message(std::string_view error) const {
  return error == kPortalScreenshotRefused || error == state_->unanswered;
}

void PortalScreenGrabber::release_kept() {
  std::unique_lock turn(state_->turn, std::try_to_lock);
  if (!turn || !state_->loop_thread.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->requests.empty()) return;  // a late answer may still come
  }
  state_->stop_loop();
}

std::expected<void, std::string> PortalScreenGrabber::grab_into(std::vector<RgbaImage>& images) {
  const auto deadline = std::chrono::steady_clock::now() + state_->answer_timeout;
  std::unique_lock turn(state_->turn, std::defer_lock);
  if (!turn.try_lock_until(deadline)) return std::unexpected(state_->unanswered);
  return state_->grab(images, deadline);
}

std::expected<void, std::string> PortalScreenGrabber::State::grab(std::vector<RgbaImage>& images,
                                                                  std::chrono::steady_clock::time_point deadline) {
  if (!bus) {
    std::string failure;
    bus = session_bus(failure);
    if (!bus) return std::unexpected(monitor_capture_failed(failure));
  }
  // The portal may have been started again since the last grab; asking for the interface
  // starts it when it is not running.
  auto owner = portal_owner(bus, remaining_ms(deadline));
  if (!owner && screenshot_version_on(bus, remaining_ms(deadline))) owner = portal_owner(bus, remaining_ms(deadline));
  if (!owner) return std::unexpected(monitor_capture_failed("the desktop portal is not running"));

  // Subscribed before the call, as the portal asks: its answer may come before the call returns.
  start_loop();
  static std::atomic<std::uint64_t> counter{0};
  const std::string token = request_token(++counter);
  auto request = std::make_shared<PortalRequest>();
  request->path = request_path(bus, token);
  run_on_loop([&] {
    subscribe(request, *owner);
    std::lock_guard lock(mutex);
    requests.push_back(request);
  });

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GErrorText error;
  GVariant* reply = g_dbus_connection_call_sync(bus, owner->c_str(), kPortalPath, kScreenshotInterface, "Screenshot",
                                                g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, &error.error);
  if (!reply) {
    run_on_loop([&] { forget(request.get()); });
    return std::unexpected(monitor_capture_failed("the desktop portal did not take the request: " + error.text()));
  }
  const char* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  if (request->path != handle) {
    // An old portal that names its requests itself: its answer comes on that path.
    const std::string named = handle;
    run_on_loop([&] {
      g_dbus_connection_signal_unsubscribe(bus, request->subscription);
      request->path = named;
      subscribe(request, *owner);
    });
  }
  g_variant_unref(reply);

  std::unique_lock lock(mutex);
  if (!answer_came.wait_until(lock, deadline, [&] { return request->answered; })) {
    // Not closed: closing would stop the portal from telling where a picture it saves after
    // all is. The answer is still watched, and its picture deleted when it comes.
    request->abandoned = true;
    lock.unlock();
    run_on_loop([&] {
      GSource* watch = g_timeout_source_new(static_cast<guint>(kLateAnswerWatch.count()));
      g_source_set_callback(watch, on_watch_over, new LateWatch{this, request},
                            [](gpointer data) { delete static_cast<LateWatch*>(data); });
      g_source_attach(watch, context);
      g_source_unref(watch);
    });
    log::get(log::kCapture).warn("the desktop portal did not answer a screenshot request in time");
    return std::unexpected(unanswered);
  }
  const std::uint32_t response = request->response;
  const std::optional<std::string> uri = request->uri;
  lock.unlock();
  run_on_loop([&] { forget(request.get()); });
  if (response != 0) {
    log::get(log::kCapture).warn("the desktop portal refused a screenshot (response {})", response);
    return std::unexpected(std::string(kPortalScreenshotRefused));
  }
  if (!uri) return std::unexpected(monitor_capture_failed("the desktop portal answered without a picture"));

  auto bytes = take_screenshot_file(*uri);
  if (!bytes) return std::unexpected(monitor_capture_failed(bytes.error()));
  RgbaImage desktop;
  if (auto decoded = decode_png(*bytes, desktop); !decoded)
    return std::unexpected(monitor_capture_failed(decoded.error()));

  std::string whole_because;
  if (!layout) {
    whole_because = "no layout reader";
  } else if (auto rects = layout()) {
    if (split_desktop(desktop, *rects, images)) return {};
    whole_because = "its " + std::to_string(desktop.width) + "x" + std::to_string(desktop.height) +
                    " pixels do not fit the layout of " + std::to_string(rects->size()) + " monitor(s)";
  } else {
    whole_because = "the monitors' layout cannot be read: " + rects.error();
  }
  if (!told_whole.exchange(true))
    log::get(log::kCapture)
        .warn("screenshots: the portal's picture of the whole desktop is kept as one image: {}", whole_because);
  images.resize(1);
  images[0] = std::move(desktop);
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> take_screenshot_file(std::string_view uri) {
  auto opened = open_own_file(uri);
  if (!opened) return std::unexpected(opened.error());
  const auto [fd, path] = *opened;
  std::expected<std::vector<std::uint8_t>, std::string> bytes;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size > kLargestScreenshotFile) {
    bytes = std::unexpected(std::string("the portal's picture is too large"));
  } else {
    bytes = std::vector<std::uint8_t>(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        bytes = std::unexpected("could not read the portal's picture: " +
                                std::string(n < 0 ? std::strerror(errno) : "it ended early"));
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // Deleted whether or not it could be read: it is a screenshot either way.
  delete_opened(fd, path);
  close(fd);
  return bytes;
}

std::expected<void, std::string> decode_png(const std::vector<std::uint8_t>& bytes, RgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return std::unexpected("the portal's picture is not a PNG image: " + std::string(png.message));
  if (png.width == 0 || png.height == 0 || std::uint64_t{png.width} * png.height > kLargestPicture) {
    png_image_free(&png);
    return std::unexpected("the portal's picture has an unusable size of " + std::to_string(png.width) + "x" +
                           std::to_string(png.height) + " pixels");
  }
  png.format = PNG_FORMAT_RGBA;
  image.reshape(png.width, png.height);
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr))
    return std::unexpected("the portal's picture could not be decoded: " + std::string(png.message));
  return {};
}

}  // namespace vantore
