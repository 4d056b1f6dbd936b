#include "capture/screen_grabber_wayland.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fmt/format.h>

#include "capture/pixel_words.h"
#include "support/page_advice.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace vantore {

namespace {

using Clock = std::chrono::steady_clock;

// The versions this code speaks: wl_output 3 has its release request, screencopy 3 says when
// every buffer type has been offered.
constexpr std::uint32_t kOutputVersion = 3;
constexpr std::uint32_t kScreencopyVersion = 3;

// Where red, green and blue lie in a pixel word of a wl_shm format (formats are little-endian
// words), or nothing for a format that is not read.
std::optional<PixelWordLayout> layout_of(std::uint32_t format) {
  PixelWordLayout layout;
  switch (format) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888: layout = {16, 8, 0}; break;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888: layout = {0, 8, 16}; break;
    default: return std::nullopt;
  }
  if constexpr (std::endian::native == std::endian::big)
    layout = {24 - layout.red_shift, 24 - layout.green_shift, 24 - layout.blue_shift};
  return layout;
}

// What the compositor asks the buffer of a frame to be.
struct BufferOffer {
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  bool operator==(const BufferOffer&) const = default;
};

// A wl_buffer over a memfd mapped into this process; the compositor copies an output into it.
class ShmBuffer {
 public:
  static std::expected<std::unique_ptr<ShmBuffer>, std::string> make(wl_shm* shm, const BufferOffer& offer) {
    const auto layout = layout_of(offer.format);
    if (!layout) return std::unexpected(fmt::format("pixel format {:#010x} cannot be read", offer.format));
    if (offer.width == 0 || offer.height == 0 ||
        offer.stride / RgbaImage::kBytesPerPixel < static_cast<std::size_t>(offer.width))
      return std::unexpected(fmt::format("the compositor offered an unusable buffer of {}×{} pixels, {} bytes a row",
                                         offer.width, offer.height, offer.stride));
    const std::size_t size = static_cast<std::size_t>(offer.stride) * offer.height;
    if (size > static_cast<std::size_t>(INT32_MAX))
      return std::unexpected(fmt::format("a buffer of {} bytes is larger than wl_shm allows", size));
    const int fd = memfd_create("vantore-screencopy", MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("memfd_create: ") + std::strerror(errno));
    std::unique_ptr<ShmBuffer> made(new ShmBuffer(offer, *layout, size));
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      const int code = errno;
      close(fd);
      return std::unexpected(std::string("ftruncate: ") + std::strerror(code));
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      const int code = errno;
      close(fd);
      return std::unexpected(std::string("mmap: ") + std::strerror(code));
    }
    made->data_ = static_cast<std::uint8_t*>(data);
    // The buffer keeps the pool alive on both sides, and the compositor has its own copy of
    // the descriptor once the request is sent.
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    made->buffer_ = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(offer.width),
                                              static_cast<std::int32_t>(offer.height),
                                              static_cast<std::int32_t>(offer.stride), offer.format);
    wl_shm_pool_destroy(pool);
    close(fd);
    return made;
  }

  ~ShmBuffer() {
    if (buffer_) wl_buffer_destroy(buffer_);
    if (data_) munmap(data_, size_);
  }
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  const BufferOffer& offer() const { return offer_; }
  wl_buffer* buffer() const { return buffer_; }

  // The copied pixels lent as `frame` where they are blue, green, red and an unused byte in
  // memory, rows top to bottom; otherwise as RGBA, rows top to bottom, in `out`, which `frame`
  // then is.
  void read_into(bool y_inverted, RgbaImage& out, PixelRows& frame) const {
    map_for_reading(data_, size_);
    if (!y_inverted && layout_ == layout_in_memory(ChannelOrder::kBgrx)) {
      frame = {data_, offer_.stride, offer_.width, offer_.height, ChannelOrder::kBgrx, size_};
      return;
    }
    rgba_from_pixel_rows(data_, offer_.width, offer_.height, offer_.stride, layout_, y_inverted, out);
    frame = pixel_rows_of(out);
  }

 private:
  ShmBuffer(const BufferOffer& offer, PixelWordLayout layout, std::size_t size)
      : offer_(offer), layout_(layout), size_(size) {}
  BufferOffer offer_;
  PixelWordLayout layout_;
  std::size_t size_;
  std::uint8_t* data_ = nullptr;
  wl_buffer* buffer_ = nullptr;
};

// One wl_output of the registry and the buffer its frames were last copied into.
struct Output {
  std::uint32_t name = 0;  // the registry's
  wl_output* output = nullptr;
  std::uint32_t version = 0;
  bool removed = false;  // the compositor withdrew it; dropped before the next grab
  std::unique_ptr<ShmBuffer> buffer;

  Output(std::uint32_t global_name, wl_output* proxy, std::uint32_t bound_version)
      : name(global_name), output(proxy), version(bound_version) {}
  ~Output() {
    buffer.reset();
    if (version >= WL_OUTPUT_RELEASE_SINCE_VERSION) wl_output_release(output);
    else wl_output_destroy(output);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
};

}  // namespace

struct WaylandScreenGrabber::Session {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::uint32_t manager_version = 0;
  std::vector<std::unique_ptr<Output>> outputs;  // in the order the registry announced them

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    outputs.clear();
    if (manager) zwlr_screencopy_manager_v1_destroy(manager);
    if (shm) wl_shm_destroy(shm);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  bool lost() const { return display && wl_display_get_error(display) != 0; }
};

namespace {

using Session = WaylandScreenGrabber::Session;

void on_registry_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
  auto& session = *static_cast<Session*>(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    const std::uint32_t bound = std::min(version, kOutputVersion);
    auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, bound));
    session.outputs.push_back(std::make_unique<Output>(name, output, bound));
  } else if (!session.shm && std::strcmp(interface, wl_shm_interface.name) == 0) {
    session.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (!session.manager && std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    session.manager_version = std::min(version, kScreencopyVersion);
    session.manager = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, session.manager_version));
  }
}

// A grab may be waiting on the output's frame: the output is dropped only before the next one.
void on_registry_global_remove(void* data, wl_registry*, std::uint32_t name) {
  for (auto& output : static_cast<Session*>(data)->outputs)
    if (output->name == name) output->removed = true;
}

const wl_registry_listener kScreencopyRegistryListener = {on_registry_global, on_registry_global_remove};

enum class Wait { Done, TimedOut, Lost };

// Reads and dispatches the compositor's events until `done()` holds or the deadline passes.
template <class Done>
Wait dispatch_until(wl_display* display, Clock::time_point deadline, Done done) {
  for (;;) {
    if (wl_display_dispatch_pending(display) < 0) return Wait::Lost;
    if (done()) return Wait::Done;
    short events = POLLIN;
    if (wl_display_flush(display) < 0) {
      if (errno != EAGAIN) return Wait::Lost;
      events |= POLLOUT;
    }
    if (wl_display_prepare_read(display) != 0) continue;  // events queued meanwhile: dispatch them first
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(display);
      return Wait::TimedOut;
    }
    pollfd fd{wl_display_get_fd(display), events, 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (ready > 0 && (fd.revents & (POLLIN | POLLERR | POLLHUP))) {
      if (wl_display_read_events(display) < 0) return Wait::Lost;
    } else {
      wl_display_cancel_read(display);
      if (ready < 0 && errno != EINTR) return Wait::Lost;
    }
  }
}

void on_sync_done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener = {on_sync_done};

// Every request sent so far answered, or the deadline passed.
Wait roundtrip(wl_display* display, Clock::time_point deadline) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  const Wait waited = dispatch_until(display, deadline, [&] { return done; });
  wl_callback_destroy(callback);
  return waited;
}

std::string seconds_text(std::chrono::milliseconds duration) {
  return fmt::format("{:g} s", std::chrono::duration<double>(duration).count());
}

std::string no_answer(std::chrono::milliseconds timeout) {
  return "the Wayland compositor did not answer within " + seconds_text(timeout);
}

const std::string& connection_lost() {
  static const std::string text = "the connection to the Wayland compositor was lost";
  return text;
}

// Connects and learns the globals (outputs, shared memory, screencopy).
std::expected<void, std::string> open_session(Session& session, const std::optional<std::string>& display_name,
                                              std::chrono::milliseconds timeout) {
  session.display = wl_display_connect(display_name ? display_name->c_str() : nullptr);
  if (!session.display)
    return std::unexpected(
        enumerate_monitors_failed(std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno)));
  session.registry = wl_display_get_registry(session.display);
  wl_registry_add_listener(session.registry, &kScreencopyRegistryListener, &session);
  switch (roundtrip(session.display, Clock::now() + timeout)) {
    case Wait::Done: return {};
    case Wait::TimedOut: return std::unexpected(enumerate_monitors_failed(no_answer(timeout)));
    case Wait::Lost: break;
  }
  return std::unexpected(enumerate_monitors_failed(connection_lost()));
}

// One output's frame while a grab waits for it.
struct Frame {
  zwlr_screencopy_frame_v1* frame = nullptr;
  std::uint32_t manager_version = 0;
  std::optional<BufferOffer> offer;    // the first offered wl_shm format that can be read
  std::vector<std::uint32_t> formats;  // every wl_shm format offered
  bool offers_done = false;
  bool ready = false;
  bool failed = false;
  std::uint32_t flags = 0;

  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() {
    if (frame) zwlr_screencopy_frame_v1_destroy(frame);
  }
  bool settled() const { return failed || ready; }
};

void on_frame_buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
                     std::uint32_t height, std::uint32_t stride) {
  auto& frame = *static_cast<Frame*>(data);
  frame.formats.push_back(format);
  if (!frame.offer && layout_of(format)) frame.offer = BufferOffer{format, width, height, stride};
  // Before version 3 the one wl_shm offer is all there is.
  if (frame.manager_version < ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) frame.offers_done = true;
}
void on_frame_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<Frame*>(data)->flags = flags;
}
void on_frame_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<Frame*>(data)->ready = true;
}
void on_frame_failed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; }
void on_frame_damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_frame_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_frame_buffer_done(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->offers_done = true; }

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    on_frame_buffer, on_frame_flags,  on_frame_ready,       on_frame_failed,
    on_frame_damage, on_frame_dmabuf, on_frame_buffer_done,
};

std::string format_list(const std::vector<std::uint32_t>& formats) {
  if (formats.empty()) return "none in shared memory";
  std::string text;
  for (const auto format : formats) text += fmt::format("{}{:#010x}", text.empty() ? "" : ", ", format);
  return text;
}

std::string wait_failure(Wait waited, std::size_t index, std::chrono::milliseconds timeout) {
  if (waited == Wait::Lost) return monitor_capture_failed(connection_lost());
  return monitor_capture_failed(fmt::format("output {} sent no frame within {}", index, seconds_text(timeout)));
}

// The first frame not settled by `settled`, for the error of a wait that ended early.
template <class Settled>
std::size_t first_unsettled(const std::vector<std::unique_ptr<Frame>>& frames, Settled settled) {
  std::size_t index = 0;
  while (index < frames.size() && settled(*frames[index])) ++index;
  return index;
}

// Every output into one frame each, lent from the session's buffers where the pipeline can read
// them in place and otherwise copied into `images`.
std::expected<void, std::string> grab_with(Session& session, const std::optional<std::string>& display_name,
                                           std::chrono::milliseconds timeout, std::vector<RgbaImage>& images,
                                           std::vector<PixelRows>& lent) {
  const auto deadline = Clock::now() + timeout;
  if (!session.display) {
    if (auto opened = open_session(session, display_name, timeout); !opened) return opened;
  } else if (const Wait waited = roundtrip(session.display, deadline); waited != Wait::Done) {
    // Outputs come and go between grabs: the roundtrip brings the registry's news.
    return std::unexpected(enumerate_monitors_failed(waited == Wait::Lost ? connection_lost() : no_answer(timeout)));
  }
  std::erase_if(session.outputs, [](const auto& output) { return output->removed; });
  if (!session.manager)
    return std::unexpected(enumerate_monitors_failed("the compositor offers no zwlr_screencopy_manager_v1"));
  if (!session.shm) return std::unexpected(enumerate_monitors_failed("the compositor offers no wl_shm"));
  if (session.outputs.empty()) return std::unexpected(std::string(kNoMonitorsFound));

  // Every output at once: the compositor copies each at its next frame, so the waits overlap.
  std::vector<Output*> outputs;
  std::vector<std::unique_ptr<Frame>> frames;
  for (const auto& output : session.outputs) {
    outputs.push_back(output.get());
    auto& frame = frames.emplace_back(std::make_unique<Frame>());
    frame->manager_version = session.manager_version;
    frame->frame = zwlr_screencopy_manager_v1_capture_output(session.manager, 0, output->output);
    zwlr_screencopy_frame_v1_add_listener(frame->frame, &kFrameListener, frame.get());
  }
  const auto offered = [](const Frame& frame) { return frame.failed || frame.offers_done; };
  if (const Wait waited = dispatch_until(
          session.display, deadline, [&] { return std::ranges::all_of(frames, [&](auto& f) { return offered(*f); }); });
      waited != Wait::Done)
    return std::unexpected(wait_failure(waited, first_unsettled(frames, offered), timeout));

  for (std::size_t i = 0; i < frames.size(); ++i) {
    Frame& frame = *frames[i];
    Output& output = *outputs[i];
    if (frame.failed)
      return std::unexpected(monitor_capture_failed(fmt::format("the compositor refused output {}", i)));
    if (!frame.offer)
      return std::unexpected(monitor_capture_failed(
          fmt::format("output {} offers no pixel format that can be read ({})", i, format_list(frame.formats))));
    if (!output.buffer || output.buffer->offer() != *frame.offer) {
      output.buffer.reset();
      auto made = ShmBuffer::make(session.shm, *frame.offer);
      if (!made) return std::unexpected(monitor_capture_failed(made.error()));
      output.buffer = std::move(*made);
    }
    zwlr_screencopy_frame_v1_copy(frame.frame, output.buffer->buffer());
  }
  const auto settled = [](const Frame& frame) { return frame.settled(); };
  if (const Wait waited = dispatch_until(
          session.display, deadline, [&] { return std::ranges::all_of(frames, [&](auto& f) { return settled(*f); }); });
      waited != Wait::Done)
    return std::unexpected(wait_failure(waited, first_unsettled(frames, settled), timeout));

  images.resize(frames.size());
  lent.resize(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i]->failed)
      return std::unexpected(monitor_capture_failed(fmt::format("the compositor could not copy output {}", i)));
    outputs[i]->buffer->read_into((frames[i]->flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0, images[i],
                                  lent[i]);
  }
  return {};
}

}  // namespace

bool wayland_screencopy_offered(const std::optional<std::string>& display_name) {
  Session session;
  return open_session(session, display_name, WaylandScreenGrabber::kAnswerTimeout) && session.manager && session.shm;
}

WaylandScreenGrabber::WaylandScreenGrabber(std::optional<std::string> display_name,
                                           std::chrono::milliseconds answer_timeout)
    : display_name_(std::move(display_name)), answer_timeout_(answer_timeout) {}

WaylandScreenGrabber::~WaylandScreenGrabber() = default;

std::expected<void, std::string> WaylandScreenGrabber::grab_into(std::vector<RgbaImage>& images) {
  return copy_lent_screens(images);
}

std::expected<void, std::string> WaylandScreenGrabber::grab_screens(GrabbedScreens& screens) {
  return lend_screens(screens, [&] {
    return kept_.lend_with([&](Session& session) {
      return grab_with(session, display_name_, answer_timeout_, screens.images, screens.frames);
    });
  });
}

void WaylandScreenGrabber::release_kept() { kept_.release(); }

}  // namespace vantore
