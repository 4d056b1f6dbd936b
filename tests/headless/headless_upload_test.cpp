// Acceptance of the upload through the headless driver and the dev server: an hour of
// simulated tracking with screenshots and a note, then sync_now.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dev_server.h"
#include "driver_output.h"
#include "headless_driver.h"
#include "temp_dir.h"

namespace vantore::headless {
namespace {

using nlohmann::json;

TEST(HeadlessUpload, AnHourWithScreenshotsAndANoteReachesTheServer) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantore-test-bus", 1);
  unsetenv("DISPLAY");
  devserver::DevServer server;
  testing::TempDir dir;
  // The server judges "in the future" by its own clock: the hour ends before the real now.
  const std::int64_t real_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::int64_t start_ms = (real_ms - 2 * 3'600'000) / 600'000 * 600'000;

  std::vector<json> commands;
  int id = 0;
  auto cmd = [&](const std::string& name, json args = json::object()) {
    commands.push_back({{"id", ++id}, {"cmd", name}, {"args", std::move(args)}});
    return id;
  };
  cmd("login", {{"apiBase", server.base_url()}, {"email", "ada@example.com"}, {"password", "ada-demo-1815"}});
  cmd("acknowledge_policy");
  const int started = cmd("start_timer", {{"projectId", "prj-website"}});
  const int noted = cmd("set_note", {{"body", "  Release checklist for the relaunch  "}});
  for (int step = 0; step < 120; ++step) {  // an hour with someone at the keyboard
    cmd("sim.input", {{"kind", "key"}, {"count", 3}});
    cmd("sim.advance", {{"seconds", 30}});
  }
  cmd("stop_timer");
  cmd("sim.advance", {{"seconds", 6}});
  const int synced = cmd("sync_now");

  std::string input;
  for (const auto& c : commands) input += c.dump() + "\n";
  std::istringstream in(input);
  std::ostringstream out;
  Options options;
  options.data_dir = dir.path() / "data";
  options.simulated = true;
  options.start_ms = start_ms;
  ASSERT_EQ(run(options, in, out), 0);

  auto answers = read_driver_output(out.str()).answers;
  for (const auto& [n, answer] : answers) ASSERT_TRUE(answer["ok"]) << n << ": " << answer.dump();
  EXPECT_TRUE(answers[started]["result"]["tracking"]);
  EXPECT_EQ(answers[noted]["result"]["note"], "Release checklist for the relaunch");

  const auto intervals = server.intervals();
  ASSERT_EQ(intervals.size(), 6u);
  std::size_t images = 0;
  for (const auto& slot : intervals) {
    EXPECT_EQ(slot["totalSeconds"], 600);
    EXPECT_FALSE(slot["screenshots"].empty()) << slot["intervalId"];
    for (const auto& shot : slot["screenshots"]) {
      EXPECT_TRUE(server.stored_object(shot["s3ObjectKey"].get<std::string>()).has_value()) << shot.dump();
      ++images;
    }
  }
  EXPECT_EQ(server.screenshots().size(), images) << "every image in storage is listed by its slot";
  ASSERT_EQ(server.notes().size(), 1u);
  EXPECT_EQ(server.notes()[0]["body"], "Release checklist for the relaunch");
  EXPECT_EQ(server.notes()[0]["endedAt"], server.notes()[0]["startedAt"].get<std::string>().substr(0, 0) +
                                              intervals.back()["endedAt"].get<std::string>());

  std::size_t files_left = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "data" / "screenshots"))
    files_left += entry.is_regular_file();
  EXPECT_EQ(files_left, 0u);
  const json sync = answers[synced]["result"]["sync"];
  EXPECT_EQ(sync["queuedIntervals"], 0);
  EXPECT_EQ(sync["queuedScreenshots"], 0);
  EXPECT_EQ(sync["online"], true);
  EXPECT_EQ(sync["failedIntervals"], 0);
}

}  // namespace
}  // namespace vantore::headless
