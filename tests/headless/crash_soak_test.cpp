// Crash safety: vantore-headless runs as a child process against the dev server and is killed
// with SIGKILL at a random moment while it tracks, captures screenshots and uploads; then it
// starts again on the same data directory, tracks again and is killed again. After every start
// the queue opens and nothing is left open, and the segments of the killed run follow each
// other without a gap and lack at most the last 30 seconds before the kill. After the last
// start every segment reaches the server exactly once with all its images, and no image file
// is left behind.
//
// VANTORE_CRASH_RUNS sets the number of kills (12 by default); VANTORE_CRASH_SEED the seed of
// the kill moments and of the command streams (by default a fresh one, printed either way).

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dev_server.h"
#include "driver_process.h"
#include "queue_file.h"
#include "temp_dir.h"

namespace vantore::headless {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The open row is saved every 30 seconds: a kill loses at most that much.
constexpr std::int64_t kMaxLostSeconds = 30;
// Simulated seconds one run tracks at most (four slots); after that the clock stands still.
constexpr std::int64_t kRunCapSeconds = 2400;
// Simulated pause between a kill and the next start, at most.
constexpr std::int64_t kMaxPauseSeconds = 300;
// The kill comes this many real milliseconds after the timer started.
constexpr int kKillAfterMinMs = 20;
constexpr int kKillAfterMaxMs = 1200;
constexpr int kDrainKillMaxMs = 100;

std::int64_t env_number(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoll(text, nullptr, 10) : fallback;
}

std::int64_t real_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One life of the agent between its start and the kill.
struct Life {
  std::int64_t timer_start_s = 0;
  std::int64_t reached_s = 0;  // the simulated time the agent had reached at most
  std::string in_flight;       // the command it was working on
};

// Feeds the agent an endless stream (keys, time, and an upload after every step or never, so
// that some runs leave a backlog that a later one drains), reads everything it writes, and
// kills it after `kill_after_ms`. The agent is at most one second past its last complete tick
// event: the clock moves a second, then the tick runs and reports.
Life track_until_killed(DriverProcess& driver, std::int64_t start_s, int kill_after_ms, unsigned stream_seed,
                        bool uploads) {
  std::mutex sent_mutex;
  std::map<int, std::string> sent;
  std::thread writer([&] {
    std::mt19937 random(stream_seed);
    std::int64_t seconds = 0;
    int id = 1000;
    auto put = [&](const std::string& cmd, const json& args) {
      {
        std::lock_guard lock(sent_mutex);
        sent[++id] = args.contains("task") ? cmd + " " + args["task"].get<std::string>() : cmd;
      }
      return driver.send({{"id", id}, {"cmd", cmd}, {"args", args}});
    };
    for (;;) {
      if (uploads && !put("sim.run", {{"task", "upload"}})) return;
      if (!put("sim.input", {{"kind", random() % 4 ? "key" : "click"}, {"count", 3}})) return;
      if (seconds < kRunCapSeconds) {
        const std::int64_t step = 1 + random() % 45;
        seconds += step;
        if (!put("sim.advance", {{"seconds", step}})) return;
      }
    }
  });
  std::atomic<std::int64_t> ticks{0};
  std::atomic<int> last_answer{0};
  std::thread reader([&] {
    while (auto line = driver.read_line()) {
      const json parsed = json::parse(*line, nullptr, false);
      if (parsed.is_discarded()) continue;
      if (parsed.contains("event")) {
        if (parsed["event"] == "vantore://tick") ++ticks;
      } else if (parsed["id"].is_number_integer()) {
        last_answer = parsed["id"].get<int>();
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
  driver.kill_now();
  writer.join();
  reader.join();

  Life life;
  life.timer_start_s = start_s;
  life.reached_s = start_s + ticks + 1;
  std::lock_guard lock(sent_mutex);
  const auto next = sent.find(last_answer + 1 > 1000 ? last_answer + 1 : 1001);
  life.in_flight = next == sent.end() ? "nothing" : next->second;
  return life;
}

// After a start: nothing open or held, the killed run's segments in one unbroken line from its
// start, ending at most 30 seconds before the time it reached; no image later than the
// recovery tolerance; every image still to upload on disk. Answers the seconds lost.
std::int64_t check_recovered(QueueFile& queue, const Life& life) {
  EXPECT_EQ(
      queue.number("SELECT count(*) FROM local_intervals WHERE is_open = 1 OR held = 1 OR hold_until IS NOT NULL"), 0);
  std::int64_t end_ms = life.timer_start_s * 1000;
  for (const json& row : queue.rows("SELECT interval_id, started_at, ended_at, total_seconds FROM local_intervals "
                                    "WHERE started_at >= ?1 AND started_at <= ?2 ORDER BY started_at",
                                    {life.timer_start_s * 1000, life.reached_s * 1000})) {
    const std::int64_t started = row["started_at"], ended = row["ended_at"], total = row["total_seconds"];
    EXPECT_EQ(started, end_ms) << "gap or overlap before " << row["interval_id"];
    EXPECT_GT(total, 0) << row["interval_id"];
    EXPECT_EQ(total * 1000, ended - started) << row["interval_id"];
    end_ms = ended;
  }
  const std::int64_t lost_ms = life.reached_s * 1000 - end_ms;
  EXPECT_GE(lost_ms, 0) << "a segment ends after the time the agent reached";
  EXPECT_LE(lost_ms, kMaxLostSeconds * 1000) << "killed during " << life.in_flight;
  EXPECT_EQ(queue.number("SELECT count(*) FROM local_screenshots s JOIN local_intervals i USING (interval_id) "
                         "WHERE s.captured_at > i.ended_at + 30000"),
            0);
  for (const json& shot : queue.rows("SELECT file_path FROM local_screenshots WHERE file_deleted = 0 AND interval_id "
                                     "IN (SELECT interval_id FROM local_intervals WHERE synced = 0)"))
    EXPECT_TRUE(fs::exists(shot["file_path"].get<std::string>())) << shot["file_path"];
  return lost_ms / 1000;
}

TEST(CrashSoak, KilledAtRandomMomentsLosesAtMostThirtySecondsAndUploadsEverySegmentOnce) {
  // The driver keeps the refresh token in the queue when no keyring answers.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantore-test-bus", 1);
  unsetenv("DISPLAY");
  const int runs = static_cast<int>(env_number("VANTORE_CRASH_RUNS", 12));
  const auto seed = static_cast<unsigned>(env_number("VANTORE_CRASH_SEED", std::random_device{}()));
  std::printf("crash soak: %d runs, seed %u (VANTORE_CRASH_SEED=%u repeats them)\n", runs, seed, seed);
  std::fflush(stdout);
  std::mt19937 random(seed);

  devserver::DevServer server;
  json policy = server.policy();
  policy["screenshotsPerSlot"] = 3;
  policy["screenshotsPerSlotMin"] = 3;
  server.set_policy(policy);
  testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path queue_file = data / "vantore-queue.sqlite3";
  const fs::path driver_log = dir / "driver.log";
  const json screens = {{"monitors",
                         {{{"width", 320}, {"height", 180}, {"pattern", "gradient"}},
                          {{"width", 200}, {"height", 150}, {"pattern", "noise"}}}}};

  // Every run fits between this start and the real now, which the server checks slots against.
  std::int64_t start_s =
      (real_now_ms() / 1000) - (runs + 2) * (kRunCapSeconds + kMaxPauseSeconds) - 3600 + random() % 600;
  std::int64_t max_lost_s = 0;
  std::map<std::string, int> kills_during;
  std::vector<Life> done;
  for (int start = 0; start <= runs; ++start) {
    SCOPED_TRACE("start " + std::to_string(start) + " (seed " + std::to_string(seed) + ")");
    DriverProcess driver(
        VANTORE_HEADLESS_BIN,
        {"--data-dir", data.string(), "--simulated", "--start-ms", std::to_string(start_s * 1000), "--ticks"},
        driver_log);
    int id = 0;
    // The first answer comes after set-up, recovery included: the queue opened.
    const auto first =
        start == 0
            ? driver.call(++id, "login",
                          {{"apiBase", server.base_url()}, {"email", "ada@example.com"}, {"password", "ada-demo-1815"}})
            : driver.call(++id, "get_state");
    ASSERT_TRUE(first && (*first)["ok"] == true) << (first ? first->dump() : "no answer; see " + driver_log.string());
    ASSERT_EQ((*first)["result"]["signedIn"], true) << first->dump();
    if (start == 0) {
      ASSERT_EQ((*driver.call(++id, "acknowledge_policy"))["ok"], true);
    }
    if (!done.empty()) {
      QueueFile queue(queue_file);
      max_lost_s = std::max(max_lost_s, check_recovered(queue, done.back()));
    }
    if (start == runs) {
      // The last start: every segment goes up.
      ASSERT_EQ((*driver.call(++id, "sim.advance", {{"seconds", 10}}))["ok"], true);
      for (int attempt = 0; attempt < 10; ++attempt) {
        ASSERT_EQ((*driver.call(++id, "sim.run", {{"task", "upload"}}))["ok"], true);
        QueueFile queue(queue_file);
        if (queue.number("SELECT count(*) FROM local_intervals WHERE synced = 0") == 0) break;
        ASSERT_EQ((*driver.call(++id, "sim.advance", {{"seconds", 600}}))["ok"], true);  // past any back-off
      }
      ASSERT_EQ(driver.finish(), 0);
      break;
    }
    ASSERT_EQ((*driver.call(++id, "sim.screens", screens))["ok"], true);
    const auto started = driver.call(++id, "start_timer", {{"projectId", "prj-website"}});
    ASSERT_TRUE(started && (*started)["ok"] == true) << (started ? started->dump() : "no answer");
    ASSERT_EQ((*started)["result"]["tracking"], true);

    // A run that uploads starts by draining what the runs before it left behind; half of those
    // runs are killed early, mostly in that drain.
    const bool uploads = random() % 3 == 0;
    const bool early = uploads && random() % 2 == 0;
    const int kill_after_ms = std::uniform_int_distribution<int>(early ? 1 : kKillAfterMinMs,
                                                                 early ? kDrainKillMaxMs : kKillAfterMaxMs)(random);
    const Life life = track_until_killed(driver, start_s, kill_after_ms, static_cast<unsigned>(random()), uploads);
    ++kills_during[life.in_flight];
    done.push_back(life);
    start_s = life.reached_s + 1 + static_cast<std::int64_t>(random() % kMaxPauseSeconds);
  }
  if (HasFatalFailure()) return;

  QueueFile queue(queue_file);
  EXPECT_EQ(queue.rows("PRAGMA integrity_check").front()["integrity_check"], "ok");
  EXPECT_EQ(queue.number("SELECT count(*) FROM local_intervals WHERE synced = 0 OR failed = 1"), 0);
  std::set<std::string> local_ids;
  std::int64_t local_seconds = 0;
  for (const json& row : queue.rows("SELECT interval_id, total_seconds FROM local_intervals")) {
    local_ids.insert(row["interval_id"].get<std::string>());
    local_seconds += row["total_seconds"].get<std::int64_t>();
  }
  std::set<std::string> local_shots;
  for (const json& row : queue.rows("SELECT screenshot_id FROM local_screenshots WHERE uploaded = 1"))
    local_shots.insert(row["screenshot_id"].get<std::string>());
  EXPECT_EQ(queue.number("SELECT count(*) FROM local_screenshots WHERE uploaded = 0"), 0);

  std::set<std::string> server_ids;
  std::set<std::string> listed_shots;
  std::int64_t server_seconds = 0;
  for (const json& slot : server.intervals()) {
    EXPECT_TRUE(server_ids.insert(slot["intervalId"].get<std::string>()).second) << "twice: " << slot["intervalId"];
    server_seconds += slot["totalSeconds"].get<std::int64_t>();
    for (const json& shot : slot["screenshots"]) {
      listed_shots.insert(shot["screenshotId"].get<std::string>());
      EXPECT_TRUE(server.stored_object(shot["s3ObjectKey"].get<std::string>()).has_value()) << shot.dump();
    }
  }
  EXPECT_EQ(server_ids, local_ids) << "every segment on the server exactly once";
  EXPECT_EQ(server_seconds, local_seconds);
  EXPECT_EQ(listed_shots, local_shots) << "every kept image listed with its segment";
  std::size_t files_left = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data / "screenshots")) {
    files_left += entry.is_regular_file();
    if (entry.is_regular_file())
      ADD_FAILURE() << "left behind: " << entry.path() << "; its row: "
                    << json(queue.rows("SELECT uploaded, file_deleted FROM local_screenshots WHERE file_path = ?1",
                                       {entry.path().string()}))
                    << "; its segment: "
                    << json(
                           queue.rows("SELECT synced, started_at, ended_at FROM local_intervals WHERE interval_id = ?1",
                                      {entry.path().parent_path().filename().string()}));
  }
  EXPECT_EQ(files_left, 0u);

  std::map<std::string, int> posts;
  for (const auto& request : server.requests("POST", "/api/v1/telemetry/intervals"))
    if (const json body = json::parse(request.body, nullptr, false); body.is_object() && body.contains("intervalId"))
      ++posts[body["intervalId"].get<std::string>()];
  int duplicates = 0;
  for (const auto& [interval, times] : posts) duplicates += times - 1;
  // What the starts reported: segments closed, and image files without a use removed.
  long long recovered = 0;
  long long strays = 0;
  std::ifstream log_lines(driver_log);
  const std::regex recovered_line("recovered (\\d+) interval\\(s\\) left open");
  const std::regex stray_line("removed (\\d+) screenshot file\\(s\\) that no queued screenshot needs");
  for (std::string line; std::getline(log_lines, line);) {
    std::smatch found;
    if (std::regex_search(line, found, recovered_line)) recovered += std::stoll(found[1]);
    if (std::regex_search(line, found, stray_line)) strays += std::stoll(found[1]);
  }

  std::printf(
      "crash soak: %d runs, seed %u, at most %lld s lost, %lld open segment(s) recovered, %lld stray image "
      "file(s) removed at start, %zu segments (%lld s) and %zu images uploaded, %d answered \"duplicate\"\n",
      runs, seed, static_cast<long long>(max_lost_s), recovered, strays, server_ids.size(),
      static_cast<long long>(server_seconds), listed_shots.size(), duplicates);
  for (const auto& [command, kills] : kills_during) std::printf("  killed during %s: %d\n", command.c_str(), kills);
}

}  // namespace
}  // namespace vantore::headless
