#include "shell/startup.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "db/local_queue.h"
#include "engine/timer.h"
#include "engine_fixture.h"
#include "file_io.h"
#include "host/simulated_host.h"
#include "shell/data_dir.h"
#include "support/path_text.h"
#include "support/uuid.h"
#include "temp_dir.h"

namespace vantore {
namespace {

namespace fs = std::filesystem;

StartupConfig config_for(const fs::path& dir) {
  StartupConfig config;
  config.data_dir = dir;
  config.make_host = [] { return std::make_shared<SimulatedHost>(1767261600000); };
  return config;
}

// The Linux data folder from the environment; the Windows one is a known folder
// (tests/host/win32/windows_host_test.cpp).
#ifndef _WIN32
// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};
#endif

TEST(Startup, FirstRunCreatesEverythingAndTheSecondReusesTheDeviceId) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "nested" / "com.morvik.vantore";
  std::string first_id;
  {
    auto runtime = set_up(config_for(dir));
    ASSERT_TRUE(runtime) << runtime.error();
    first_id = runtime->engine->device_id();
    EXPECT_TRUE(is_uuid(first_id));
    EXPECT_TRUE(fs::is_directory(dir / "screenshots"));
    EXPECT_TRUE(fs::exists(dir / "vantore-queue.sqlite3"));
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  }
  auto again = set_up(config_for(dir));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->engine->device_id(), first_id);
}

TEST(Startup, ADataDirectoryThatCannotBeCreatedFailsWithItsPath) {
  testing::TempDir tmp;
  std::ofstream(tmp / "occupied") << "a file where the folder should be";
  auto runtime = set_up(config_for(tmp / "occupied" / "data"));
  ASSERT_FALSE(runtime);
  EXPECT_TRUE(runtime.error().starts_with("cannot create " + (tmp / "occupied" / "data").string() + ": "))
      << runtime.error();
}

// A second start on a folder in use must not run its recovery: that would close the running
// program's open segment, and every later save of that segment would be lost.
TEST(Startup, ASecondStartOnAFolderInUseFailsAndLeavesTheRunningSegmentAlone) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "data";
  testing::EngineFixture running(testing::FixtureOptions{.data_dir = dir, .make_secret_backend = {}});
  running.sign_in_offline();
  ASSERT_TRUE(start_timer(running.engine(), "p1", std::nullopt));
  running.advance(60);

  auto second = set_up(config_for(dir));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the data folder " + path_to_utf8(dir) + " is in use by another Vantore process");

  running.advance(60);
  const auto rows = running.rows("SELECT is_open, total_seconds FROM local_intervals");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["is_open"], 1);
  EXPECT_GE(rows[0]["total_seconds"].get<std::int64_t>(), 90);
}

TEST(Startup, ADamagedQueueIsSetAsideAndTheWindowIsTold) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "data";
  testing::write_file(dir / "vantore-queue.sqlite3", "these bytes are not a database, whatever they once were");
  auto runtime = set_up(config_for(dir));
  ASSERT_TRUE(runtime) << runtime.error();
  const auto notice = runtime->engine->snapshot()["notice"];
  ASSERT_TRUE(notice.is_object()) << notice.dump();
  EXPECT_EQ(notice["code"], "LOCAL_QUEUE_DAMAGED");
  EXPECT_NE(notice["message"].get<std::string>().find("vantore-queue.sqlite3.damaged-20260101T100000Z"),
            std::string::npos)
      << notice.dump();
  EXPECT_EQ(testing::read_file(dir / "vantore-queue.sqlite3.damaged-20260101T100000Z"),
            "these bytes are not a database, whatever they once were");
  EXPECT_TRUE(is_uuid(runtime->engine->device_id()));
}

#ifndef _WIN32
TEST(DataDir, FollowsXdgDataHomeThenHome) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(platform_data_dir(), fs::path("/srv/data/com.morvik.vantore"));
  }
  ScopedEnv home("HOME", "/home/ada");
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(platform_data_dir(), fs::path("/home/ada/.local/share/com.morvik.vantore"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/dir");  // not absolute: ignored
    EXPECT_EQ(platform_data_dir(), fs::path("/home/ada/.local/share/com.morvik.vantore"));
  }
  ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_FALSE(platform_data_dir());
}

#endif

}  // namespace
}  // namespace vantore
