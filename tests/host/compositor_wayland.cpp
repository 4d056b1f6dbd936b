#include "compositor_wayland.h"

#include <wayland-server.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace vantore::testing {

namespace {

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

}  // namespace

struct CompositorWithoutScreencopy::State {
  wl_display* display = wl_display_create();
  std::atomic<bool> stop = false;
  std::thread loop;
};

CompositorWithoutScreencopy::CompositorWithoutScreencopy() : state_(std::make_unique<State>()) {
  wl_display* display = state_->display;
  const char* name = display ? wl_display_add_socket_auto(display) : nullptr;
  if (!name || wl_display_init_shm(display) != 0 ||
      !wl_global_create(display, &wl_output_interface, 3, nullptr, bind_output))
    throw std::runtime_error("the test compositor could not be set up");
  socket_ = name;
  state_->loop = std::thread([state = state_.get()] {
    wl_event_loop* events = wl_display_get_event_loop(state->display);
    while (!state->stop) {
      wl_event_loop_dispatch(events, 20);
      wl_display_flush_clients(state->display);
    }
  });
}

CompositorWithoutScreencopy::~CompositorWithoutScreencopy() {
  state_->stop = true;
  state_->loop.join();
  wl_display_destroy_clients(state_->display);
  wl_display_destroy(state_->display);
}

}  // namespace vantore::testing
