#include "shell/show_request.h"

#include <future>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace vantore::shell {
namespace {

TEST(ShowRequest, ASecondLaunchReachesTheProgramOnTheSameFolderOnly) {
  testing::TempDir root;
  const auto folder = root / "data";
  const auto other = root / "other";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(other);
  EXPECT_FALSE(request_show(folder));  // nothing runs yet

  std::promise<void> shown;
  int requests = 0;
  {
    auto listener = ShowRequestListener::start(folder, [&] {
      if (++requests == 1) shown.set_value();
    });
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_FALSE(request_show(other));
    EXPECT_TRUE(request_show(folder));
    shown.get_future().get();
    EXPECT_EQ(requests, 1);
  }
  // The program ended: nothing answers any more, also not a stale socket file.
  EXPECT_FALSE(request_show(folder));
  EXPECT_EQ(hand_over_to_running_instance(folder, true), 0);
}

}  // namespace
}  // namespace vantore::shell
