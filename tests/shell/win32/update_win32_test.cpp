// The Windows side of the self-update on real files: the "current" file and its switch, the
// installation layout, program files, the package unpacker's checks with Windows names, and
// the quoting of the command lines the launcher and the restart build.

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "host/autostart_win32.h"
#include "shell/command_line_win32.h"
#include "shell/install_root.h"
#include "shell/launch_plan.h"
#include "shell/package_archive.h"
#include "shell/program_format.h"
#include "support/win32_text.h"
#include "file_io.h"
#include "temp_dir.h"

namespace vantore {
namespace {

namespace fs = std::filesystem;
using Kind = PackageEntry::Kind;

using testing::read_file;
using testing::write_file;

TEST(CommandLine, EveryArgumentComesBackAsItWas) {
  const std::vector<std::wstring> args = {
      L"C:\\Users\\J\u00fcrgen\\AppData\\Local\\Programs\\Vantore\\vantore-launcher.exe",
      L"--data-dir",
      L"C:\\with space\\",
      L"",
      L"say \"hi\"",
      L"back\\\\slash\\\"quote",
      L"trailing\\\\",
      L"tab\there",
      L"\u6771\u4eac"};
  const std::wstring line = win32::command_line(args);
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  std::vector<std::wstring> back(parsed, parsed + count);
  LocalFree(parsed);
  EXPECT_EQ(back, args) << win32::narrow(line);
}

TEST(InstallRootWin32, SwitchingRewritesCurrentWhichTheLauncherReads) {
  testing::TempDir tmp;
  write_file(tmp / "current", "1.3.0\n");
  ASSERT_TRUE(switch_current(tmp.path(), "1.4.0"));
  EXPECT_EQ(read_file(tmp / "current"), "1.4.0\n");
  EXPECT_EQ(read_current_version(tmp.path()), "1.4.0");
  ASSERT_TRUE(switch_current(tmp.path(), "1.3.0")) << "back again over the existing file";
  EXPECT_EQ(read_current_version(tmp.path()), "1.3.0");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"current"}) << "no temporary file stays behind";
}

TEST(InstallRootWin32, OnlyAVersionsLayoutWithItsLauncherUpdatesItself) {
  testing::TempDir tmp;
  const fs::path root = tmp / "Vantore";
  const fs::path program = root / "versions" / "1.3.0" / "vantore.exe";
  write_file(program, "program");
  write_file(root / "current", "1.3.0\n");

  auto no_launcher = find_install_root(program);
  ASSERT_FALSE(no_launcher);
  EXPECT_TRUE(no_launcher.error().starts_with("This installation cannot update itself: ")) << no_launcher.error();
  EXPECT_EQ(stable_program_path(program), program) << "a Run key without a launcher names the program";

  write_file(root / kLauncherFileName, "launcher");
  auto found = find_install_root(program);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->root, fs::canonical(root));
  EXPECT_EQ(found->program_name, "vantore.exe");
  EXPECT_EQ(found->running_version_dir.filename(), "1.3.0");
  EXPECT_EQ(restart_executable(*found), fs::canonical(root) / kLauncherFileName);
  EXPECT_EQ(stable_program_path(program), root / kLauncherFileName) << "the Run key survives updates";

  write_file(tmp / "build" / "vantore.exe", "program");
  EXPECT_FALSE(find_install_root(tmp / "build" / "vantore.exe")) << "a build folder";
}

TEST(ProgramFormatWin32, OnlyAProgramForThisProcessorPasses) {
  testing::TempDir tmp;
  const std::string self = read_file(current_executable());
  std::string other_machine = self;
  const auto pe = static_cast<unsigned char>(self[0x3c]) | (static_cast<unsigned char>(self[0x3d]) << 8);
  other_machine[pe + 4] = 0x4c;  // IMAGE_FILE_MACHINE_I386
  other_machine[pe + 5] = 0x01;
  struct Case {
    std::string bytes;
    std::string error;  // empty: starts
  } cases[] = {
      {self, ""},
      {"#!/bin/sh\necho hi\n", "(it is not a program of this system)"},
      {std::string("\x7f"
                   "ELF") +
           std::string(60, '\2'),
       "(it is not a program of this system)"},
      {self.substr(0, 64), "(it is not a program of this system)"},
      {other_machine, "(it is not a x86_64 program)"},
  };
  for (const auto& c : cases) {
    write_file(tmp / "program.exe", c.bytes);
    auto checked = check_program_format(tmp / "program.exe", "cannot start");
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.error;
      EXPECT_EQ(checked.error(), "cannot start " + c.error);
    }
  }
}

// The same unpacker as on Linux, with the names Windows reads differently: drive letters and
// backslashes are folder parts here.
TEST(PackageArchiveWin32, NamesLeavingTheFolderAreRefusedAndAPackageUnpacks) {
  struct Case {
    std::string name;
    std::string error;
  } refused[] = {
      {"..\\escaped", "the update package holds a file outside its folder"},
      {"ui\\..\\..\\escaped", "the update package holds a file outside its folder"},
      {"C:escaped", "the update package holds a file outside its folder"},
      {"C:\\escaped", "the update package holds a file outside its folder"},
      {"\\\\server\\share\\escaped", "the update package holds a file outside its folder"},
  };
  for (const auto& c : refused) {
    testing::TempDir tmp;
    const fs::path into = tmp / "a" / "into";
    fs::create_directories(into);
    auto package = pack_entries({{"vantore.exe", Kind::File, "ok"}, {c.name, Kind::File, "x"}});
    ASSERT_TRUE(package) << package.error();
    auto unpacked = unpack_package(*package, into);
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_TRUE(unpacked.error().starts_with(c.error)) << unpacked.error();
    EXPECT_FALSE(fs::exists(tmp / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists(tmp / "a" / "escaped")) << c.name;
  }

  testing::TempDir tmp;
  const fs::path into = tmp / L"J\u00fcrgen" / "into";
  fs::create_directories(into);
  auto package = pack_entries({{"vantore.exe", Kind::File, "program"},
                               {"ui", Kind::Directory, ""},
                               {"ui/index.html", Kind::File, "page"},
                               {"ui/assets/app.js", Kind::File, "script"}});
  ASSERT_TRUE(package) << package.error();
  auto unpacked = unpack_package(*package, into);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(read_file(into / "vantore.exe"), "program");
  EXPECT_EQ(read_file(into / "ui" / "index.html"), "page");
  EXPECT_EQ(read_file(into / "ui" / "assets" / "app.js"), "script");
}

}  // namespace
}  // namespace vantore
