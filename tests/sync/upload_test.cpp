// The upload worker against the dev server over real HTTP: selection, the slot record, the
// accepted path, screenshots through presigned storage, failures and their back-off.

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/heartbeat.h"
#include "support/log.h"
#include "support/rfc3339.h"
#include "sync/retry_policy.h"
#include "sync_fixture.h"

namespace vantore {
namespace {

using devserver::ScriptedAnswer;
using nlohmann::json;

class UploadTest : public testing::SyncTest {
 protected:
  void SetUp() override { sign_in(); }
  json interval(const std::string& id) {
    return row(
        "SELECT synced, sync_attempts, next_attempt_at, last_error, failed FROM local_intervals WHERE "
        "interval_id = '" +
        id + "'");
  }
  std::size_t sent_slots() { return server().requests("POST", "/api/v1/telemetry/intervals").size(); }
  void refuse_slots(int status, const std::string& code, const std::string& message, int times = 1) {
    server().script(
        "POST", "/api/v1/telemetry/intervals",
        ScriptedAnswer{.status = status, .body = json{{"error", {{"code", code}, {"message", message}}}}.dump()},
        times);
  }
};

TEST_F(UploadTest, ReadinessFiveSecondsAfterTheEnd) {
  const auto four = insert_segment({.ended_ago_seconds = 4});
  const auto six = insert_segment({.ended_ago_seconds = 6});
  const auto five = insert_segment({.ended_ago_seconds = 5});
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(interval(four)["synced"], 0);
  EXPECT_EQ(interval(six)["synced"], 1);
  EXPECT_EQ(interval(five)["synced"], 1);
}

TEST_F(UploadTest, SegmentsThatAreNotReadyStay) {
  const std::string waiting[] = {
      insert_segment({.held = true}),
      insert_segment({.hold_until = now() + 1}),
      insert_segment({.next_attempt_at = now() + 1}),
      insert_segment({.is_open = true}),
      insert_segment({.employee_id = "someone-else"}),
  };
  const auto ready = insert_segment({.hold_until = now()});
  EXPECT_EQ(run(), 1);
  for (const auto& id : waiting) EXPECT_EQ(interval(id)["synced"], 0) << id;
  EXPECT_EQ(interval(ready)["synced"], 1);
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0]["intervalId"], ready);
}

TEST_F(UploadTest, SixtyReadySegmentsInThreePassesLoggedOnce) {
  for (int i = 0; i < 60; ++i)
    insert_segment({.total_seconds = 60, .ended_ago_seconds = 6 + 60 * (60 - i), .active_seconds = 30});
  log::Capture capture;
  EXPECT_EQ(run(), 60);
  EXPECT_EQ(received().size(), 60u);
  std::vector<std::string> synced_lines;
  for (const auto& line : capture.messages(log::kSync))
    if (line.starts_with("synced ")) synced_lines.push_back(line);
  EXPECT_EQ(synced_lines, std::vector<std::string>{"synced 60 interval(s)"});
  // Oldest first: the received order follows the start times.
  for (std::size_t i = 1; i < received().size(); ++i)
    EXPECT_LT(received()[i - 1]["startedAt"].get<std::string>(), received()[i]["startedAt"].get<std::string>());
  const json sync = sync_block();
  EXPECT_EQ(sync["queuedIntervals"], 0);
  EXPECT_EQ(sync["online"], true);
  EXPECT_EQ(sync["syncing"], false);
  EXPECT_TRUE(sync["lastSyncAt"].is_string());
  // Three passes: 25, 25 and 10; the notes of every pass are read three times as well.
  EXPECT_EQ(sent_slots(), 60u);
}

TEST_F(UploadTest, TheFortyFiveDayWindow) {
  const std::int64_t day_ms = 86'400'000;
  // Whole slots: the clock stands a minute after a slot boundary.
  const std::int64_t slot_start_ms = (now() - 60) * 1000;
  const auto old = insert_segment({.started_at_ms = slot_start_ms - 46 * day_ms});
  const auto recent = insert_segment({.started_at_ms = slot_start_ms - 44 * day_ms});
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(interval(old)["last_error"], "Older than the 45-day upload window; the server no longer accepts it.");
  EXPECT_EQ(interval(old)["failed"], 1);
  EXPECT_EQ(interval(recent)["synced"], 1);
  ASSERT_EQ(received().size(), 1u) << "the old segment is never sent";
  EXPECT_EQ(received()[0]["intervalId"], recent);
  EXPECT_EQ(sync_block()["lastFailure"], "Older than the 45-day upload window; the server no longer accepts it.");
}

TEST_F(UploadTest, TheRecordAsTheServerReceivesIt) {
  const auto id = insert_segment({.task_id = std::nullopt,
                                  .total_seconds = 600,
                                  .active_seconds = 400,
                                  .activity_tracked = false,
                                  .kept_idle_seconds = 700,
                                  .policy_version = std::nullopt,
                                  .capture_skips_json = R"([{"reason":"STORAGE_GUARD","count":1}])"});
  ASSERT_EQ(run(), 1);
  const auto requests = server().requests("POST", "/api/v1/telemetry/intervals");
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["intervalId"], id);
  EXPECT_EQ(body["activeSeconds"], 0);
  EXPECT_EQ(body["idleSeconds"], 600);
  EXPECT_EQ(body["activityPercentage"], 0);
  EXPECT_EQ(body["keystrokesCount"], 0);
  EXPECT_EQ(body["mouseClicksCount"], 0);
  EXPECT_EQ(body["activityTracked"], false);
  EXPECT_EQ(body["keptIdleSeconds"], 600);
  EXPECT_EQ(body["taskId"], nullptr);
  EXPECT_FALSE(body.contains("policyVersion"));
  EXPECT_EQ(body["deviceId"], engine().device_id());
  EXPECT_EQ(body["captureSkips"], json::parse(R"([{"reason":"STORAGE_GUARD","count":1}])"));
  EXPECT_EQ(requests[0].headers.find("Authorization")->second.rfind("Bearer ", 0), 0u);
}

TEST_F(UploadTest, AcceptedSegmentLosesItsFilesAndUnsentImageRows) {
  const auto id = insert_segment();
  const auto t = (now() - 200) * 1000;
  const auto a = add_screenshot(id, "shot-a", t, 0, "image-a", "0123456789abcdef");
  const auto b = add_screenshot(id, "shot-b", t, 1, "image-bb");
  ASSERT_EQ(run(), 1);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_FALSE(std::filesystem::exists(engine().screenshots_dir() / id)) << "the empty folder goes too";
  EXPECT_EQ(
      json(fx().rows("SELECT screenshot_id, uploaded, file_deleted FROM local_screenshots ORDER BY monitor_index")),
      json::parse(R"([{"screenshot_id": "shot-a", "uploaded": 1, "file_deleted": 1},
                            {"screenshot_id": "shot-b", "uploaded": 1, "file_deleted": 1}])"));
  const json shots = received().at(0)["screenshots"];
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0]["screenshotId"], "shot-a");
  EXPECT_EQ(shots[0]["phash"], "0123456789abcdef");
  EXPECT_EQ(server().stored_object(shots[0]["s3ObjectKey"]), testing::webp_sample("image-a"));
  EXPECT_EQ(server().stored_object(shots[1]["s3ObjectKey"]), testing::webp_sample("image-bb"));
  const auto row_ = row("SELECT synced, synced_at, last_error FROM local_intervals WHERE interval_id = '" + id + "'");
  EXPECT_EQ(row_, (json{{"synced", 1}, {"synced_at", now()}, {"last_error", nullptr}}));
}

TEST_F(UploadTest, AcceptedSegmentIsMarkedWhollyOrNotAtAll) {
  const auto id = insert_segment();
  const auto file = add_screenshot(id, "shot-a", (now() - 200) * 1000);
  // The last of the three writes fails (as a full disk or a crash would stop it).
  engine().queue().with_connection([](db::Connection& db) {
    return db.execute(
        "CREATE TRIGGER refuse_file_marks BEFORE UPDATE OF file_deleted ON local_screenshots "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  });
  run();
  EXPECT_EQ(interval(id)["synced"], 0);
  EXPECT_EQ(json(fx().rows("SELECT screenshot_id, file_deleted FROM local_screenshots")),
            json::parse(R"([{"screenshot_id": "shot-a", "file_deleted": 0}])"));
  EXPECT_TRUE(std::filesystem::exists(file)) << "nothing is deleted before the rows say so";

  // Once the queue accepts writes again, the retry finishes it, answered "duplicate".
  engine().queue().with_connection([](db::Connection& db) { return db.execute("DROP TRIGGER refuse_file_marks"); });
  host().advance_ms(30'000);
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(interval(id)["synced"], 1);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(UploadTest, DuplicateIsMarkedUploadedLikeAFirstUpload) {
  const auto id = insert_segment();
  const auto file = add_screenshot(id, "shot-a", (now() - 100) * 1000);
  ASSERT_EQ(run(), 1);
  // The server already has it; the local row is made to look unsent again, as after a crash
  // between the answer and the write.
  engine().queue().with_connection([&](db::Connection& db) {
    return db.execute("UPDATE local_intervals SET synced = 0 WHERE interval_id = ?1", {id});
  });
  engine().queue().with_connection([&](db::Connection& db) {
    return db.execute("UPDATE local_screenshots SET file_deleted = 0 WHERE interval_id = ?1", {id});
  });
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << testing::webp_sample("again");
  log::Capture capture;
  ASSERT_EQ(run(), 1);
  EXPECT_TRUE(capture.contains(spdlog::level::info, log::kSync,
                               "interval " + id + " was already on the server (idempotent retry)"));
  EXPECT_EQ(interval(id)["synced"], 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(UploadTest, ClockDriftFromTheAnswer) {
  insert_segment();
  ASSERT_EQ(run(), 1);
  const json sync = sync_block();
  EXPECT_TRUE(sync["clockDriftSeconds"].is_number_integer());
  // The simulated clock stands two hours behind the server's.
  EXPECT_GT(sync["clockDriftSeconds"].get<std::int64_t>(), 7000);
  EXPECT_EQ(sync["clockDriftFlagged"], true);
}

TEST_F(UploadTest, FailureClassesAgainstTheServer) {
  struct Case {
    int status;
    const char* code;
    const char* message;
    bool given_up;
    std::int64_t delay;
  } cases[] = {
      {503, "UNAVAILABLE", "Try later", false, 30},
      {409, "CONFLICT", "Busy", false, 30},
      {429, "RATE_LIMITED", "Slow down", false, 30},
      {400, "VALIDATION_ERROR", "Bad slot", true, 0},
      {422, "SEGMENT_TOO_LONG", "Segment too long", true, 0},
      {403, "DEVICE_SUSPENDED", "Device Suspended by admin", false, 21600},
      {403, "FORBIDDEN", "Forbidden", true, 0},
      {400, "INTERVAL_IN_FUTURE", "Check the clock", false, 30},
  };
  for (const auto& c : cases) {
    const auto id = insert_segment();
    refuse_slots(c.status, c.code, c.message);
    log::Capture capture;
    EXPECT_EQ(run(), 0) << c.message;
    const json r = interval(id);
    EXPECT_EQ(r["synced"], 0) << c.message;
    EXPECT_EQ(r["failed"], c.given_up ? 1 : 0) << c.message;
    const std::string text = std::to_string(c.status) + ": " + c.code + " \u2014 " + c.message;
    if (c.given_up) {
      EXPECT_EQ(r["last_error"], c.message) << "the server's own message is kept";
      EXPECT_TRUE(
          capture.contains(spdlog::level::warn, log::kSync, "interval " + id + " rejected permanently: " + text));
      EXPECT_EQ(sync_block()["lastFailure"], c.message);
    } else {
      EXPECT_EQ(r["last_error"], text);
      EXPECT_EQ(r["next_attempt_at"], now() + c.delay) << c.message;
      const bool warned =
          capture.contains(spdlog::level::warn, log::kSync, "interval " + id + " not uploaded yet: " + text);
      EXPECT_EQ(warned, c.delay != 21600) << "a suspended device is not warned about";
    }
    // Out of the way for the next case.
    call("resolve_failed", {{"retry", false}});
    engine().queue().with_connection([&](db::Connection& db) {
      return db.execute("UPDATE local_intervals SET synced = 1 WHERE interval_id = ?1", {id});
    });
  }
}

TEST_F(UploadTest, FourServerErrorsBackOffAndThenCountAsFailing) {
  const auto id = insert_segment();
  refuse_slots(503, "UNAVAILABLE", "Try later", 4);
  const std::int64_t delays[] = {30, 60, 120, 240};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(interval(id)["next_attempt_at"], now() + delays[i]) << "failure " << i + 1;
    EXPECT_EQ(sync_block()["failingIntervals"], i >= 2 ? 1 : 0) << "failure " << i + 1;
    EXPECT_EQ(run(), 0) << "not before its back-off";
    host().advance_ms(delays[i] * 1000);
  }
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(interval(id)["synced"], 1);
  EXPECT_EQ(interval(id)["last_error"], nullptr);
  EXPECT_EQ(sync_block()["failingIntervals"], 0);
}

TEST_F(UploadTest, OnePoisonedSegmentDoesNotBlockTheOthers) {
  const auto first = insert_segment({.ended_ago_seconds = 300});
  const auto second = insert_segment({.ended_ago_seconds = 100});
  refuse_slots(422, "VALIDATION_ERROR", "Nope");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(interval(first)["failed"], 1);
  EXPECT_EQ(interval(second)["synced"], 1);
}

TEST_F(UploadTest, NetworkFailureStopsThePassAndTheHeartbeatBringsItBack) {
  const auto busy = insert_segment({.ended_ago_seconds = 400});
  const auto dropped = insert_segment({.ended_ago_seconds = 300});
  const auto later = insert_segment({.ended_ago_seconds = 100});
  refuse_slots(503, "UNAVAILABLE", "Try later");
  server().script("POST", "/api/v1/telemetry/intervals", ScriptedAnswer{.drop_connection = true});
  EXPECT_EQ(run(), 0);
  server().clear_scripts();
  EXPECT_EQ(interval(busy)["next_attempt_at"], now() + 30);
  EXPECT_EQ(interval(dropped)["last_error"].get<std::string>().rfind("network: ", 0), 0u)
      << interval(dropped)["last_error"];
  EXPECT_EQ(interval(dropped)["next_attempt_at"], now() + 30);
  EXPECT_EQ(interval(later)["sync_attempts"], 0) << "the pass stopped before the next segment";
  EXPECT_EQ(sent_slots(), 2u);
  const json sync = sync_block();
  EXPECT_EQ(sync["online"], false);
  EXPECT_EQ(sync["lastSyncAt"], nullptr);
  ASSERT_TRUE(sync["lastError"].is_string());
  EXPECT_EQ(interval(dropped)["last_error"], "network: " + sync["lastError"].get<std::string>());

  (void)engine().upload_wakeup().try_take();
  heartbeat_pass(engine());  // the server answers again after the agent was offline
  EXPECT_EQ(interval(dropped)["next_attempt_at"], 0);
  EXPECT_EQ(interval(busy)["next_attempt_at"], now() + 30) << "a server failure keeps its back-off";
  EXPECT_TRUE(engine().upload_wakeup().try_take());
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(interval(dropped)["synced"], 1);
  EXPECT_EQ(interval(later)["synced"], 1);
  EXPECT_EQ(interval(busy)["synced"], 0);
  EXPECT_EQ(sync_block()["online"], true);
  EXPECT_EQ(sync_block()["lastError"], nullptr);
}

TEST_F(UploadTest, ARunWithNothingDueLeavesTheOfflineStateAsItWas) {
  const auto id = insert_segment();
  server().script("POST", "/api/v1/telemetry/intervals", ScriptedAnswer{.drop_connection = true});
  run();
  ASSERT_EQ(sync_block()["online"], false);
  const json offline = sync_block()["lastError"];
  ASSERT_TRUE(offline.is_string());
  // The segment waits out its back-off: the next run has nothing to send and reaches no server,
  // so it cannot tell that the agent is online, nor claim a sync.
  ASSERT_EQ(interval(id)["next_attempt_at"], now() + 30);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(server().requests("POST", "/api/v1/telemetry/intervals").size(), 1u);
  EXPECT_EQ(sync_block()["online"], false);
  EXPECT_EQ(sync_block()["lastError"], offline);
  EXPECT_EQ(sync_block()["lastSyncAt"], nullptr);
  EXPECT_EQ(sync_block()["syncing"], false);
  EXPECT_EQ(sync_block()["queuedIntervals"], 1);
}

TEST_F(UploadTest, SyncNowClearsNetworkBackoffAndRunsAtOnce) {
  const auto id = insert_segment();
  server().script("POST", "/api/v1/telemetry/intervals", ScriptedAnswer{.drop_connection = true});
  run();
  ASSERT_EQ(interval(id)["synced"], 0);
  ASSERT_EQ(interval(id)["next_attempt_at"], now() + 30);
  const auto reply = call("sync_now");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(interval(id)["synced"], 1);
  EXPECT_EQ(reply.value["sync"]["online"], true);
  EXPECT_EQ(reply.value["sync"]["lastError"], nullptr);
  EXPECT_EQ(reply.value["sync"]["queuedIntervals"], 0);
  EXPECT_TRUE(engine().heartbeat_wakeup().try_take());
  EXPECT_TRUE(engine().upload_wakeup().try_take());
}

TEST_F(UploadTest, SyncNowAnswersTheSnapshotWhenTheServerIsGone) {
  insert_segment();
  server_.reset();
  const auto reply = call("sync_now");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["sync"]["online"], false);
  EXPECT_EQ(reply.value["sync"]["queuedIntervals"], 1);
  EXPECT_TRUE(reply.value["sync"]["lastError"].is_string());
}

TEST_F(UploadTest, AnExpiredSessionStopsThePassAndIsReportedOnce) {
  const auto id = insert_segment();
  server().script("POST", "/api/v1/telemetry/intervals",
                  ScriptedAnswer{.status = 401, .body = R"({"error":{"code":"INVALID_TOKEN","message":"No"}})"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(interval(id)["sync_attempts"], 0) << "nothing recorded for the segment";
  EXPECT_EQ(sync_block()["authExpired"], true);
  EXPECT_EQ(sync_block()["syncing"], false);
  std::size_t expired_events = 0;
  for (const auto& e : host().events()) expired_events += e.name == "vantore://auth-expired";
  EXPECT_EQ(expired_events, 1u);
  const auto before = server().requests().size();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(server().requests().size(), before) << "no client while the session is expired";
}

TEST_F(UploadTest, AStaleUnauthorizedLeavesANewSignInAlone) {
  insert_segment();
  // The answer to the old session's request arrives after a sign-out and a new sign-in.
  server().script("POST", "/api/v1/telemetry/intervals",
                  ScriptedAnswer{.status = 401,
                                 .body = R"({"error":{"code":"SESSION_REVOKED","message":"Signed out"}})",
                                 .delay = std::chrono::milliseconds(800)});
  std::thread upload([this] { run(); });
  while (server().requests("POST", "/api/v1/telemetry/intervals").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(call("logout").ok);
  sign_in();
  upload.join();
  EXPECT_EQ(sync_block()["authExpired"], false);
  for (const auto& e : host().events()) EXPECT_NE(e.name, "vantore://auth-expired");
  // The new session still uploads.
  host().advance_ms(31'000);
  EXPECT_EQ(run(), 1);
}

// ---- answers the server did not write, and a queue that refuses writes

TEST_F(UploadTest, AnswersFromInFrontOfTheServerAreTransportFailures) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    ScriptedAnswer answer;
    bool transport;  // else the server's own refusal, given up
  } cases[] = {
      {"proxy 404 page on the slot", "POST", "/api/v1/telemetry/intervals", devserver::proxy_error_page(404), true},
      {"load balancer 403 page on the presign", "POST", "/api/v1/telemetry/presigned-url",
       devserver::proxy_error_page(403), true},
      {"400 without a body", "POST", "/api/v1/telemetry/intervals",
       ScriptedAnswer{.status = 400, .body = "", .content_type = "text/plain"}, true},
      {"gateway 502 page", "POST", "/api/v1/telemetry/intervals", devserver::proxy_error_page(502), true},
      {"the server's own 404", "POST", "/api/v1/telemetry/intervals",
       ScriptedAnswer{.status = 404, .body = R"({"error":{"code":"PROJECT_NOT_FOUND","message":"Gone"}})"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = insert_segment();
    const auto second = insert_segment({.ended_ago_seconds = 30});
    add_screenshot(first, new_uuid_v4(), (now() - 100) * 1000);
    server().script(c.method, c.path, c.answer);
    server().clear_requests();
    run();
    const json row_ = interval(first);
    if (c.transport) {
      EXPECT_EQ(row_["failed"], 0) << "never given up";
      EXPECT_EQ(row_["last_error"].get<std::string>().rfind("network: HTTP " + std::to_string(c.answer.status), 0), 0u)
          << row_["last_error"];
      EXPECT_EQ(row_["next_attempt_at"], now() + 30);
      EXPECT_EQ(interval(second)["synced"], 0) << "the pass stops";
      EXPECT_EQ(sync_block()["online"], false);
      EXPECT_EQ(sync_block()["lastError"].get<std::string>().rfind("HTTP ", 0), 0u);
    } else {
      EXPECT_EQ(row_["failed"], 1);
      EXPECT_EQ(row_["last_error"], "Gone");
      EXPECT_EQ(interval(second)["synced"], 1) << "the pass goes on";
    }
    // Out of the way for the next case.
    engine().queue().with_connection(
        [](db::Connection& db) { return db.execute("UPDATE local_intervals SET synced = 1, failed = 0"); });
    server().clear_scripts();
  }
}

TEST_F(UploadTest, ARefusedQueueWriteStopsThePassAndBacksOff) {
  std::string ids[3];
  for (int i = 0; i < 3; ++i) {
    ids[i] = insert_segment({.ended_ago_seconds = 60 - 10 * i});
    add_screenshot(ids[i], "shot-" + std::to_string(i), (now() - 100) * 1000);
  }
  // Marking an image uploaded fails, as on a full disk.
  auto refuse = [this](const std::string& name, const std::string& what) {
    engine().queue().with_connection([&](db::Connection& db) {
      return db.execute("CREATE TRIGGER " + name + " BEFORE UPDATE " + what +
                        " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    });
  };
  refuse("full_disk_images", "OF uploaded ON local_screenshots");
  log::Capture capture;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(server().requests("PUT", "/storage/").size(), 1u) << "the pass stops at the first refused write";
  EXPECT_EQ(sent_slots(), 0u);
  const std::string expected = "LOCAL_DB_ERROR: database or disk is full";
  EXPECT_EQ(sync_block()["lastError"], expected);
  EXPECT_EQ(interval(ids[0]), (json{{"synced", 0},
                                    {"sync_attempts", 1},
                                    {"next_attempt_at", now() + 30},
                                    {"last_error", expected},
                                    {"failed", 0}}))
      << "a failed attempt";
  EXPECT_EQ(interval(ids[1])["sync_attempts"], 0);
  std::size_t errors = 0;
  for (const auto& line : capture.lines()) errors += line.level >= spdlog::level::warn;
  EXPECT_EQ(errors, 1u) << "one line for the pass";

  // Every write fails now: the attempt cannot even be noted, and still the run waits out its
  // back-off instead of sending the same image again at every wake-up.
  refuse("full_disk_segments", "ON local_intervals");
  host().advance_ms(30'000);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(server().requests("PUT", "/storage/").size(), 2u);
  EXPECT_EQ(interval(ids[0])["sync_attempts"], 1);
  host().advance_ms(30'000);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(server().requests("PUT", "/storage/").size(), 2u) << "the second failure waits 60 seconds";

  // Space again: everything goes up once the back-off has passed.
  engine().queue().with_connection([](db::Connection& db) { return db.execute("DROP TRIGGER full_disk_images"); });
  engine().queue().with_connection([](db::Connection& db) { return db.execute("DROP TRIGGER full_disk_segments"); });
  host().advance_ms(30'000);
  EXPECT_EQ(run(), 3);
  EXPECT_TRUE(sync_block()["lastError"].is_null());
  EXPECT_EQ(received().size(), 3u);
}

TEST_F(UploadTest, ResolveFailedRetryAndDiscard) {
  const auto a = insert_segment();
  const auto b = insert_segment();
  const auto keep = insert_segment({.next_attempt_at = now() + 999});
  const auto file = add_screenshot(a, "shot-a", (now() - 100) * 1000);
  engine().queue().with_connection([&](db::Connection& db) {
    return db.execute("INSERT INTO local_interval_sites (interval_id, sites_json) VALUES (?1, '[]')", {a});
  });
  sync::give_up(engine().queue(), a, "Bad", now());
  sync::give_up(engine().queue(), b, "Worse", now());
  (void)engine().upload_wakeup().try_take();

  auto reply = call("resolve_failed", {{"retry", true}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(
      json(fx().rows("SELECT failed, failed_at, next_attempt_at, sync_attempts, last_error FROM local_intervals "
                     "WHERE interval_id IN ('" +
                     a + "','" + b + "') ORDER BY last_error")),
      json::parse(R"([{"failed": 0, "failed_at": null, "next_attempt_at": 0, "sync_attempts": 0, "last_error": "Bad"},
                            {"failed": 0, "failed_at": null, "next_attempt_at": 0, "sync_attempts": 0, "last_error": "Worse"}])"));
  EXPECT_EQ(reply.value["sync"]["failedIntervals"], 0);
  EXPECT_EQ(reply.value["sync"]["queuedIntervals"], 3);
  EXPECT_TRUE(engine().upload_wakeup().try_take());

  sync::give_up(engine().queue(), a, "Bad", now());
  sync::give_up(engine().queue(), b, "Worse", now());
  reply = call("resolve_failed", {{"retry", false}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["sync"]["failedIntervals"], 0);
  EXPECT_EQ(reply.value["sync"]["lastFailure"], nullptr);
  EXPECT_EQ(count("SELECT count(*) FROM local_intervals"), 1);
  EXPECT_EQ(row("SELECT interval_id FROM local_intervals")["interval_id"], keep);
  EXPECT_EQ(count("SELECT count(*) FROM local_screenshots"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM local_interval_sites"), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(UploadTest, ResolveFailedSignedOutOnlyAnswersTheSnapshot) {
  const auto id = insert_segment();
  sync::give_up(engine().queue(), id, "Bad", now());
  ASSERT_TRUE(call("logout").ok);
  const auto reply = call("resolve_failed", {{"retry", false}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(count("SELECT count(*) FROM local_intervals WHERE failed = 1"), 1);
  EXPECT_EQ(reply.value["sync"]["failedIntervals"], 0);
}

// ---- screenshots

class ScreenshotUploadTest : public UploadTest {};

TEST_F(ScreenshotUploadTest, OnlyImagesNotYetInStorageAreSentAgain) {
  const auto id = insert_segment();
  const auto t = (now() - 300) * 1000;
  add_screenshot(id, "s1", t, 0, "one");
  add_screenshot(id, "s2", t + 1000, 0, "two");
  add_screenshot(id, "s3", t + 2000, 0, "three");
  // All three reach storage, then the record is refused.
  refuse_slots(503, "UNAVAILABLE", "Later");
  ASSERT_EQ(run(), 0);
  // The first and the third must go again (say, storage lost them); the second stays uploaded.
  engine().queue().with_connection([&](db::Connection& db) {
    return db.execute("UPDATE local_screenshots SET uploaded = 0 WHERE screenshot_id IN ('s1', 's3')");
  });
  server().clear_requests();
  host().advance_ms(31'000);
  ASSERT_EQ(run(), 1);
  const auto presigns = server().requests("POST", "/api/v1/telemetry/presigned-url");
  ASSERT_EQ(presigns.size(), 2u);
  EXPECT_EQ(json::parse(presigns[0].body)["screenshotId"], "s1");
  EXPECT_EQ(json::parse(presigns[1].body)["screenshotId"], "s3");
  EXPECT_EQ(server().requests("PUT", "/storage/").size(), 2u);
  EXPECT_EQ(received().at(0)["screenshots"].size(), 3u);
}

TEST_F(ScreenshotUploadTest, PresignRequestCarriesTheBytesActuallyRead) {
  const auto id = insert_segment();
  const auto t = (now() - 300) * 1000 + 250;
  add_screenshot(id, "s1", t, 2, std::string(777, 'x'));
  engine().queue().with_connection([&](db::Connection& db) {
    return db.execute("UPDATE local_screenshots SET file_size_bytes = 5");  // stale stored size
  });
  ASSERT_EQ(run(), 1);
  const auto presigns = server().requests("POST", "/api/v1/telemetry/presigned-url");
  ASSERT_EQ(presigns.size(), 1u);
  const auto body = nlohmann::ordered_json::parse(presigns[0].body);
  EXPECT_EQ(testing::keys_of(body), (std::vector<std::string>{"intervalId", "screenshotId", "capturedAt",
                                                              "monitorIndex", "contentType", "fileSizeBytes"}));
  EXPECT_EQ(body["intervalId"], id);
  EXPECT_EQ(body["capturedAt"], format_rfc3339_ms(t));
  EXPECT_EQ(body["monitorIndex"], 2);
  EXPECT_EQ(body["contentType"], "image/webp");
  EXPECT_EQ(body["fileSizeBytes"], testing::webp_sample(std::string(777, 'x')).size());
}

TEST_F(ScreenshotUploadTest, PutCarriesExactlyTheRequiredHeadersAndNoAuthorization) {
  struct Case {
    std::optional<json> required;  // none: the server's own answer (its two headers)
    std::map<std::string, std::string> expected_added;
  } cases[] = {
      {json{{"x-meta-origin", "agent"}, {"Content-Type", "image/webp"}},
       {{"x-meta-origin", "agent"}, {"Content-Type", "image/webp"}}},
      {json::object(), {{"Content-Type", "image/webp"}}},
      {json(nullptr), {{"Content-Type", "image/webp"}}},
  };
  for (const auto& c : cases) {
    const auto id = insert_segment();
    add_screenshot(id, new_uuid_v4(), (now() - 100) * 1000, 0, "bytes");
    // The answer names storage on this server, so the PUT can be inspected there.
    json answer = {{"uploadUrl", server().base_url() + "/storage/test/" + id + ".webp?expires=1&signature=x"},
                   {"s3ObjectKey", "test/" + id + ".webp"},
                   {"expiresAt", "2099-01-01T00:00:00.000Z"}};
    if (c.required && !c.required->is_null()) answer["requiredHeaders"] = *c.required;
    server().script("POST", "/api/v1/telemetry/presigned-url", ScriptedAnswer{.body = answer.dump()});
    server().script("PUT", "/storage/*", ScriptedAnswer{.status = 200, .body = ""});
    server().clear_requests();
    run();
    const auto puts = server().requests("PUT", "/storage/");
    ASSERT_EQ(puts.size(), 1u);
    std::map<std::string, std::string> added;
    for (const auto& [name, value] : puts[0].headers) {
      std::string lower = name;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // What every request carries: connection headers of the client and the transport.
      if (lower == "host" || lower == "user-agent" || lower == "accept" || lower == "content-length" ||
          lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port")
        continue;
      added[name] = value;
    }
    EXPECT_EQ(added, c.expected_added) << (c.required ? c.required->dump() : "absent");
    EXPECT_EQ(puts[0].headers.count("Authorization"), 0u);
    EXPECT_EQ(puts[0].body, testing::webp_sample("bytes"));
    EXPECT_EQ(puts[0].query, "expires=1&signature=x") << "the address is used as given";
    // Out of the way for the next case.
    engine().queue().with_connection([&](db::Connection& db) {
      return db.execute("UPDATE local_intervals SET synced = 1 WHERE interval_id = ?1", {id});
    });
  }
}

TEST_F(ScreenshotUploadTest, DefaultServerHeadersReachItsStorage) {
  const auto id = insert_segment();
  add_screenshot(id, "s1", (now() - 100) * 1000, 0, "payload");
  ASSERT_EQ(run(), 1);
  const auto puts = server().requests("PUT", "/storage/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].headers.find("x-vantore-screenshot-id")->second, "s1");
  EXPECT_EQ(server().screenshots().size(), 1u);
}

TEST_F(ScreenshotUploadTest, StorageRefusalKeepsThreeHundredCharactersAndRetries) {
  const auto id = insert_segment();
  add_screenshot(id, "s1", (now() - 300) * 1000, 0, "one");
  add_screenshot(id, "s2", (now() - 200) * 1000, 0, "two");
  std::string xml = "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>";
  while (xml.size() < 1000 - 18) xml += 'm';
  xml += "</Message></Error>";
  ASSERT_EQ(xml.size(), 1000u);
  // The first image goes up; the second one's PUT is refused.
  server().script("PUT", "/storage/screenshots/" + organization_ + "/" + employee_ + "/" + id + "/s2.webp",
                  ScriptedAnswer{.status = 403, .body = xml, .content_type = "application/xml"});
  EXPECT_EQ(run(), 0);
  const std::string error = interval(id)["last_error"];
  EXPECT_EQ(error, "403: S3_PUT_FAILED \u2014 " + xml.substr(0, 300));
  EXPECT_EQ(interval(id)["next_attempt_at"], now() + 30);
  EXPECT_EQ(interval(id)["failed"], 0);
  EXPECT_EQ(sent_slots(), 0u);

  EXPECT_EQ(server().requests("PUT", "/storage/").size(), 2u);
  server().clear_requests();
  host().advance_ms(30'000);
  EXPECT_EQ(run(), 1);
  const auto presigns = server().requests("POST", "/api/v1/telemetry/presigned-url");
  ASSERT_EQ(presigns.size(), 1u) << "only the image not yet uploaded";
  EXPECT_EQ(json::parse(presigns[0].body)["screenshotId"], "s2");
  EXPECT_EQ(received().at(0)["screenshots"].size(), 2u);
}

TEST_F(ScreenshotUploadTest, AMissingFileIsDroppedWithAWarning) {
  const auto id = insert_segment();
  const auto t = (now() - 300) * 1000;
  add_screenshot(id, "s1", t, 0, "one");
  const auto gone = add_screenshot(id, "s2", t + 1000, 0, "two");
  add_screenshot(id, "s3", t + 2000, 0, "three");
  std::filesystem::remove(gone);
  log::Capture capture;
  ASSERT_EQ(run(), 1);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kSync,
                               "screenshot file " + gone.string() + " is missing; dropping it"));
  EXPECT_EQ(count("SELECT count(*) FROM local_screenshots WHERE screenshot_id = 's2'"), 0);
  const json shots = received().at(0)["screenshots"];
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0]["screenshotId"], "s1");
  EXPECT_EQ(shots[1]["screenshotId"], "s3");
}

TEST_F(ScreenshotUploadTest, DamagedImagesAreDroppedAndTheSegmentGoesUp) {
  const std::string good = testing::webp_sample();
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::string reason;
  } cases[] = {
      {"empty", [](const auto& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }, "the file is empty"},
      {"zeros after a power cut", [](const auto& p) { std::ofstream(p, std::ios::binary) << std::string(4096, '\0'); },
       "not a WebP image"},
      {"cut short", [&](const auto& p) { std::ofstream(p, std::ios::binary) << good.substr(0, good.size() - 8); },
       "the image is cut short"},
      {"a folder in its place",
       [](const auto& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = insert_segment();
    const auto t = (now() - 300) * 1000;
    add_screenshot(id, "kept", t, 0, "one");
    const auto damaged = add_screenshot(id, "damaged", t + 1000, 0, "two");
    c.damage(damaged);
    log::Capture capture;
    ASSERT_EQ(run(), 1);
    EXPECT_TRUE(capture.contains(
        spdlog::level::warn, log::kSync,
        "screenshot file " + damaged.string() + " cannot be uploaded (" + c.reason + "); dropping it"));
    EXPECT_EQ(count("SELECT count(*) FROM local_screenshots WHERE screenshot_id = 'damaged'"), 0);
    EXPECT_FALSE(std::filesystem::exists(damaged));
    const json shots = received().back()["screenshots"];
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0]["screenshotId"], "kept");
    EXPECT_EQ(server().requests("POST", "/api/v1/telemetry/presigned-url").size(), 1u) << "never presigned";
    engine().queue().with_connection([](db::Connection& db) { return db.execute("DELETE FROM local_screenshots"); });
    server().clear_requests();
  }
}

TEST_F(ScreenshotUploadTest, NotUploadedAnswerSendsTheNamedImagesAgain) {
  const auto id = insert_segment();
  const auto t = (now() - 300) * 1000;
  add_screenshot(id, "s1", t, 0, "one");
  add_screenshot(id, "s2", t + 1000, 0, "two");
  server().script("POST", "/api/v1/telemetry/intervals",
                  ScriptedAnswer{.status = 409,
                                 .body = R"({"error":{"code":"SCREENSHOT_NOT_UPLOADED","message":"Missing",)"
                                         R"("details":{"missing":["s1",7]}}})"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(json(fx().rows("SELECT screenshot_id, uploaded FROM local_screenshots ORDER BY captured_at")),
            json::parse(R"([{"screenshot_id": "s1", "uploaded": 0}, {"screenshot_id": "s2", "uploaded": 1}])"));
  EXPECT_EQ(interval(id)["next_attempt_at"], now() + 30) << "always retried";
  server().clear_requests();
  host().advance_ms(30'000);
  EXPECT_EQ(run(), 1);
  const auto presigns = server().requests("POST", "/api/v1/telemetry/presigned-url");
  ASSERT_EQ(presigns.size(), 1u);
  EXPECT_EQ(json::parse(presigns[0].body)["screenshotId"], "s1");
}

TEST_F(ScreenshotUploadTest, StorageTimeoutIsANetworkFailure) {
  const auto id = insert_segment();
  add_screenshot(id, "s1", (now() - 300) * 1000, 0, "one");
  server().script("PUT", "/storage/*", ScriptedAnswer{.delay = std::chrono::milliseconds(3000)});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(interval(id)["last_error"].get<std::string>().rfind("network: ", 0), 0u);
  EXPECT_EQ(sync_block()["online"], false);
}

}  // namespace
}  // namespace vantore
