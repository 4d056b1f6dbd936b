#pragma once
// Where the outputs of a Wayland desktop lie in its logical coordinate space, read from the
// compositor: xdg-output's logical position and size where offered (wlroots, KWin, Mutter),
// else wl_output's position with its current mode divided by its scale.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "capture/desktop_split.h"

namespace vantore {

// The outputs in the order in which the registry announces them. `display_name`: the
// compositor's socket (WAYLAND_DISPLAY when absent).
std::expected<std::vector<MonitorRect>, std::string> wayland_output_layout(
    const std::optional<std::string>& display_name = std::nullopt);

}  // namespace vantore
