// The Linux host's own services: start at sign-in through an XDG autostart entry, free space,
// the clocks, and the sensors as the engine reaches them through the host.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
  std::ofstream(autostart.entry_path())
      << "[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=false\n";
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

// A self-updating installation is started through its "current" link, so that the entry
// starts whichever version is installed; other programs are started as they are.
TEST(XdgAutostart, TheEntryStartsTheInstallationsStablePath) {
  TempDir dir;
  const auto root = dir.path() / "install";
  std::filesystem::create_directories(root / "versions" / "1.3.0");
  std::ofstream(root / "versions" / "1.3.0" / "vantore") << "x";
  std::filesystem::create_symlink("versions/1.3.0", root / "current");
  EXPECT_EQ(stable_program_path(root / "versions" / "1.3.0" / "vantore"), root / "current" / "vantore");
  EXPECT_EQ(stable_program_path("/usr/bin/vantore"), "/usr/bin/vantore");
  EXPECT_EQ(stable_program_path(dir.path() / "build" / "vantore"), dir.path() / "build" / "vantore");
  std::filesystem::create_directories(dir.path() / "other" / "versions" / "1.3.0");  // no "current" beside it
  EXPECT_EQ(stable_program_path(dir.path() / "other" / "versions" / "1.3.0" / "vantore"),
            dir.path() / "other" / "versions" / "1.3.0" / "vantore");

  // The host's own entry, as the program makes it.
  LinuxHost host(LinuxHost::Options{std::nullopt, stable_program_path(root / "versions" / "1.3.0" / "vantore"),
                                    dir.path() / "config"});
  ASSERT_TRUE(host.set_autostart(true));
  const auto entry = dir.path() / "config" / "autostart" / "com.morvik.vantore.desktop";
  EXPECT_NE(read_text(entry).find("Exec=" + (root / "current" / "vantore").string() + " --autostart\n"),
            std::string::npos)
      << read_text(entry);
}

// At each start an entry of ours that is on but names another program is written again for
// this installation; one that is right, off or absent stays as it is.
TEST(XdgAutostart, AnEntryForAnotherProgramIsRepointedAtStart) {
  TempDir dir;
  const std::filesystem::path stable = dir.path() / "install" / "current" / "vantore";
  XdgAutostart autostart(stable, dir.path());
  std::filesystem::create_directories(autostart.entry_path().parent_path());
  const std::string old_entry = "[Desktop Entry]\nType=Application\nExec=" + (dir.path() / "install").string() +
                                "/versions/1.3.0/vantore --autostart\n";

  auto repointed = autostart.repoint();
  ASSERT_TRUE(repointed);
  EXPECT_FALSE(*repointed) << "no entry: nothing to do";
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));

  std::ofstream(autostart.entry_path()) << old_entry;
  repointed = autostart.repoint();
  ASSERT_TRUE(repointed);
  EXPECT_TRUE(*repointed);
  EXPECT_NE(read_text(autostart.entry_path()).find("Exec=" + stable.string() + " --autostart\n"), std::string::npos)
      << read_text(autostart.entry_path());
  EXPECT_EQ(autostart.enabled(), true);
  repointed = autostart.repoint();
  ASSERT_TRUE(repointed);
  EXPECT_FALSE(*repointed) << "already right";

  const std::string off = old_entry + "Hidden=true\n";
  std::ofstream(autostart.entry_path()) << off;
  repointed = autostart.repoint();
  ASSERT_TRUE(repointed);
  EXPECT_FALSE(*repointed) << "switched off: the employee's choice stays";
  EXPECT_EQ(read_text(autostart.entry_path()), off);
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
  testing::poll_until([&] {
    sample = host.read_foreground();
    return sample.title == "Host reading";
  });
  EXPECT_EQ(sample.title, "Host reading");
  EXPECT_EQ(sample.application, "HostProbe");
  auto checked = host.check_capture();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, 2u);
}

}  // namespace
}  // namespace vantore
