#include "engine/policy_state.h"

#include <gtest/gtest.h>

namespace vantore {
namespace {

TEST(PolicyState, UpdateRequiredComparesTheFirstThreeNumbers) {
  struct Case {
    std::optional<std::string> minimum;
    bool required;
  } cases[] = {
      {std::nullopt, false},   {"1.3.1", true},  {"v2", true},   {"1.3", false},
      {"1.3.0-beta", false},   {"1.2.9", false}, {"", false},    {"  1.4.0  ", true},
      {"1.3.0.9", false},      {"1.x.5", false}, {"1.10", true}, {"V1.3.1", true},
      {"1.3.0+build7", false},
  };
  for (const auto& c : cases) {
    PolicyState state;
    state.min_agent_version = c.minimum;
    EXPECT_EQ(state.update_required(), c.required) << c.minimum.value_or("<none>");
  }
}

}  // namespace
}  // namespace vantore
