// The pieces of the self-update on real files: signatures, versions, package archives, the
// installation layout and the restart by exec.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "shell/install_root.h"
#include "shell/package_archive.h"
#include "shell/package_signature.h"
#include "shell/update_version.h"
#include "shell/updater.h"
#include "file_io.h"
#include "temp_dir.h"

namespace vantore {
namespace {

namespace fs = std::filesystem;
using Kind = PackageEntry::Kind;

using testing::read_file;
using testing::write_file;

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  std::ranges::sort(names);
  return names;
}

TEST(PackageSignature, OnlyTheExactBytesSignedWithTheMatchingKeyPass) {
  const auto keys = generate_signing_key_pair();
  const auto other = generate_signing_key_pair();
  const std::string package = "package bytes";
  const auto signature = sign_package(package, keys.secret_key);
  ASSERT_TRUE(signature) << signature.error();

  EXPECT_TRUE(verify_package(package, *signature, keys.public_key));
  EXPECT_TRUE(verify_package(package, *signature, keys.public_key + "\n")) << "a key file's line break";

  std::string tampered = package;
  tampered[0] ^= 1;
  struct Case {
    std::string package, signature, key, error;
  } refused[] = {
      {tampered, *signature, keys.public_key, "the update package's signature does not match; it was not installed"},
      {package + "x", *signature, keys.public_key, "the update package's signature does not match; it was not installed"},
      {package, *signature, other.public_key, "the update package's signature does not match; it was not installed"},
      {package, "not base64!", keys.public_key, "the update's signature is not an Ed25519 signature"},
      {package, keys.public_key, keys.public_key, "the update's signature is not an Ed25519 signature"},
      {package, *signature, "", "the update signing key of this build is not a valid Ed25519 key"},
      {package, *signature, *signature, "the update signing key of this build is not a valid Ed25519 key"},
  };
  for (const auto& c : refused) {
    const auto verified = verify_package(c.package, c.signature, c.key);
    ASSERT_FALSE(verified) << c.error;
    EXPECT_EQ(verified.error(), c.error);
  }
  EXPECT_FALSE(sign_package(package, keys.public_key)) << "a public key cannot sign";
}

TEST(UpdateVersion, ValidityAndOrder) {
  for (const char* valid : {"1.3.0", "1.4", "2", "1.4.0-beta.2", "1.4.0+build.7", "1.4.0-rc.1+linux", "10.0.0.1"})
    EXPECT_TRUE(is_valid_version(valid)) << valid;
  for (const char* invalid : {"", "..", ".", "1..2", "v1.4.0", "1.4.0/../x", "1.4.0-", "1.4.0+", "1.2.3.4.5",
                              "1.4 .0", "-1.4.0", "1.4.0-a/b", "12345678901234567890123456789012345678901234567890.1.2.3.4"})
    EXPECT_FALSE(is_valid_version(invalid)) << invalid;

  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.4.0", "1.3.0", 1},   {"1.3.0", "1.3.0", 0},      {"1.3", "1.3.0", 0},          {"1.10.0", "1.9.9", 1},
      {"1.3.0", "1.3.1", -1},  {"2.0.0", "1.99.99", 1},    {"1.4.0-rc.1", "1.4.0", -1},  {"1.4.0-rc.1", "1.3.0", 1},
      {"1.4.0-rc.2", "1.4.0-rc.10", -1}, {"1.4.0-1", "1.4.0-alpha", -1}, {"1.4.0-alpha.1", "1.4.0-alpha", 1},
      {"1.4.0+a", "1.4.0+b", 0}, {"01.4.0", "1.4.0", 0},   {"100000000000000000000.0.0", "99999999999999999999.0.0", 1},
  };
  for (const auto& c : cases) {
    const int got = compare_versions(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    const int back = compare_versions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(PackageArchive, AFolderComesBackWithContentsModesAndLinks) {
  testing::TempDir tmp;
  const fs::path source = tmp / "source";
  write_file(source / "vantore", "#!/bin/sh\necho new\n", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  write_file(source / "ui" / "index.html", "<!doctype html>");
  write_file(source / "ui" / "assets" / "app.js", std::string(100000, 'x'));
  fs::create_symlink("ui/index.html", source / "start-page");

  auto package = pack_folder(source);
  ASSERT_TRUE(package) << package.error();
  const fs::path into = tmp / "into";
  fs::create_directory(into);
  ASSERT_TRUE(unpack_package(*package, into));

  EXPECT_EQ(listing(into), listing(source));
  EXPECT_EQ(read_file(into / "vantore"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(into / "vantore").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read_file(into / "ui" / "assets" / "app.js"), std::string(100000, 'x'));
  ASSERT_TRUE(fs::is_symlink(into / "start-page"));
  EXPECT_EQ(fs::read_symlink(into / "start-page"), "ui/index.html");
}

TEST(PackageArchive, NamesLeavingTheFolderAreRefusedAndNothingLandsOutside) {
  struct Case {
    std::vector<PackageEntry> entries;
    std::string error;
  } cases[] = {
      {{{"../escaped", Kind::File, "x"}}, "the update package holds a file outside its folder: ../escaped"},
      {{{"ui/../../escaped", Kind::File, "x"}}, "the update package holds a file outside its folder: ui/../../escaped"},
      {{{"vantore", Kind::File, "ok"}, {"/tmp/escaped", Kind::File, "x"}},
       "the update package holds a file outside its folder: /tmp/escaped"},
      {{{"link", Kind::Symlink, "/etc"}}, "the update package holds a link pointing outside its folder: link"},
      {{{"ui/link", Kind::Symlink, "../../escaped"}}, "the update package holds a link pointing outside its folder: ui/link"},
      // A link that stays inside may not be written through.
      {{{"ui", Kind::Directory, ""}, {"inner", Kind::Symlink, "ui"}, {"inner/file", Kind::File, "x"}}, "cannot unpack inner/file"},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    const fs::path into = tmp / "a" / "into";
    fs::create_directories(into);
    auto package = pack_entries(c.entries);
    ASSERT_TRUE(package) << package.error();
    const auto unpacked = unpack_package(*package, into);
    ASSERT_FALSE(unpacked) << c.error;
    EXPECT_TRUE(unpacked.error().starts_with(c.error)) << unpacked.error();
    EXPECT_FALSE(fs::exists(tmp / "escaped")) << c.error;
    EXPECT_FALSE(fs::exists(tmp / "a" / "escaped")) << c.error;
    EXPECT_FALSE(fs::exists("/tmp/escaped")) << c.error;
  }
  testing::TempDir tmp;
  EXPECT_FALSE(unpack_package("not an archive", tmp.path()));
}

TEST(InstallRoot, OnlyAVersionsLayoutTheUserCanWriteUpdatesItself) {
  testing::TempDir tmp;
  const fs::path root = tmp / "install";
  write_file(root / "versions" / "1.3.0" / "vantore", "#!/bin/sh\n", fs::perms::owner_all);
  fs::create_symlink("versions/1.3.0", root / "current");

  // Reached through "current", as the program is started.
  const auto found = find_install_root(root / "current" / "vantore");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->root, fs::canonical(root));
  EXPECT_EQ(found->running_version_dir, fs::canonical(root / "versions" / "1.3.0"));
  EXPECT_EQ(found->program_name, "vantore");

  write_file(tmp / "build" / "vantore", "#!/bin/sh\n", fs::perms::owner_all);
  write_file(tmp / "other" / "versions" / "1.3.0" / "vantore", "#!/bin/sh\n", fs::perms::owner_all);  // no "current"
  struct Case {
    fs::path executable;
    std::string error;
  } cases[] = {
      {"/usr/bin/env", "This installation cannot update itself: it was installed by the system's package manager; "
                       "update it from there."},
      {tmp / "build" / "vantore", "This installation cannot update itself: " + fs::canonical(tmp / "build").string() +
                                      " is not a versions folder of a Vantore installation (it may be a build folder)."},
      {tmp / "other" / "versions" / "1.3.0" / "vantore",
       "This installation cannot update itself: " + fs::canonical(tmp / "other" / "versions" / "1.3.0").string() +
           " is not a versions folder of a Vantore installation (it may be a build folder)."},
      {tmp / "missing" / "vantore", "This installation cannot update itself: its program file cannot be found"},
  };
  for (const auto& c : cases) {
    const auto refused = find_install_root(c.executable);
    ASSERT_FALSE(refused) << c.executable;
    EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
  }
}

TEST(InstallRoot, SwitchingReplacesTheLinkAndPruningKeepsTwoVersions) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  for (const char* v : {"1.1.0", "1.2.0", "1.3.0", "1.4.0"}) write_file(root / "versions" / v / "vantore", v);
  fs::create_directory(root / "versions" / ".incoming-left-over");
  fs::create_symlink("versions/1.3.0", root / "current");

  ASSERT_TRUE(switch_current(root, "1.4.0"));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.4.0");
  EXPECT_EQ(read_file(root / "current" / "vantore"), "1.4.0");
  prune_versions(root, root / "versions" / "1.4.0", root / "versions" / "1.3.0");
  EXPECT_EQ(listing(root), (std::vector<std::string>{"current", "versions", "versions/1.3.0", "versions/1.3.0/vantore",
                                                     "versions/1.4.0", "versions/1.4.0/vantore"}));
}

// The default restart replaces the process with the new program and hands it the same
// arguments; run in a child so the test program itself stays.
TEST(RestartByExec, StartsTheNewProgramWithTheSameArguments) {
  testing::TempDir tmp;
  const fs::path out = tmp / "arguments";
  const fs::path program = tmp / "current" / "vantore";
  write_file(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out.string() + "'\n", fs::perms::owner_all);

  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all(std::istreambuf_iterator<char>(cmdline), {});
  std::string expected;
  for (std::size_t at = all.find('\0') + 1; at < all.size(); at = all.find('\0', at) + 1)
    expected += all.substr(at, all.find('\0', at) - at) + "\n";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)restart_by_exec(RestartRequest{"1.4.0", tmp.path(), program});
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(out), expected);

  const auto failed = restart_by_exec(RestartRequest{"1.4.0", tmp.path(), tmp / "nothing-here"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot start " + (tmp / "nothing-here").string() + ": No such file or directory");
}

}  // namespace
}  // namespace vantore
