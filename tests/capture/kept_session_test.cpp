#include "capture/kept_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantore {
namespace {

// A session that knows which one it is.
struct NumberedSession {
  static inline int made = 0;
  int number = ++made;
  bool broken = false;
  bool lost() const { return broken; }
};

using Kept = KeptSession<NumberedSession>;

// Runs a grab that succeeds, gives its session back at once and answers the session's number.
int grab_number(Kept& kept) {
  int used = 0;
  EXPECT_TRUE(kept.lend_with([&](NumberedSession& session) -> std::expected<void, std::string> {
    used = session.number;
    return {};
  }));
  return used;
}

TEST(KeptSession, AGrabsHeldSessionIsNobodyElsesUntilItIsGivenBack) {
  Kept kept;
  int lent_number = 0;
  auto held = kept.lend_with([&](NumberedSession& session) -> std::expected<void, std::string> {
    lent_number = session.number;
    return {};
  });
  ASSERT_TRUE(held);
  const int meanwhile = grab_number(kept);
  EXPECT_NE(meanwhile, lent_number) << "while held, a grab works on a session of its own";
  EXPECT_NE(grab_number(kept), meanwhile) << "and does not keep it";
  held->reset();
  EXPECT_EQ(grab_number(kept), lent_number) << "given back, the kept session is used again";
  EXPECT_EQ(grab_number(kept), lent_number);
}

TEST(KeptSession, ReleaseWaitsUntilTheHeldSessionIsGivenBack) {
  Kept kept;
  const int first = grab_number(kept);
  auto held = kept.lend_with([](NumberedSession&) -> std::expected<void, std::string> { return {}; });
  ASSERT_TRUE(held);
  std::atomic<bool> released = false;
  std::thread releaser([&] {
    kept.release();
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released) << "released under a grab that still reads its buffers";
  held->reset();  // given back on another thread than the one that waits
  releaser.join();
  EXPECT_TRUE(released);
  EXPECT_NE(grab_number(kept), first) << "after a release the next grab makes a new session";
}

TEST(KeptSession, AFailedGrabKeepsNothingAndALostOneIsTriedOnceMoreOnANewSession) {
  Kept kept;
  const int first = grab_number(kept);
  int tries = 0;
  auto failed = kept.lend_with([&](NumberedSession&) -> std::expected<void, std::string> {
    ++tries;
    return std::unexpected(std::string("BadMatch"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "BadMatch");
  EXPECT_EQ(tries, 1) << "a session that is not lost is not tried again";
  const int after_failure = grab_number(kept);
  EXPECT_NE(after_failure, first);

  std::vector<int> used;
  auto retried = kept.lend_with([&](NumberedSession& session) -> std::expected<void, std::string> {
    used.push_back(session.number);
    if (used.size() == 1) {
      session.broken = true;
      return std::unexpected(std::string("connection lost"));
    }
    return {};
  });
  ASSERT_TRUE(retried);
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0], after_failure);
  EXPECT_NE(used[1], after_failure);
  retried->reset();
  EXPECT_EQ(grab_number(kept), used[1]) << "the new session is the kept one";
}

}  // namespace
}  // namespace vantore
