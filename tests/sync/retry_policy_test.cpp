#include "sync/retry_policy.h"

#include <gtest/gtest.h>

#include "db/network_backoff.h"
#include "db/queue_figures.h"
#include "engine_fixture.h"

namespace vantore::sync {
namespace {

using api::ApiError;
using nlohmann::json;

TEST(FailureText, EachKind) {
  EXPECT_EQ(failure_text(ApiError::offline("connection refused")), "network: connection refused");
  EXPECT_EQ(failure_text(ApiError::unauthorized()), "session expired");
  EXPECT_EQ(failure_text(ApiError::api(422, "TOO_LONG", "Segment too long")), "422: TOO_LONG \u2014 Segment too long");
  EXPECT_EQ(failure_text(ApiError::bad_response("local queue: disk I/O error")),
            "unexpected response: local queue: disk I/O error");
}

TEST(Classify, StatusesCodesAndSuspension) {
  struct Case {
    ApiError error;
    FailureClass expected;
  } cases[] = {
      {ApiError::bad_response("garbage"), FailureClass::Retry},
      {ApiError::api(500, "INTERNAL", "boom"), FailureClass::Retry},
      {ApiError::api(503, "UNAVAILABLE", "later"), FailureClass::Retry},
      {ApiError::api(408, "TIMEOUT", "slow"), FailureClass::Retry},
      {ApiError::api(409, "CONFLICT", "again"), FailureClass::Retry},
      {ApiError::api(429, "RATE_LIMITED", "slow down"), FailureClass::Retry},
      {ApiError::api(401, "WHO", "no"), FailureClass::Retry},
      {ApiError::api(302, "MOVED", "elsewhere"), FailureClass::Retry},
      {ApiError::api(400, "VALIDATION_ERROR", "bad"), FailureClass::Permanent},
      {ApiError::api(402, "PAYMENT", "pay"), FailureClass::Permanent},
      {ApiError::api(404, "NOT_FOUND", "gone"), FailureClass::Permanent},
      {ApiError::api(410, "GONE", "gone"), FailureClass::Permanent},
      {ApiError::api(422, "TOO_LONG", "Segment too long"), FailureClass::Permanent},
      {ApiError::api(428, "PRECONDITION", "x"), FailureClass::Permanent},
      {ApiError::api(430, "X", "x"), FailureClass::Permanent},
      {ApiError::api(499, "X", "x"), FailureClass::Permanent},
      {ApiError::api(403, "FORBIDDEN", "Forbidden"), FailureClass::Permanent},
      {ApiError::api(403, "DEVICE_SUSPENDED", "Device Suspended by admin"), FailureClass::Suspended},
      {ApiError::api(403, "X", "ACCOUNT SUSPENDED"), FailureClass::Suspended},
      {ApiError::api(422, "X", "suspended"), FailureClass::Permanent},
      {ApiError::api(400, "INTERVAL_IN_FUTURE", "clock"), FailureClass::Retry},
      {ApiError::api(409, "SCREENSHOT_NOT_UPLOADED", "missing"), FailureClass::Retry},
      {ApiError::api(403, "S3_PUT_FAILED", "<Error>AccessDenied</Error>"), FailureClass::Retry},
      {ApiError::api(422, "interval_in_future", "lower-case code is another code"), FailureClass::Permanent},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.error), c.expected) << failure_text(c.error);
}

TEST(Backoff, TableAndCap) {
  const std::int64_t expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
  for (std::int64_t n = 0; n < 10; ++n) EXPECT_EQ(backoff_delay(n, false), expected[n]) << n;
  EXPECT_EQ(backoff_delay(1000, false), 3600);
  EXPECT_EQ(backoff_delay(0, true), 21600);
  EXPECT_EQ(backoff_delay(9, true), 21600);
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override { fx.sign_in_offline("u-ada"); }
  db::LocalQueue& queue() { return fx.engine().queue(); }
  void insert(const std::string& id, const std::string& employee = "u-ada") {
    auto done = queue().with_connection([&](db::Connection& db) {
      return db.execute(
          "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, ended_at, "
          "total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, created_at) VALUES (?1, ?2, "
          "'org-1', 'prj', 0, 600000, 600, 0, 600, 0, 0, 0)",
          {id, employee});
    });
    ASSERT_TRUE(done) << done.error().message;
  }
  json row(const std::string& id) {
    return fx
        .rows(
            "SELECT sync_attempts, next_attempt_at, last_error, failed, failed_at FROM local_intervals WHERE "
            "interval_id = '" +
            id + "'")
        .at(0);
  }
  testing::EngineFixture fx;
};

TEST_F(QueueTest, RetriesBackOffAndCountAsFailingFromTheThird) {
  insert("a");
  const std::int64_t now = 1'000'000;
  const std::int64_t delays[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
  for (int i = 0; i < 10; ++i) {
    schedule_retry(queue(), "a", "503: UNAVAILABLE \u2014 later", false, now);
    EXPECT_EQ(row("a")["next_attempt_at"], now + delays[i]) << "failure " << i + 1;
    EXPECT_EQ(row("a")["sync_attempts"], i + 1);
    const auto figures = db::read_queue_figures(queue(), "u-ada").value();
    EXPECT_EQ(figures.counts.failing_intervals, i + 1 >= 3 ? 1 : 0) << "failure " << i + 1;
    EXPECT_EQ(figures.counts.queued_intervals, 1);
  }
  EXPECT_EQ(row("a")["failed"], 0) << "never given up for the number of attempts";
  schedule_retry(queue(), "missing", "x", false, now);  // no row: nothing happens
}

TEST_F(QueueTest, SuspendedWaitsSixHours) {
  insert("a");
  schedule_retry(queue(), "a", "403: X \u2014 Device Suspended by admin", true, 1000);
  EXPECT_EQ(row("a")["next_attempt_at"], 1000 + 21600);
}

TEST_F(QueueTest, GiveUpAndTheLastFailure) {
  insert("a");
  insert("b");
  insert("c");
  schedule_retry(queue(), "c", "503: X \u2014 y", false, 10);
  auto figures = db::read_queue_figures(queue(), "u-ada").value();
  EXPECT_FALSE(figures.last_failure) << "no given-up segment, whatever last_error says";
  give_up(queue(), "a", "Segment too long", 100);
  give_up(queue(), "b", "Project archived", 200);
  figures = db::read_queue_figures(queue(), "u-ada").value();
  EXPECT_EQ(figures.counts.failed_intervals, 2);
  EXPECT_EQ(figures.counts.queued_intervals, 1);
  EXPECT_EQ(figures.last_failure, "Project archived");
  EXPECT_EQ(row("a"), json::parse(R"({"sync_attempts": 1, "next_attempt_at": 0, "last_error": "Segment too long",
                                      "failed": 1, "failed_at": 100})"));
  EXPECT_EQ(db::read_queue_figures(queue(), "someone-else").value().counts.failed_intervals, 0);
}

TEST_F(QueueTest, NetworkResetTouchesOnlyNetworkBackoffs) {
  insert("net");
  insert("busy");
  schedule_retry(queue(), "net", "network: connection refused", false, 1000);
  schedule_retry(queue(), "busy", "503: X \u2014 y", false, 1000);
  ASSERT_TRUE(db::reset_network_backoff(queue()));
  EXPECT_EQ(row("net")["next_attempt_at"], 0);
  EXPECT_EQ(row("busy")["next_attempt_at"], 1030);
}

}  // namespace
}  // namespace vantore::sync
