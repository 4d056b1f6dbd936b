#include "capture/output_layout_wayland.h"

#include <wayland-client.h>

#include <cstring>
#include <list>
#include <memory>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace vantore {

namespace {

struct OutputReading {
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::int32_t x = 0, y = 0;  // wl_output's position
  std::int32_t mode_width = 0, mode_height = 0;
  std::int32_t scale = 1;
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  std::optional<MonitorRect> logical;  // xdg-output's
  std::int32_t logical_x = 0, logical_y = 0;
  bool has_position = false;
};

struct LayoutGlobals {
  std::list<OutputReading> outputs;  // stable addresses for the listeners
  zxdg_output_manager_v1* xdg_manager = nullptr;
};

void layout_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                     const char*, const char*, std::int32_t transform) {
  auto* out = static_cast<OutputReading*>(data);
  out->x = x;
  out->y = y;
  out->transform = transform;
}
void layout_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* out = static_cast<OutputReading*>(data);
  out->mode_width = width;
  out->mode_height = height;
}
void layout_done(void*, wl_output*) {}
void layout_scale(void* data, wl_output*, std::int32_t factor) { static_cast<OutputReading*>(data)->scale = factor; }
void layout_name(void*, wl_output*, const char*) {}
void layout_description(void*, wl_output*, const char*) {}
const wl_output_listener kLayoutOutputListener = {layout_geometry, layout_mode, layout_done,
                                                  layout_scale,    layout_name, layout_description};

void xdg_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* out = static_cast<OutputReading*>(data);
  out->logical_x = x;
  out->logical_y = y;
  out->has_position = true;
}
void xdg_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* out = static_cast<OutputReading*>(data);
  out->logical = MonitorRect{0, 0, width, height};
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void*, zxdg_output_v1*, const char*) {}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {xdg_position, xdg_size, xdg_done, xdg_name, xdg_description};

void layout_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t version) {
  auto* globals = static_cast<LayoutGlobals*>(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    OutputReading& out = globals->outputs.emplace_back();
    out.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, version < 2 ? 1 : 2));
    wl_output_add_listener(out.output, &kLayoutOutputListener, &out);
  } else if (!globals->xdg_manager && std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    // Version 2 still sends xdg_output.done; nothing of version 3 is needed.
    globals->xdg_manager = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, version < 2 ? version : 2));
  }
}
void layout_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kLayoutRegistryListener = {layout_global, layout_global_remove};

struct LayoutDisplayCloser {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

bool turned_sideways(std::int32_t transform) {
  switch (transform) {
    case WL_OUTPUT_TRANSFORM_90:
    case WL_OUTPUT_TRANSFORM_270:
    case WL_OUTPUT_TRANSFORM_FLIPPED_90:
    case WL_OUTPUT_TRANSFORM_FLIPPED_270: return true;
    default: return false;
  }
}

}  // namespace

std::expected<std::vector<MonitorRect>, std::string> wayland_output_layout(
    const std::optional<std::string>& display_name) {
  std::unique_ptr<wl_display, LayoutDisplayCloser> display(
      wl_display_connect(display_name ? display_name->c_str() : nullptr));
  if (!display) return std::unexpected(std::string("no connection to the compositor"));
  LayoutGlobals globals;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kLayoutRegistryListener, &globals);
  // The first round trip announces the globals, the second their state.
  if (wl_display_roundtrip(display.get()) < 0) return std::unexpected(std::string("the compositor went away"));
  if (globals.xdg_manager)
    for (OutputReading& out : globals.outputs) {
      out.xdg = zxdg_output_manager_v1_get_xdg_output(globals.xdg_manager, out.output);
      zxdg_output_v1_add_listener(out.xdg, &kXdgOutputListener, &out);
    }
  const bool answered = wl_display_roundtrip(display.get()) >= 0;

  std::vector<MonitorRect> rects;
  for (OutputReading& out : globals.outputs) {
    if (out.logical && out.has_position) {
      rects.push_back(MonitorRect{out.logical_x, out.logical_y, out.logical->width, out.logical->height});
    } else {
      const std::int32_t scale = out.scale > 0 ? out.scale : 1;
      std::int32_t width = out.mode_width / scale;
      std::int32_t height = out.mode_height / scale;
      if (turned_sideways(out.transform)) std::swap(width, height);
      rects.push_back(MonitorRect{out.x, out.y, width, height});
    }
    if (out.xdg) zxdg_output_v1_destroy(out.xdg);
    wl_output_destroy(out.output);
  }
  if (globals.xdg_manager) zxdg_output_manager_v1_destroy(globals.xdg_manager);
  wl_registry_destroy(registry);
  if (!answered) return std::unexpected(std::string("the compositor went away"));
  if (rects.empty()) return std::unexpected(std::string("the compositor announces no output"));
  return rects;
}

}  // namespace vantore
