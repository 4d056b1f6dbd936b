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
#include "shell/package_release.h"
#include "shell/package_signature.h"
#include "shell/update_version.h"
#include "shell/updater.h"
#include "support/app_identity.h"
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
      {package + "x", *signature, keys.public_key,
       "the update package's signature does not match; it was not installed"},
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
  for (const char* invalid : {"", "..", ".", "1..2", "v1.4.0", "1.4.0/../x", "1.4.0-", "1.4.0+", "1.2.3.4.5", "1.4 .0",
                              "-1.4.0", "1.4.0-a/b", "12345678901234567890123456789012345678901234567890.1.2.3.4"})
    EXPECT_FALSE(is_valid_version(invalid)) << invalid;

  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.4.0", "1.3.0", 1},
      {"1.3.0", "1.3.0", 0},
      {"1.3", "1.3.0", 0},
      {"1.10.0", "1.9.9", 1},
      {"1.3.0", "1.3.1", -1},
      {"2.0.0", "1.99.99", 1},
      {"1.4.0-rc.1", "1.4.0", -1},
      {"1.4.0-rc.1", "1.3.0", 1},
      {"1.4.0-rc.2", "1.4.0-rc.10", -1},
      {"1.4.0-1", "1.4.0-alpha", -1},
      {"1.4.0-alpha.1", "1.4.0-alpha", 1},
      {"1.4.0+a", "1.4.0+b", 0},
      {"01.4.0", "1.4.0", 0},
      {"100000000000000000000.0.0", "99999999999999999999.0.0", 1},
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
  write_file(source / "vantore", "#!/bin/sh\necho new\n",
             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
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
      {{{"ui/link", Kind::Symlink, "../../escaped"}},
       "the update package holds a link pointing outside its folder: ui/link"},
      // A link that stays inside may not be written through.
      {{{"ui", Kind::Directory, ""}, {"inner", Kind::Symlink, "ui"}, {"inner/file", Kind::File, "x"}},
       "cannot unpack inner/file"},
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

// Links are followed as the file system follows them: through each other, with ".." taken
// after each link is replaced by its target.
TEST(PackageArchive, LinksAreResolvedThroughEachOtherAndMayNotLeave) {
  testing::TempDir tmp;
  const fs::path root = tmp / "into";
  fs::create_directories(root / "ui" / "assets");
  write_file(root / "ui" / "assets" / "app.js", "x");
  fs::create_symlink("..", root / "ui" / "up");      // the package's top
  fs::create_symlink("up/..", root / "ui" / "out");  // looks like "ui", is above the top
  fs::create_symlink("assets/app.js", root / "ui" / "app");
  fs::create_symlink("ui/app", root / "main");
  fs::create_symlink("loop-b", root / "loop-a");
  fs::create_symlink("loop-a", root / "loop-b");
  fs::create_symlink("/usr/bin/id", root / "absolute");
  struct Case {
    const char* name;
    std::optional<fs::path> resolved;
  } cases[] = {
      {"main", fs::path("ui/assets/app.js")},
      {"ui/up/ui/app", fs::path("ui/assets/app.js")},
      {"ui/up", fs::path()},
      {"ui/missing/file", fs::path("ui/missing/file")},
      {"ui/out", std::nullopt},
      {"ui/out/into/main", std::nullopt},
      {"ui/../..", std::nullopt},
      {"loop-a", std::nullopt},
      {"absolute", std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_inside(root, c.name), c.resolved) << c.name;
}

TEST(PackageArchive, AChainOfLinksLeadingOutIsRefusedAfterUnpacking) {
  std::vector<PackageEntry> entries = {{"ui", Kind::Directory, ""}, {"ui/up", Kind::Symlink, ".."}};
  std::string previous = "up";
  for (int i = 1; i <= 12; ++i) {
    entries.push_back({"ui/p" + std::to_string(i), Kind::Symlink, previous + "/.."});
    previous = "p" + std::to_string(i);
  }
  entries.push_back({"vantore", Kind::Symlink, "ui/" + previous + "/usr/bin/id"});
  auto package = pack_entries(entries);
  ASSERT_TRUE(package) << package.error();
  testing::TempDir tmp;
  const auto unpacked = unpack_package(*package, tmp.path());
  ASSERT_FALSE(unpacked);
  EXPECT_TRUE(unpacked.error().starts_with("the update package holds a link pointing outside its folder: ui/"))
      << unpacked.error();

  // Links that stay inside through each other are kept.
  auto inside = pack_entries({{"ui", Kind::Directory, ""},
                              {"ui/index.html", Kind::File, "x"},
                              {"ui/up", Kind::Symlink, ".."},
                              {"start", Kind::Symlink, "ui/up/ui/index.html"}});
  ASSERT_TRUE(inside);
  testing::TempDir other;
  ASSERT_TRUE(unpack_package(*inside, other.path()));
  EXPECT_EQ(read_file(other / "start"), "x");
}

TEST(PackageRelease, OnlyTheOfferedNewerVersionForThisSystemPasses) {
  const std::string platform = kPlatform, arch = kArch;
  struct Case {
    ReleaseInfo release;
    const char* offered;
    std::string error;  // empty: passes
  } cases[] = {
      {{"1.4.0", platform, arch}, "1.4.0", ""},
      {{"1.4.0-rc.1", platform, arch}, "1.4.0-rc.1", ""},
      {{"1.2.0", platform, arch},
       "9.9.9",
       "the update package is version 1.2.0, not the offered 9.9.9; it was not installed"},
      {{"1.3.0", platform, arch},
       "1.3.0",
       "the update package's version 1.3.0 is not newer than the running 1.3.0; it was not installed"},
      {{"1.2.0", platform, arch},
       "1.2.0",
       "the update package's version 1.2.0 is not newer than the running 1.3.0; it was not installed"},
      {{"../x", platform, arch},
       "../x",
       "the update package is version ../x, not the offered ../x; it was not installed"},
      {{"1.4.0", "windows", arch},
       "1.4.0",
       "the update package is made for windows " + arch + ", not for this " + platform + " " + arch +
           "; it was not installed"},
      {{"1.4.0", platform, "i686"},
       "1.4.0",
       "the update package is made for " + platform + " i686, not for this " + platform + " " + arch +
           "; it was not installed"},
  };
  for (const auto& c : cases) {
    const auto checked = check_release(c.release, c.offered, "1.3.0");
    if (c.error.empty()) EXPECT_TRUE(checked) << checked.error();
    else EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }

  // The file inside the package round-trips through the entry vantore-package writes.
  testing::TempDir tmp;
  const auto entry = release_entry({"1.4.0", platform, arch});
  EXPECT_EQ(entry.path, "release.json");
  write_file(tmp / "release.json", entry.data);
  const auto read = read_release(tmp.path());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->version, "1.4.0");
  EXPECT_EQ(read->platform, platform);
  EXPECT_EQ(read->arch, arch);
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
      {"/usr/bin/env",
       "This installation cannot update itself: it was installed by the system's package manager; "
       "update it from there."},
      {tmp / "build" / "vantore",
       "This installation cannot update itself: " + fs::canonical(tmp / "build").string() +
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
  write_file(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out.string() + "'\n",
             fs::perms::owner_all);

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
