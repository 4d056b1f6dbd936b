// No loss under faults: a backlog of segments with screenshots drained while the server
// answers at random (seeded) with 500, 503, 429, dropped connections and answers that come
// after the client's time-out. At the end every segment is on the server exactly once, every
// listed image is in storage, no file is left behind and nothing retryable was given up.

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "support/log.h"
#include "sync_fixture.h"

namespace vantore {
namespace {

using devserver::ScriptedAnswer;
using nlohmann::json;

class SoakTest : public testing::SyncTest {
 protected:
  // The end state of a soak: nothing waiting or given up, every segment on the server exactly
  // once, `images` images listed and each in storage, no screenshot file left behind.
  void expect_all_uploaded_once(const std::set<std::string>& ids, std::int64_t images, int runs) {
    EXPECT_EQ(count("SELECT count(*) FROM local_intervals WHERE synced = 0"), 0) << "after " << runs << " runs";
    EXPECT_EQ(count("SELECT count(*) FROM local_intervals WHERE failed = 1"), 0) << "nothing given up";
    std::set<std::string> seen;
    std::int64_t listed = 0;
    for (const auto& slot : received()) {
      EXPECT_TRUE(seen.insert(slot["intervalId"]).second) << slot["intervalId"];
      for (const auto& shot : slot["screenshots"]) {
        ++listed;
        EXPECT_TRUE(server().stored_object(shot["s3ObjectKey"]).has_value()) << shot.dump();
      }
    }
    EXPECT_EQ(seen, ids) << "every segment on the server exactly once";
    EXPECT_EQ(listed, images) << "every image that was kept, and only those";
    std::size_t files_left = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(engine().screenshots_dir()))
      files_left += entry.is_regular_file();
    EXPECT_EQ(files_left, 0u);
  }
};

// 400 segments keep the test within seconds; VANTORE_SOAK_SEGMENTS=2000 runs the full soak.
std::int64_t soak_segments() {
  if (const char* n = std::getenv("VANTORE_SOAK_SEGMENTS")) return std::atoll(n);
  return 400;
}

TEST_F(SoakTest, NoLossUnderSeededFaults) {
  sign_in();
  log::init(log::Filter::parse("error"), log::Style::Never);
  const std::int64_t segments = soak_segments();
  const unsigned seed = 20261214;
  std::mt19937 random(seed);

  // A backlog spread over the last days, each segment with one or two images.
  std::set<std::string> ids;
  std::int64_t images = 0;
  for (std::int64_t i = 0; i < segments; ++i) {
    const std::int64_t started_ms = (now() - 3 * 86'400 + i * 60) * 1000;
    const std::string id = insert_segment({.started_at_ms = started_ms, .total_seconds = 60, .active_seconds = 30});
    ids.insert(id);
    const int shots = 1 + static_cast<int>(random() % 2);
    for (int s = 0; s < shots; ++s, ++images)
      add_screenshot(id, new_uuid_v4(), started_ms + 1000 * (s + 1), s,
                     "img-" + std::to_string(i) + "-" + std::to_string(s));
  }
  ASSERT_GT(now() * 1000, (now() - 3 * 86'400 + segments * 60) * 1000) << "the backlog lies in the past";

  sync::UploadLimits fast;
  fast.api = api::HttpTimeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(250)};
  fast.storage = fast.api;
  const char* endpoints[][2] = {
      {"POST", "/api/v1/telemetry/presigned-url"}, {"PUT", "/storage/*"}, {"POST", "/api/v1/telemetry/intervals"}};
  auto fault = [&]() {
    switch (random() % 5) {
      case 0: return ScriptedAnswer{.status = 500, .body = R"({"error":{"code":"INTERNAL","message":"boom"}})"};
      case 1: return ScriptedAnswer{.status = 503, .body = R"({"error":{"code":"UNAVAILABLE","message":"later"}})"};
      case 2: return ScriptedAnswer{.status = 429, .body = R"({"error":{"code":"RATE_LIMITED","message":"slow"}})"};
      case 3: return ScriptedAnswer{.drop_connection = true};
      default: return ScriptedAnswer{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(400)};
    }
  };

  int runs = 0;
  std::int64_t duplicates_forced = 0;
  while (count("SELECT count(*) FROM local_intervals WHERE synced = 0") > 0 && runs < 1000 + segments) {
    ++runs;
    server().clear_scripts();
    for (int f = 0; f < 3; ++f) {
      const auto& endpoint = endpoints[random() % 3];
      server().script(endpoint[0], endpoint[1], fault());
    }
    sync::run_upload(engine(), fast);
    // A crash between the server's answer and the local write: the next attempt is answered
    // "duplicate".
    if (runs % 7 == 0) {
      auto forced = engine().queue().with_connection([](db::Connection& db) {
        return db.execute(
            "UPDATE local_intervals SET synced = 0 WHERE interval_id IN (SELECT interval_id FROM local_intervals WHERE "
            "synced = 1 ORDER BY random() LIMIT 3)");
      });
      duplicates_forced += forced.value_or(0);
    }
    host().advance_ms(3'601'000);  // every back-off has passed
  }
  server().clear_scripts();
  sync::run_upload(engine(), fast);

  expect_all_uploaded_once(ids, images, runs);
  EXPECT_GT(duplicates_forced, 0);
  std::printf("soak: %lld segments, %lld images, %d runs, %lld duplicate answers forced, seed %u\n",
              static_cast<long long>(segments), static_cast<long long>(images), runs,
              static_cast<long long>(duplicates_forced), seed);
}

// The edges of a working day: a backlog drained while a proxy in front of the server answers
// with its own HTML pages (now and then for a few runs in a row, a short outage), the disk is
// full for some simulated minutes (the queue refuses every write), and some image files were
// damaged by a power cut. At the end every segment is on the server exactly once, every
// undamaged image is in storage, no file is left behind and nothing was given up.
// VANTORE_SOAK_SEGMENTS sets the backlog (400 by default), as above.
TEST_F(SoakTest, NoLossAtTheEdges) {
  sign_in();
  log::init(log::Filter::parse("error"), log::Style::Never);
  const std::int64_t segments = soak_segments();
  const unsigned seed = 20261215;
  std::mt19937 random(seed);

  std::set<std::string> ids;
  std::int64_t images = 0;
  std::int64_t damaged = 0;
  for (std::int64_t i = 0; i < segments; ++i) {
    const std::int64_t started_ms = (now() - 3 * 86'400 + i * 60) * 1000;
    const std::string id = insert_segment({.started_at_ms = started_ms, .total_seconds = 60, .active_seconds = 30});
    ids.insert(id);
    const int shots = 1 + static_cast<int>(random() % 2);
    for (int s = 0; s < shots; ++s) {
      const auto path = add_screenshot(id, new_uuid_v4(), started_ms + 1000 * (s + 1), s, "img-" + std::to_string(i));
      // One image in 20 was hit by a power cut: empty, zeros, or cut short.
      if (random() % 20 == 0) {
        ++damaged;
        const std::string bytes = testing::webp_sample();
        switch (random() % 3) {
          case 0: std::ofstream(path, std::ios::binary | std::ios::trunc); break;
          case 1: std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes.size(), '\0'); break;
          default: std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
        }
      } else {
        ++images;
      }
    }
  }

  sync::UploadLimits fast;
  fast.api = api::HttpTimeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
  fast.storage = fast.api;
  const char* endpoints[][2] = {
      {"POST", "/api/v1/telemetry/presigned-url"}, {"PUT", "/storage/*"}, {"POST", "/api/v1/telemetry/intervals"}};
  const int pages[] = {400, 403, 404, 405, 413, 502, 503};
  const char* tables[] = {"local_intervals", "local_screenshots", "local_interval_sites", "local_notes", "kv"};
  auto set_disk_full = [&](bool full) {
    for (const char* table : tables)
      for (const char* change : {"INSERT", "UPDATE", "DELETE"}) {
        const std::string name = std::string("disk_full_") + table + "_" + change;
        const std::string sql = full ? "CREATE TRIGGER " + name + " BEFORE " + change + " ON " + table +
                                           " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"
                                     : "DROP TRIGGER " + name;
        auto done = engine().queue().with_connection([&](db::Connection& db) { return db.execute(sql); });
        ASSERT_TRUE(done) << done.error().message;
      }
  };

  // A full disk for the simulated minutes from the 5th run on, in 30-second steps.
  constexpr int kFullFrom = 5;
  constexpr int kFullRuns = 10;  // 5 minutes
  int runs = 0;
  int outage_runs = 0;
  std::int64_t pages_scripted = 0;
  std::int64_t queue_errors_seen = 0;
  while (count("SELECT count(*) FROM local_intervals WHERE synced = 0") > 0 && runs < 1000 + segments) {
    ++runs;
    if (runs == kFullFrom) set_disk_full(true);
    if (runs == kFullFrom + kFullRuns) set_disk_full(false);
    server().clear_scripts();
    if (outage_runs > 0) {
      --outage_runs;
      server().script("*", "/api/v1/*", devserver::proxy_error_page(502), 0);
    } else if (random() % 10 == 0) {
      outage_runs = 1 + static_cast<int>(random() % 3);  // this run and up to three more
      server().script("*", "/api/v1/*", devserver::proxy_error_page(503), 0);
    } else {
      for (int f = 0; f < 3; ++f) {
        const auto& endpoint = endpoints[random() % 3];
        server().script(endpoint[0], endpoint[1], devserver::proxy_error_page(pages[random() % std::size(pages)]));
        ++pages_scripted;
      }
    }
    sync::run_upload(engine(), fast);
    const auto last_error = sync_block()["lastError"];
    queue_errors_seen += last_error.is_string() && last_error.get<std::string>().starts_with("LOCAL_DB_ERROR: ");
    const bool disk_full = runs >= kFullFrom && runs < kFullFrom + kFullRuns;
    host().advance_ms(disk_full ? 30'000 : 3'601'000);
  }
  server().clear_scripts();
  sync::run_upload(engine(), fast);

  expect_all_uploaded_once(ids, images, runs);
  EXPECT_GT(queue_errors_seen, 0) << "the full disk showed";
  EXPECT_GT(damaged, 0);
  std::printf(
      "edge soak: %lld segments, %lld images, %lld damaged, %d runs, %lld proxy pages, %lld runs showing "
      "LOCAL_DB_ERROR, seed %u\n",
      static_cast<long long>(segments), static_cast<long long>(images), static_cast<long long>(damaged), runs,
      static_cast<long long>(pages_scripted), static_cast<long long>(queue_errors_seen), seed);
}

}  // namespace
}  // namespace vantore
