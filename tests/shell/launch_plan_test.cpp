// The launcher's choice of program: the version "current" names, the leading options it keeps
// for itself, and names that would lead outside the installation.

#include <gtest/gtest.h>

#include "shell/launch_plan.h"
#include "file_io.h"
#include "temp_dir.h"

namespace vantore {
namespace {

namespace fs = std::filesystem;

using testing::write_file;

class LaunchPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* version : {"1.3.0", "1.4.0"})
      for (const char* program : {"vantore.exe", "vantore-headless.exe"})
        write_file(tmp_ / "versions" / version / program, version);
    write_file(tmp_ / "current", "1.4.0\n");
  }
  testing::TempDir tmp_;
};

TEST_F(LaunchPlanTest, StartsTheCurrentVersionWithTheLeadingOptionsTakenOff) {
  struct Case {
    std::vector<std::string> args;
    std::string program;
    std::vector<std::string> passed;
    std::optional<std::uint32_t> wait_for;
    std::optional<std::string> fallback = std::nullopt;
  } cases[] = {
      {{}, "vantore.exe", {}, std::nullopt},
      {{"--autostart"}, "vantore.exe", {"--autostart"}, std::nullopt},
      {{"--launcher-program=vantore-headless.exe", "--launcher-after=4242", "--data-dir", "C:\\a b"},
       "vantore-headless.exe",
       {"--data-dir", "C:\\a b"},
       4242u},
      // Only leading options are the launcher's; later ones belong to the program.
      {{"--autostart", "--launcher-program=other.exe"},
       "vantore.exe",
       {"--autostart", "--launcher-program=other.exe"},
       std::nullopt},
      // After an update: the version to go back to, when it is installed and not the current one.
      {{"--launcher-fallback=1.3.0", "--autostart"}, "vantore.exe", {"--autostart"}, std::nullopt, "1.3.0"},
      {{"--launcher-program=vantore-headless.exe", "--launcher-fallback=1.3.0"},
       "vantore-headless.exe",
       {},
       std::nullopt,
       "1.3.0"},
      {{"--launcher-fallback=1.4.0"}, "vantore.exe", {}, std::nullopt},
      {{"--launcher-fallback=1.2.0"}, "vantore.exe", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto plan = plan_launch(tmp_.path(), c.args, "vantore.exe");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->program, tmp_ / "versions" / "1.4.0" / c.program);
    EXPECT_EQ(plan->arguments, c.passed);
    EXPECT_EQ(plan->wait_for, c.wait_for);
    EXPECT_EQ(plan->version, "1.4.0");
    EXPECT_EQ(plan->fallback_version, c.fallback);
    if (c.fallback) EXPECT_EQ(plan->fallback_program, tmp_ / "versions" / *c.fallback / c.program);
    else EXPECT_FALSE(plan->fallback_program);
  }
  write_file(tmp_ / "current", "1.3.0");
  auto plan = plan_launch(tmp_.path(), {}, "vantore.exe");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->program, tmp_ / "versions" / "1.3.0" / "vantore.exe") << "a line without its newline";
}

TEST_F(LaunchPlanTest, NamesThatLeadOutsideTheVersionFolderOrNowhereAreRefused) {
  struct Case {
    std::string current;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"../../outside", {}, "does not name a version"},
      {"..\\outside", {}, "does not name a version"},
      {"", {}, "does not name a version"},
      {"1.4.0", {"--launcher-program=..\\1.3.0\\vantore.exe"}, "not a program file name"},
      {"1.4.0", {"--launcher-program=../1.3.0/vantore.exe"}, "not a program file name"},
      {"1.4.0", {"--launcher-program=C:evil.exe"}, "not a program file name"},
      {"1.4.0", {"--launcher-program=.."}, "not a program file name"},
      {"1.4.0", {"--launcher-program=missing.exe"}, "is missing"},
      {"1.4.0", {"--launcher-after=12x"}, "not a process id"},
      {"1.4.0", {"--launcher-after="}, "not a process id"},
      {"1.4.0", {"--launcher-fallback=..\\1.3.0"}, "not a version"},
      {"1.4.0", {"--launcher-fallback="}, "not a version"},
      {"9.9.9", {}, "is missing"},
  };
  for (const auto& c : cases) {
    write_file(tmp_ / "current", c.current);
    auto plan = plan_launch(tmp_.path(), c.args, "vantore.exe");
    ASSERT_FALSE(plan) << c.current << " " << (c.args.empty() ? "" : c.args[0]);
    EXPECT_NE(plan.error().find(c.error), std::string::npos) << plan.error();
  }
  fs::remove(tmp_ / "current");
  EXPECT_FALSE(plan_launch(tmp_.path(), {}, "vantore.exe"));
}

}  // namespace
}  // namespace vantore
