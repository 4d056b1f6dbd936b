// The Linux host's own services: start at sign-in through an XDG autostart entry, free space,
// the clocks, and the sensors as the engine reaches them through the host.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/autostart_linux.h"
#include "host/linux_host.h"
#include "temp_dir.h"
#include "x11_fixture.h"

namespace vantore {
namespace {

using testing::TempDir;
using testing::TestWindow;
using testing::x_unavailable;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(XdgAutostart, RoundTripThroughTheEntryFile) {
  TempDir dir;
  XdgAutostart autostart("/opt/Vantore Tracker/bin/vantore", dir.path() / "config");
  const auto entry = dir.path() / "config" / "autostart" / "com.morvik.vantore.desktop";
  EXPECT_EQ(autostart.entry_path(), entry);
  EXPECT_EQ(autostart.enabled(), false);

  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_EQ(autostart.enabled(), true);
  const std::string text = read_text(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=Vantore Desktop Tracker\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"/opt/Vantore Tracker/bin/vantore\" --autostart\n"), std::string::npos) << text;

  ASSERT_TRUE(autostart.set_enabled(true));  // again: still one entry, still on
  EXPECT_EQ(autostart.enabled(), true);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

  ASSERT_TRUE(autostart.set_enabled(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart.enabled(), false);
  ASSERT_TRUE(autostart.set_enabled(false));  // removing what is not there succeeds
}

TEST(XdgAutostart, AnEntrySwitchedOffCountsAsOff) {
  TempDir dir;
  XdgAutostart autostart("/usr/bin/vantore", dir.path());
  std::filesystem::create_directories(autostart.entry_path().parent_path());
  std::ofstream(autostart.entry_path()) << "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n";
  EXPECT_EQ(autostart.enabled(), false);
  std::ofstream(autostart.entry_path()) << "[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=false\n";
  EXPECT_EQ(autostart.enabled(), false);
  std::ofstream(autostart.entry_path()) << "[Desktop Entry]\nType=Application\nExec=x\n";
  EXPECT_EQ(autostart.enabled(), true);
}

TEST(XdgAutostart, ExecLineQuotesWhatTheShellWouldSplit) {
  EXPECT_EQ(XdgAutostart::exec_line("/usr/bin/vantore"), "/usr/bin/vantore --autostart");
  EXPECT_EQ(XdgAutostart::exec_line("/home/a b/$HOME/x\"y"), "\"/home/a b/\\$HOME/x\\\"y\" --autostart");
  EXPECT_EQ(XdgAutostart::exec_line("/opt/100%/v"), "/opt/100%%/v --autostart");
}

TEST(XdgAutostart, AFolderThatCannotBeCreatedFailsWithItsReason) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";  // a file where the folder should be
  XdgAutostart autostart("/usr/bin/vantore", dir.path() / "file");
  auto done = autostart.set_enabled(true);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("cannot create"), std::string::npos) << done.error();
}

TEST(LinuxHost, StartAtSignInGoesThroughTheEntry) {
  TempDir dir;
  LinuxHost host(LinuxHost::Options{std::nullopt, "/usr/bin/vantore", dir.path()});
  EXPECT_EQ(host.autostart_enabled(), false);
  ASSERT_TRUE(host.set_autostart(true));
  EXPECT_EQ(host.autostart_enabled(), true);
  ASSERT_TRUE(host.set_autostart(false));
  EXPECT_EQ(host.autostart_enabled(), false);
}

TEST(LinuxHost, FreeSpaceIsWhatTheUserMayWrite) {
  TempDir dir;
  LinuxHost host;
  struct statvfs info {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &info), 0);
  const auto space = host.free_disk_space(dir.path());
  ASSERT_TRUE(space);
  const std::uint64_t expected = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // Other programs write meanwhile: allow 64 MiB of drift.
  EXPECT_LT(*space > expected ? *space - expected : expected - *space, 64ull << 20);
  EXPECT_FALSE(host.free_disk_space(dir.path() / "no" / "such" / "folder"));
}

TEST(LinuxHost, MonotonicClockStartsAtZeroAndWallClockIsUnixMilliseconds) {
  LinuxHost host;
  const auto mono = host.monotonic_ms();
  EXPECT_GE(mono, 0);
  EXPECT_LT(mono, 1000);
  const auto wall = host.now_ms();
  EXPECT_GT(wall, 1'700'000'000'000);
}

TEST(LinuxHost, SensorsReachTheDisplay) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  TestWindow window("Host reading", "HostProbe", {"--colour", "ff8800"});
  window.activate();
  LinuxHost host;
  ForegroundSample sample;
  for (int i = 0; i < 50 && sample.title != "Host reading"; ++i) {
    sample = host.read_foreground();
    if (sample.title != "Host reading") std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_EQ(sample.title, "Host reading");
  EXPECT_EQ(sample.application, "HostProbe");
  auto checked = host.check_capture();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, 2u);
}

}  // namespace
}  // namespace vantore
