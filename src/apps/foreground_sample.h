#pragma once
// One reading of the window in front: its title and application, each absent when unknown.

#include <optional>
#include <string>

namespace vantore {

struct ForegroundSample {
  std::optional<std::string> title;
  std::optional<std::string> application;
  bool operator==(const ForegroundSample&) const = default;
};

}  // namespace vantore
