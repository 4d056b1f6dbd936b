// Screenshots end to end through the headless driver: signed in against the dev server,
// two simulated monitors, one slot of tracking, then a locked screen.

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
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

// 2026-01-01T10:00:00Z, the first second of a slot.
constexpr std::int64_t kStartMs = 1767261600000;

struct ShotRow {
  std::int64_t captured_at = 0;
  std::int64_t monitor_index = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t file_size = 0;
  std::string file_path;
  std::string phash;
};

std::vector<ShotRow> read_shots(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  std::vector<ShotRow> rows;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << database;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT captured_at, monitor_index, width, height, file_size_bytes, file_path, COALESCE(phash, '') "
      "FROM local_screenshots ORDER BY captured_at, monitor_index";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
                    sqlite3_column_int64(statement, 2), sqlite3_column_int64(statement, 3),
                    sqlite3_column_int64(statement, 4),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 5)),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 6))});
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HeadlessCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver uses the platform's credential store: keep it away from any real keyring.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantore-test-bus", 1);
    unsetenv("DISPLAY");
    json policy = server_.policy();
    policy["screenshotsPerSlot"] = 3;
    server_.set_policy(policy);
  }

  void run_driver(const std::vector<json>& commands) {
    std::string input;
    for (const auto& c : commands) input += c.dump() + "\n";
    std::istringstream in(input);
    std::ostringstream out;
    Options options;
    options.data_dir = data_dir();
    options.simulated = true;
    options.start_ms = kStartMs;
    ASSERT_EQ(run(options, in, out), 0);
    auto output = read_driver_output(out.str());
    answers_ = std::move(output.answers);
    events_ = std::move(output.events);
  }
  json result(int id) {
    EXPECT_TRUE(answers_[id]["ok"]) << answers_[id].dump();
    return answers_[id]["result"];
  }
  static json cmd(int id, const std::string& name, json args = json::object()) {
    return {{"id", id}, {"cmd", name}, {"args", std::move(args)}};
  }
  // `seconds` of tracking with a key press every minute, so the idle question never comes.
  static void busy(std::vector<json>& commands, int& id, int seconds) {
    for (int done = 0; done < seconds; done += 60) {
      commands.push_back(cmd(id++, "sim.input", {{"kind", "key"}}));
      commands.push_back(cmd(id++, "sim.advance", {{"seconds", std::min(60, seconds - done)}}));
    }
  }
  std::vector<json> events(const std::string& name) const {
    std::vector<json> found;
    for (const auto& e : events_)
      if (e["event"] == name) found.push_back(e["payload"]);
    return found;
  }
  std::filesystem::path data_dir() const { return dir_ / "data"; }

  devserver::DevServer server_;
  testing::TempDir dir_;
  std::map<int, json> answers_;
  std::vector<json> events_;
};

TEST_F(HeadlessCapture, OneSlotStoresEveryMonitorOfEveryMomentAndALockedScreenStops) {
  const json two_monitors = {{"monitors",
                              {{{"width", 1920}, {"height", 1080}, {"pattern", "gradient"}},
                               {{"width", 1280}, {"height", 1024}, {"pattern", "noise"}}}}};
  std::vector<json> commands = {
      cmd(1, "login", {{"apiBase", server_.base_url()}, {"email", "ada@example.com"}, {"password", "ada-demo-1815"}}),
      cmd(2, "acknowledge_policy"), cmd(3, "sim.screens", two_monitors),
      cmd(4, "start_timer", {{"projectId", "prj-website"}})};
  int id = 100;
  busy(commands, id, 600);
  const int after_slot = id++;
  commands.push_back(cmd(after_slot, "get_state"));
  // Then a locked screen: the first moment of the next slot stops the timer.
  commands.push_back(cmd(id++, "sim.screens",
                         {{"monitors",
                           {{{"width", 1920}, {"height", 1080}, {"pattern", "black"}},
                            {{"width", 1280}, {"height", 1024}, {"pattern", "black"}}}}}));
  busy(commands, id, 600);
  const int at_end = id;
  commands.push_back(cmd(at_end, "get_state"));
  run_driver(commands);

  ASSERT_EQ(result(1)["signedIn"], true);
  ASSERT_EQ(result(4)["tracking"], true);
  const json state = result(after_slot);
  EXPECT_EQ(state["tracking"], true);

  // Between 1 and 3 moments of the first slot, two monitors each; nothing from the black
  // screens of the second.
  const std::vector<ShotRow> rows = read_shots(data_dir() / "vantore-queue.sqlite3");
  std::set<std::int64_t> moments;
  for (const ShotRow& row : rows) moments.insert(row.captured_at);
  ASSERT_GE(moments.size(), 1u);
  ASSERT_LE(moments.size(), 3u);
  ASSERT_EQ(rows.size(), moments.size() * 2);
  const std::regex hex16("[0-9a-f]{16}");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ShotRow& row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_GE(row.captured_at, kStartMs + 15000);
    EXPECT_LT(row.captured_at, kStartMs + 585000);
    EXPECT_EQ(row.monitor_index, static_cast<std::int64_t>(i % 2));
    EXPECT_EQ(row.width, row.monitor_index == 0 ? 1600 : 1280);
    EXPECT_EQ(row.height, row.monitor_index == 0 ? 900 : 1024);
    EXPECT_TRUE(std::regex_match(row.phash, hex16)) << row.phash;
    const std::filesystem::path file(row.file_path);
    EXPECT_EQ(file.parent_path().parent_path(), data_dir() / "screenshots");
    EXPECT_EQ(file.extension(), ".webp");
    const std::string bytes = read_bytes(file);
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), row.file_size);
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WEBP");
  }
  // The same picture gives the same hash at every moment; the two monitors differ.
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_EQ(rows[i].phash, rows[i - 2].phash);
  EXPECT_NE(rows[0].phash, rows[1].phash);

  const json last = state["lastScreenshot"];
  ASSERT_TRUE(last.is_object()) << state.dump();
  EXPECT_EQ(last["monitorCount"], 2);
  EXPECT_TRUE(last["thumbnailDataUrl"].get<std::string>().starts_with("data:image/webp;base64,"));
  EXPECT_EQ(last["blurred"], false);
  EXPECT_EQ(events("vantore://screenshot").size(), moments.size());
  EXPECT_EQ(result(at_end)["lastScreenshot"], last) << "a blocked capture leaves the last screenshot alone";

  const json stopped = result(at_end);
  EXPECT_EQ(stopped["tracking"], false);
  ASSERT_TRUE(stopped["notice"].is_object()) << stopped.dump();
  EXPECT_EQ(stopped["notice"]["code"], "SCREEN_CAPTURE_BLOCKED");
  EXPECT_EQ(stopped["notice"]["settingsUrl"], "ms-settings:privacy");
  EXPECT_NE(stopped["notice"]["message"].get<std::string>().find("(every captured pixel was black)"),
            std::string::npos);
  const auto stops = events("vantore://stopped");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["code"], "SCREEN_CAPTURE_BLOCKED");
}

}  // namespace
}  // namespace vantore::headless
