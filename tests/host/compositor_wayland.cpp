#include "compositor_wayland.h"

#include <wayland-server.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "wlr-screencopy-unstable-v1-server-protocol.h"

namespace vantore::testing {

RgbaImage test_picture(std::uint32_t width, std::uint32_t height) {
  RgbaImage picture;
  picture.reshape(width, height);
  std::uint8_t* p = picture.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      *p++ = test_red(x, y);
      *p++ = test_green(x, y);
      *p++ = test_blue(x, y);
      *p++ = 255;
    }
  return picture;
}

std::uint32_t TestCompositor::format_code(ScreencopyScript::Format format) {
  using Format = ScreencopyScript::Format;
  switch (format) {
    case Format::Xrgb8888: return WL_SHM_FORMAT_XRGB8888;
    case Format::Argb8888: return WL_SHM_FORMAT_ARGB8888;
    case Format::Xbgr8888: return WL_SHM_FORMAT_XBGR8888;
    case Format::Abgr8888: return WL_SHM_FORMAT_ABGR8888;
    case Format::Rgb565: return WL_SHM_FORMAT_RGB565;
  }
  return 0;
}

namespace {

// Rows carry 8 bytes of padding, as a compositor's stride may.
constexpr std::uint32_t kRowPadding = 8;

// Pixel (x, y) as a little-endian word of the format: where red and blue sit, and a
// transparent alpha (or garbage in the unused byte) that the client must not keep.
void write_pixel(std::uint8_t* word, ScreencopyScript::Format format, std::uint32_t x, std::uint32_t y) {
  using Format = ScreencopyScript::Format;
  const bool red_low = format == Format::Xbgr8888 || format == Format::Abgr8888;
  word[0] = red_low ? test_red(x, y) : test_blue(x, y);
  word[1] = test_green(x, y);
  word[2] = red_low ? test_blue(x, y) : test_red(x, y);
  word[3] = 0x11;
}

void release_output(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct wl_output_interface kOutputRequests = {release_output};

void bind_output(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
  if (!resource) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(resource, &kOutputRequests, nullptr, nullptr);
}

void destroy_resource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

void copy_frame(wl_client*, wl_resource* frame, wl_resource* buffer_resource) {
  const auto& script = *static_cast<const ScreencopyScript*>(wl_resource_get_user_data(frame));
  if (script.answer == ScreencopyScript::Answer::Silent) return;
  wl_shm_buffer* buffer = wl_shm_buffer_get(buffer_resource);
  if (script.answer == ScreencopyScript::Answer::Fail || !buffer) {
    zwlr_screencopy_frame_v1_send_failed(frame);
    return;
  }
  const auto stride = static_cast<std::uint32_t>(wl_shm_buffer_get_stride(buffer));
  wl_shm_buffer_begin_access(buffer);
  auto* data = static_cast<std::uint8_t*>(wl_shm_buffer_get_data(buffer));
  for (std::uint32_t y = 0; y < script.height; ++y) {
    std::uint8_t* row = data + static_cast<std::size_t>(script.y_invert ? script.height - 1 - y : y) * stride;
    for (std::uint32_t x = 0; x < script.width; ++x) write_pixel(row + 4 * x, script.format, x, y);
  }
  wl_shm_buffer_end_access(buffer);
  zwlr_screencopy_frame_v1_send_flags(frame, script.y_invert ? ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT : 0);
  zwlr_screencopy_frame_v1_send_ready(frame, 0, 0, 0);
}

const struct zwlr_screencopy_frame_v1_interface kFrameRequests = {copy_frame, destroy_resource, copy_frame};

void capture_output(wl_client* client, wl_resource* manager, std::uint32_t id, std::int32_t, wl_resource*) {
  void* data = wl_resource_get_user_data(manager);
  const auto& script = *static_cast<const ScreencopyScript*>(data);
  wl_resource* frame =
      wl_resource_create(client, &zwlr_screencopy_frame_v1_interface, wl_resource_get_version(manager), id);
  if (!frame) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(frame, &kFrameRequests, data, nullptr);
  zwlr_screencopy_frame_v1_send_buffer(frame, TestCompositor::format_code(script.format), script.width, script.height,
                                       script.width * 4 + kRowPadding);
  if (wl_resource_get_version(frame) >= ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION)
    zwlr_screencopy_frame_v1_send_buffer_done(frame);
}

void capture_output_region(wl_client* client, wl_resource* manager, std::uint32_t id, std::int32_t overlay_cursor,
                           wl_resource* output, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  capture_output(client, manager, id, overlay_cursor, output);
}

const struct zwlr_screencopy_manager_v1_interface kManagerRequests = {capture_output, capture_output_region,
                                                                      destroy_resource};

void bind_manager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
  wl_resource* resource =
      wl_resource_create(client, &zwlr_screencopy_manager_v1_interface, static_cast<int>(version), id);
  if (!resource) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(resource, &kManagerRequests, data, nullptr);
}

}  // namespace

struct TestCompositor::State {
  wl_display* display = wl_display_create();
  std::optional<ScreencopyScript> screencopy;
  std::atomic<bool> stop = false;
  std::thread loop;
};

TestCompositor::TestCompositor(std::optional<ScreencopyScript> screencopy, int outputs)
    : state_(std::make_unique<State>()) {
  wl_display* display = state_->display;
  state_->screencopy = screencopy;
  const char* name = display ? wl_display_add_socket_auto(display) : nullptr;
  // wl_shm takes ARGB8888 and XRGB8888 by itself; a compositor adds what else it copies in.
  bool made = name && wl_display_init_shm(display) == 0 && wl_display_add_shm_format(display, WL_SHM_FORMAT_XBGR8888) &&
              wl_display_add_shm_format(display, WL_SHM_FORMAT_ABGR8888);
  for (int i = 0; made && i < outputs; ++i)
    made = wl_global_create(display, &wl_output_interface, 3, nullptr, bind_output) != nullptr;
  if (made && state_->screencopy)
    made = wl_global_create(display, &zwlr_screencopy_manager_v1_interface,
                            static_cast<int>(state_->screencopy->version), &*state_->screencopy, bind_manager);
  if (!made) throw std::runtime_error("the test compositor could not be set up");
  socket_ = name;
  state_->loop = std::thread([state = state_.get()] {
    wl_event_loop* events = wl_display_get_event_loop(state->display);
    while (!state->stop) {
      wl_event_loop_dispatch(events, 20);
      wl_display_flush_clients(state->display);
    }
  });
}

TestCompositor::~TestCompositor() {
  state_->stop = true;
  state_->loop.join();
  wl_display_destroy_clients(state_->display);
  wl_display_destroy(state_->display);
}

}  // namespace vantore::testing
