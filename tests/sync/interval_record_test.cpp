#include "sync/interval_record.h"

#include <gtest/gtest.h>

#include "api/record.h"
#include "engine_fixture.h"

namespace vantore::sync {
namespace {

using nlohmann::json;

IntervalRow sample_row() {
  IntervalRow row;
  row.interval_id = "iv-1";
  row.employee_id = "u-ada";
  row.organization_id = "org-1";
  row.project_id = "prj-website";
  row.started_at = 1767261600000;
  row.ended_at = 1767262200000;
  row.total_seconds = 600;
  row.active_seconds = 400;
  row.idle_seconds = 123;  // stored figures that must not be sent
  row.activity_percentage = 99;
  row.keystrokes_count = 42;
  row.mouse_clicks_count = 7;
  row.activity_tracked = true;
  row.policy_version = "2026.1";
  return row;
}

json body_of(const IntervalRow& row, IntervalExtras extras = {}) {
  if (extras.now_ms == 0) extras.now_ms = 1767262205250;
  return json::parse(api::write_record(build_interval_request(row, extras)).dump());
}

TEST(ActivityPercentage, RoundsHalvesAwayFromZero) {
  struct Case {
    std::int64_t active, total, expected;
  } cases[] = {{2, 3, 67},      {1, 3, 33},  {0, 0, 0},   {5, 0, 0},      {1, 8, 13},   {1, 200, 1}, {1, 201, 0},
               {600, 600, 100}, {0, 600, 0}, {3, 600, 1}, {299, 600, 50}, {-1, 8, -13}, {5, -3, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(activity_percentage(c.active, c.total), c.expected) << c.active << "/" << c.total;
}

TEST(IntervalRecord, MembersInWireOrderWithRecomputedFigures) {
  IntervalRow row = sample_row();
  IntervalExtras extras;
  extras.device_id = "dev-1";
  extras.now_ms = 5;
  const auto written = api::write_record(build_interval_request(row, extras));
  EXPECT_EQ(testing::keys_of(written), (std::vector<std::string>{"intervalId",
                                                                 "employeeId",
                                                                 "organizationId",
                                                                 "projectId",
                                                                 "taskId",
                                                                 "startedAt",
                                                                 "endedAt",
                                                                 "totalSeconds",
                                                                 "activeSeconds",
                                                                 "idleSeconds",
                                                                 "activityPercentage",
                                                                 "keystrokesCount",
                                                                 "mouseClicksCount",
                                                                 "screenshots",
                                                                 "clientSentAtUtc",
                                                                 "activityTracked",
                                                                 "keptIdleSeconds",
                                                                 "apps",
                                                                 "policyVersion",
                                                                 "deviceId"}));
  const json body = json::parse(written.dump());
  EXPECT_EQ(body["startedAt"], "2026-01-01T10:00:00.000Z");
  EXPECT_EQ(body["endedAt"], "2026-01-01T10:10:00.000Z");
  EXPECT_EQ(body["clientSentAtUtc"], "1970-01-01T00:00:00.005Z");
  EXPECT_EQ(body["taskId"], nullptr);
  EXPECT_EQ(body["activeSeconds"], 400);
  EXPECT_EQ(body["idleSeconds"], 200);
  EXPECT_EQ(body["activityPercentage"], 67);
  EXPECT_EQ(body["keystrokesCount"], 42);
  EXPECT_EQ(body["mouseClicksCount"], 7);
  EXPECT_EQ(body["screenshots"], json::array());
  EXPECT_EQ(body["apps"], json::array());
  EXPECT_EQ(body["activityTracked"], true);
}

TEST(IntervalRecord, ActivityNotTrackedSendsZeroes) {
  IntervalRow row = sample_row();
  row.activity_tracked = false;
  const json body = body_of(row);
  EXPECT_EQ(body["activeSeconds"], 0);
  EXPECT_EQ(body["idleSeconds"], 600);
  EXPECT_EQ(body["activityPercentage"], 0);
  EXPECT_EQ(body["keystrokesCount"], 0);
  EXPECT_EQ(body["mouseClicksCount"], 0);
  EXPECT_EQ(body["activityTracked"], false);
}

TEST(IntervalRecord, ThreeSecondsWithTwoActiveAndAnEmptySegment) {
  IntervalRow row = sample_row();
  row.total_seconds = 3;
  row.active_seconds = 2;
  EXPECT_EQ(body_of(row)["activityPercentage"], 67);
  row.total_seconds = 0;
  row.active_seconds = 0;
  EXPECT_EQ(body_of(row)["activityPercentage"], 0);
}

TEST(IntervalRecord, KeptIdleIsClampedToTheSegment) {
  struct Case {
    std::int64_t stored, expected;
  } cases[] = {{700, 600}, {-5, 0}, {600, 600}, {120, 120}};
  for (const auto& c : cases) {
    IntervalRow row = sample_row();
    row.kept_idle_seconds = c.stored;
    EXPECT_EQ(body_of(row)["keptIdleSeconds"], c.expected) << c.stored;
  }
}

TEST(IntervalRecord, OptionalMembers) {
  IntervalRow row = sample_row();
  row.policy_version.reset();
  row.task_id = "task-1";
  json body = body_of(row);
  EXPECT_FALSE(body.contains("policyVersion"));
  EXPECT_FALSE(body.contains("deviceId")) << "left out only when there is no device id";
  EXPECT_FALSE(body.contains("sites"));
  EXPECT_FALSE(body.contains("captureSkips"));
  EXPECT_EQ(body["taskId"], "task-1");
}

TEST(IntervalRecord, CaptureSkipsAsStoredOrLeftOut) {
  struct Case {
    std::optional<std::string> stored;
    json expected;  // null: member left out
  } cases[] = {
      {std::nullopt, nullptr},
      {"not json", nullptr},
      {R"([{"reason":"PRIVATE_APP"}])", nullptr},
      {"[]", json::array()},
      {R"([{"reason":"PRIVATE_APP","count":2},{"reason":"BREAK","count":1}])",
       json::parse(R"([{"reason":"PRIVATE_APP","count":2},{"reason":"BREAK","count":1}])")},
  };
  for (const auto& c : cases) {
    IntervalRow row = sample_row();
    row.capture_skips_json = c.stored;
    const json body = body_of(row);
    if (c.expected.is_null()) EXPECT_FALSE(body.contains("captureSkips")) << c.stored.value_or("NULL");
    else EXPECT_EQ(body["captureSkips"], c.expected) << *c.stored;
  }
}

TEST(IntervalRecord, AppsNormalisedAgainAndSitesWithoutOther) {
  IntervalRow row = sample_row();
  row.total_seconds = 100;
  row.active_seconds = 50;
  row.apps_json = R"([{"appName":"Code","seconds":80,"sessions":1},{"appName":"Code","seconds":70,"sessions":2}])";
  IntervalExtras extras;
  extras.sites = {{"Other", 30, 1, std::nullopt}};
  json body = body_of(row, extras);
  EXPECT_EQ(body["apps"], json::parse(R"([{"appName":"Code","seconds":100,"sessions":3}])"));
  EXPECT_FALSE(body.contains("sites")) << "a list of only \"Other\" is left out";

  extras.sites = {{"Other", 30, 1, std::nullopt}, {"github.com", 20, 2, "Pull requests"}};
  body = body_of(row, extras);
  EXPECT_EQ(body["sites"],
            json::parse(R"([{"appName":"github.com","seconds":20,"sessions":2,"windowTitle":"Pull requests"}])"));

  row.apps_json = "{broken";
  EXPECT_EQ(body_of(row)["apps"], json::array());
}

TEST(IntervalRecord, ScreenshotsOnlyUploadedWithKeyInOrderAndValidHashes) {
  IntervalRow row = sample_row();
  IntervalExtras extras;
  auto shot = [](std::string id, std::int64_t at, std::int64_t monitor, bool uploaded, std::optional<std::string> key) {
    ScreenshotRow s;
    s.screenshot_id = std::move(id);
    s.interval_id = "iv-1";
    s.captured_at = at;
    s.monitor_index = monitor;
    s.width = 1920;
    s.height = 1080;
    s.file_size_bytes = 1234;
    s.uploaded = uploaded;
    s.s3_object_key = std::move(key);
    return s;
  };
  extras.screenshots = {shot("b1", 2000, 1, true, "k-b1"), shot("b0", 2000, 0, true, "k-b0"),
                        shot("a", 1000, 0, true, "k-a"), shot("waiting", 500, 0, false, std::nullopt),
                        shot("nokey", 600, 0, true, std::nullopt)};
  extras.phashes = {{"a", "0123456789abcdef"}, {"b0", "0123456789ABCDEg"}, {"b1", "0123456789abcde"}};
  const json shots = body_of(row, extras)["screenshots"];
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[0]["screenshotId"], "a");
  EXPECT_EQ(shots[1]["screenshotId"], "b0");
  EXPECT_EQ(shots[2]["screenshotId"], "b1");
  EXPECT_EQ(shots[0]["phash"], "0123456789abcdef");
  EXPECT_FALSE(shots[1].contains("phash")) << "a 'g' is not a hexadecimal digit";
  EXPECT_FALSE(shots[2].contains("phash")) << "15 characters";
  EXPECT_EQ(shots[0]["capturedAt"], "1970-01-01T00:00:01.000Z");
  EXPECT_EQ(shots[0]["s3ObjectKey"], "k-a");
  EXPECT_EQ(shots[0]["fileSizeBytes"], 1234);
  EXPECT_EQ(shots[0]["activeWindowTitle"], nullptr);
  EXPECT_EQ(shots[0]["blurred"], false);
}

TEST(IntervalRecord, PhashValidity) {
  EXPECT_TRUE(is_valid_phash("0123456789abcdef"));
  EXPECT_TRUE(is_valid_phash("ABCDEF0123456789"));
  EXPECT_FALSE(is_valid_phash("0123456789abcde"));
  EXPECT_FALSE(is_valid_phash("0123456789abcdef0"));
  EXPECT_FALSE(is_valid_phash("0123456789abcdeg"));
  EXPECT_FALSE(is_valid_phash(""));
}

}  // namespace
}  // namespace vantore::sync
