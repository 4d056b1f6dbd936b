// The update task against the dev server over real HTTP, installing into a real folder
// layout in a temporary directory, on the simulated clock.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "driver_output.h"
#include "headless_driver.h"
#include "server_fixture.h"
#include "api/http_transport.h"
#include "capture/base64.h"
#include "shell/install_root.h"
#include "shell/package_archive.h"
#include "shell/package_release.h"
#include "shell/package_signature.h"
#include "shell/update_task.h"
#include "support/app_identity.h"
#include "support/log.h"
#include "file_io.h"

namespace vantore {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = PackageEntry::Kind;

constexpr const char* kCheckPath = "/api/v1/agent/updates/linux/x86_64/1.3.0";
constexpr auto kPatience = std::chrono::seconds(20);

using testing::read_file;
using testing::write_file;

// Runs a command line; its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The ELF header of this test program (a program of this system) followed by a marker: what
// the updater checks before the switch, and distinct contents per version.
std::string program_text(const std::string& marker) {
  static const std::string header = [] {
    std::string bytes(64, '\0');
    std::ifstream("/proc/self/exe", std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }();
  return header + "\n" + marker + "\n";
}

ReleaseInfo release_of(const std::string& version) { return {version, kPlatform, kArch}; }

// The program files of one version, as vantore-package packs them.
std::vector<PackageEntry> program_of(const std::string& version) {
  return {{"vantore", Kind::File, program_text(version), 0755},
          {"vantore-headless", Kind::File, program_text("headless " + version), 0755},
          {"ui", Kind::Directory, "", 0755},
          {"ui/index.html", Kind::File, "page of " + version, 0644},
          release_entry(release_of(version))};
}

class UpdateTaskTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    root_ = fs::canonical(install_dir_.path());
    write_file(root_ / "versions" / "1.3.0" / "vantore", "#!/bin/sh\necho 1.3.0\n", fs::perms::owner_all);
    write_file(root_ / "versions" / "1.3.0" / "ui" / "index.html", "page of 1.3.0");
    fs::create_symlink("versions/1.3.0", root_ / "current");
    settings_.public_key = keys_.public_key;
    settings_.executable = root_ / "current" / "vantore";
    settings_.restart = [this](const RestartRequest& request) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      restarts_.push_back(request);
      restarted_.notify_all();
      return {};
    };
  }

  void sign_in() {
    ASSERT_TRUE(login().ok);
    ASSERT_TRUE(call("acknowledge_policy").ok);
  }

  // Offers `entries` as `version`, signed with the key the updater trusts unless told otherwise.
  void publish(const std::string& version, const std::vector<PackageEntry>& entries,
               std::optional<std::string> secret_key = std::nullopt) {
    auto package = pack_entries(entries);
    ASSERT_TRUE(package) << package.error();
    auto signature = sign_package(*package, secret_key.value_or(keys_.secret_key));
    ASSERT_TRUE(signature) << signature.error();
    devserver::UpdateRelease release;
    release.version = version;
    release.signature = *signature;
    release.file_name = "vantore-" + version + ".tar.gz";
    release.package = *package;
    server().set_update(std::move(release));
  }

  void pass() { task_->pass(engine()); }
  json update() { return fx().snapshot()["update"]; }
  std::size_t checks() { return requests_to("GET", "/api/v1/agent/updates/"); }
  std::size_t downloads() { return requests_to("GET", "/updates/"); }
  std::string current() { return fs::read_symlink(root_ / "current").string(); }
  std::vector<RestartRequest> restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  // The installation as it was before any update.
  void expect_untouched() {
    EXPECT_EQ(current(), "versions/1.3.0");
    EXPECT_EQ(file_names(root_), (std::vector<std::string>{"current", "versions"}));
    EXPECT_EQ(file_names(root_ / "versions"), std::vector<std::string>{"1.3.0"});
    EXPECT_EQ(read_file(root_ / "current" / "vantore"), "#!/bin/sh\necho 1.3.0\n");
    EXPECT_TRUE(restarts().empty());
  }
  void expect_installed(const std::string& version) {
    EXPECT_EQ(current(), "versions/" + version);
    EXPECT_EQ(read_file(root_ / "current" / "vantore"), program_text(version));
    EXPECT_EQ(read_file(root_ / "current" / "ui" / "index.html"), "page of " + version);
    EXPECT_EQ(file_names(root_ / "versions"), (std::vector<std::string>{"1.3.0", version})) << "the previous stays";
    EXPECT_EQ(file_names(root_), (std::vector<std::string>{"current", "versions"}));
    const auto done = restarts();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].version, version);
    EXPECT_EQ(done[0].executable, root_ / "current" / "vantore");
    EXPECT_EQ(update(), (json{{"available", version}, {"deferred", false}, {"installing", true}, {"error", nullptr}}));
  }

  log::Capture log_;
  testing::TempDir install_dir_;
  fs::path root_;
  SigningKeyPair keys_ = generate_signing_key_pair();
  UpdaterSettings settings_;
  std::mutex mutex_;
  std::condition_variable restarted_;
  std::vector<RestartRequest> restarts_;
  std::unique_ptr<UpdateTask> task_;

  // Each test makes its task once the settings are as it needs them.
  void make_task() { task_ = std::make_unique<UpdateTask>(settings_); }

  // A failing check is only logged, unless the employee pressed "Update now".
  void expect_check_failure_shown_only_on_request(const std::string& expected_error) {
    pass();
    EXPECT_EQ(update(), (json{{"available", nullptr}, {"deferred", false}, {"installing", false}, {"error", nullptr}}));
    bool logged = false;
    for (const auto& line : log_.lines())
      logged |= line.level == spdlog::level::info && line.target == log::kShell &&
                line.message.starts_with("update check failed: " + expected_error);
    EXPECT_TRUE(logged);
    ASSERT_TRUE(call("install_update").ok);
    pass();
    const json block = update();
    EXPECT_EQ(block["installing"], false);
    ASSERT_TRUE(block["error"].is_string()) << block;
    EXPECT_TRUE(block["error"].get<std::string>().starts_with(expected_error)) << block;
  }
};

TEST_F(UpdateTaskTest, AnUpdateFoundWhileTrackingInstallsRightAfterTheStop) {
  sign_in();
  ASSERT_TRUE(call("start_timer", {{"projectId", "prj-website"}}).ok);
  publish("1.4.0", program_of("1.4.0"));

  // The real loop: a pass at once, then 60-second waits that the stop cuts short.
  BackgroundTasks tasks;
  start_update_task(std::shared_ptr<Engine>(&engine(), [](Engine*) {}), tasks, settings_);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (update()["available"].is_null() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(update(), (json{{"available", "1.4.0"}, {"deferred", true}, {"installing", false}, {"error", nullptr}}));
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();

  ASSERT_TRUE(call("stop_timer").ok);
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(restarted_.wait_for(lock, kPatience, [this] { return !restarts_.empty(); }))
        << "the stop wakes the task long before its 60-second wait ends";
  }
  tasks.stop();
  expect_installed("1.4.0");
  EXPECT_EQ(checks(), 1u);
  EXPECT_TRUE(log_.contains(spdlog::level::info, log::kShell, "installing Vantore 1.4.0"));
}

TEST_F(UpdateTaskTest, ABreakDefersTheInstallUntilNothingRuns) {
  make_task();
  sign_in();
  ASSERT_TRUE(call("start_timer", {{"projectId", "prj-website"}}).ok);
  ASSERT_TRUE(call("take_break").ok);
  publish("1.4.0", program_of("1.4.0"));
  pass();
  EXPECT_EQ(update(), (json{{"available", "1.4.0"}, {"deferred", true}, {"installing", false}, {"error", nullptr}}));

  ASSERT_TRUE(call("resume_break").ok);
  EXPECT_TRUE(engine().update_wakeup().try_take()) << "resuming wakes the task";
  pass();
  EXPECT_EQ(update()["deferred"], true);
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();

  ASSERT_TRUE(call("stop_timer").ok);
  EXPECT_TRUE(engine().update_wakeup().try_take()) << "the stop wakes the task";
  pass();
  expect_installed("1.4.0");
  EXPECT_EQ(checks(), 1u) << "the install needs no second check";
}

TEST_F(UpdateTaskTest, InstallSwitchesCurrentAndKeepsOnlyThePreviousVersion) {
  make_task();
  write_file(root_ / "versions" / "1.1.0" / "vantore", "old");
  write_file(root_ / "versions" / "1.2.0" / "vantore", "older");
  sign_in();
  publish("1.4.0", program_of("1.4.0"));
  pass();
  expect_installed("1.4.0");
  const auto check = server().requests("GET", "/api/v1/agent/updates/");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].path, kCheckPath);
  const auto download = server().requests("GET", "/updates/");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].headers.find("Accept")->second, "application/octet-stream");
}

// The launcher went back from a version that did not start: offered again, it stays out; the
// next newer one installs.
TEST_F(UpdateTaskTest, AVersionUndoneAfterItFailedToStartIsNotInstalledAgain) {
  make_task();
  sign_in();
  ASSERT_TRUE(record_failed_version(root_, "1.4.0"));
  EXPECT_EQ(read_failed_version(root_), "1.4.0");
  publish("1.4.0", program_of("1.4.0"));
  pass();
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(current(), "versions/1.3.0");
  EXPECT_EQ(update()["available"], nullptr);
  EXPECT_TRUE(log_.contains(spdlog::level::warn, log::kShell,
                            "Vantore 1.4.0 did not start here after the last update; waiting for a newer version"));

  publish("1.5.0", program_of("1.5.0"));
  ASSERT_TRUE(call("install_update").ok);
  pass();
  EXPECT_EQ(current(), "versions/1.5.0");
  ASSERT_EQ(restarts().size(), 1u);
  EXPECT_EQ(restarts()[0].version, "1.5.0");
}

TEST_F(UpdateTaskTest, APackageSignedWithAnotherKeyIsRefusedBeforeUnpacking) {
  make_task();
  sign_in();
  publish("1.4.0", program_of("1.4.0"), generate_signing_key_pair().secret_key);
  pass();
  const json refused = {{"available", "1.4.0"},
                        {"deferred", false},
                        {"installing", false},
                        {"error", "the update package's signature does not match; it was not installed"}};
  EXPECT_EQ(update(), refused);
  EXPECT_EQ(downloads(), 1u);
  expect_untouched();

  pass();
  EXPECT_EQ(downloads(), 1u) << "a refused update is dropped until the next check";
  EXPECT_EQ(checks(), 1u);
  ASSERT_TRUE(call("install_update").ok);
  pass();
  EXPECT_EQ(checks(), 2u);
  EXPECT_EQ(downloads(), 2u);
  EXPECT_EQ(update(), refused);
  expect_untouched();
}

// Links that each look inside on their own but lead out through one another: "ui/up" is the
// package's top, each "ui/pN" climbs one folder above the previous, and "vantore" names
// /usr/bin/id through the last of them.
std::vector<PackageEntry> chain_out_to(const std::string& outside, int levels) {
  std::vector<PackageEntry> entries = {{"ui", Kind::Directory, "", 0755}, {"ui/up", Kind::Symlink, ".."}};
  std::string previous = "up";
  for (int i = 1; i <= levels; ++i) {
    entries.push_back({"ui/p" + std::to_string(i), Kind::Symlink, previous + "/.."});
    previous = "p" + std::to_string(i);
  }
  entries.push_back({"vantore", Kind::Symlink, "ui/" + previous + outside});
  return entries;
}

TEST_F(UpdateTaskTest, PackagesWithNamesOutsideTheirFolderAreRefused) {
  make_task();
  sign_in();
  struct Case {
    std::vector<PackageEntry> bad;
    std::string error;
  } cases[] = {
      {{{"../../escaped", Kind::File, "x"}}, "the update package holds a file outside its folder: ../../escaped"},
      {{{(install_dir_ / "escaped").string(), Kind::File, "x"}},
       "the update package holds a file outside its folder: " + (install_dir_ / "escaped").string()},
      {{{"ui/link", Kind::Symlink, "../../../escaped"}},
       "the update package holds a link pointing outside its folder: ui/link"},
      {chain_out_to("/usr/bin/id", 12), "the update package holds a link pointing outside its folder: "},
  };
  for (const auto& c : cases) {
    auto entries = program_of("1.4.0");
    std::erase_if(entries, [&](const PackageEntry& e) {
      return std::ranges::any_of(c.bad, [&](const PackageEntry& b) { return b.path == e.path; });
    });
    entries.insert(entries.end(), c.bad.begin(), c.bad.end());
    publish("1.4.0", entries);
    ASSERT_TRUE(call("install_update").ok);
    pass();
    ASSERT_TRUE(update()["error"].is_string()) << c.error;
    EXPECT_TRUE(update()["error"].get<std::string>().starts_with(c.error)) << update()["error"];
    EXPECT_EQ(update()["installing"], false);
    expect_untouched();
    EXPECT_FALSE(fs::exists(install_dir_ / "escaped"));
    EXPECT_FALSE(fs::exists(root_.parent_path() / "escaped"));
  }
}

// The version, platform and processor a package installs as come from its signed release
// file: an answer that offers an old package under a new version, or a package for another
// system, installs nothing.
TEST_F(UpdateTaskTest, TheSignedReleaseFileDecidesWhatIsInstalled) {
  make_task();
  sign_in();
  auto with_release = [](const std::string& version, std::optional<PackageEntry> release) {
    auto entries = program_of(version);
    std::erase_if(entries, [](const PackageEntry& e) { return e.path == kReleaseFileName; });
    if (release) entries.push_back(*release);
    return entries;
  };
  const std::string platform = kPlatform, arch = kArch;
  struct Case {
    std::string offered;
    std::vector<PackageEntry> entries;
    std::string error;
  } cases[] = {
      {"9.9.9", program_of("1.2.0"),
       "the update package is version 1.2.0, not the offered 9.9.9; it was not installed"},
      {"1.4.0", program_of("1.4.0-rc.1"),
       "the update package is version 1.4.0-rc.1, not the offered 1.4.0; it was not installed"},
      {"1.4.0", with_release("1.4.0", release_entry({"1.4.0", "windows", arch})),
       "the update package is made for windows " + arch + ", not for this " + platform + " " + arch +
           "; it was not installed"},
      {"1.4.0", with_release("1.4.0", release_entry({"1.4.0", platform, "riscv64"})),
       "the update package is made for " + platform + " riscv64, not for this " + platform + " " + arch +
           "; it was not installed"},
      {"1.4.0", with_release("1.4.0", std::nullopt),
       "the update package does not say which version it is (no release.json)"},
      {"1.4.0", with_release("1.4.0", PackageEntry{"release.json", Kind::Symlink, "ui/index.html"}),
       "the update package does not say which version it is (no release.json)"},
      {"1.4.0", with_release("1.4.0", PackageEntry{"release.json", Kind::File, R"({"version":"1.4.0"})"}),
       "the update package does not say which version it is (no release.json)"},
  };
  for (const auto& c : cases) {
    publish(c.offered, c.entries);
    ASSERT_TRUE(call("install_update").ok);
    pass();
    EXPECT_EQ(update(),
              (json{{"available", c.offered}, {"deferred", false}, {"installing", false}, {"error", c.error}}));
    expect_untouched();
  }
}

// The new program is checked before "current" moves: a program this computer cannot start
// never becomes the one that starts.
TEST_F(UpdateTaskTest, AProgramThatCannotStartHereIsRefusedBeforeTheSwitch) {
  make_task();
  sign_in();
  std::string other_machine = program_text("1.4.0");
  other_machine[18] = static_cast<char>(kArch == std::string("x86_64") ? 183 : 62);  // e_machine
  std::string thirty_two_bit = program_text("1.4.0");
  thirty_two_bit[4] = 1;  // ELFCLASS32
  const std::string cannot_start = "the update package's program vantore cannot start on this computer";
  struct Case {
    std::vector<PackageEntry> program;
    std::string error;
  } cases[] = {
      {{{"vantore", Kind::File, "#!/bin/sh\necho 1.4.0\n", 0755}},
       cannot_start + " (it is not a program of this system)"},
      {{{"vantore", Kind::File, other_machine, 0755}},
       cannot_start + " (it is not a " + std::string(kArch) + " program)"},
      {{{"vantore", Kind::File, thirty_two_bit, 0755}},
       cannot_start + " (it is not a " + std::string(kArch) + " program)"},
      {{{"vantore", Kind::File, program_text("1.4.0"), 0644}}, cannot_start + " (it is not executable)"},
      {{{"vantore", Kind::Directory, "", 0755}}, "the update package has no program vantore"},
      {{{"vantore", Kind::Symlink, "nowhere"}}, "the update package has no program vantore"},
      {{}, "the update package has no program vantore"},
  };
  for (const auto& c : cases) {
    auto entries = program_of("1.4.0");
    std::erase_if(entries, [](const PackageEntry& e) { return e.path == "vantore"; });
    entries.insert(entries.end(), c.program.begin(), c.program.end());
    publish("1.4.0", entries);
    ASSERT_TRUE(call("install_update").ok);
    pass();
    EXPECT_EQ(update()["error"], c.error);
    expect_untouched();
  }

  // A link to the program inside the package is followed.
  auto linked = program_of("1.4.0");
  std::erase_if(linked, [](const PackageEntry& e) { return e.path == "vantore"; });
  linked.push_back({"bin", Kind::Directory, "", 0755});
  linked.push_back({"bin/vantore", Kind::File, program_text("1.4.0"), 0755});
  linked.push_back({"vantore", Kind::Symlink, "bin/vantore"});
  publish("1.4.0", linked);
  ASSERT_TRUE(call("install_update").ok);
  pass();
  expect_installed("1.4.0");
}

TEST_F(UpdateTaskTest, ADownloadRefusedByTheServerIsReported) {
  make_task();
  sign_in();
  publish("1.4.0", program_of("1.4.0"));
  server().script("GET", "/updates/*", devserver::ScriptedAnswer{.status = 404, .body = "{}"});
  pass();
  EXPECT_EQ(update(), (json{{"available", "1.4.0"},
                            {"deferred", false},
                            {"installing", false},
                            {"error", "Download request failed with status: 404"}}));
  expect_untouched();
}

TEST_F(UpdateTaskTest, AnInstallationThatCannotUpdateItselfSaysSoWithoutDownloading) {
  settings_.executable = "/proc/self/exe";  // this test program, in the build folder
  make_task();
  sign_in();
  publish("1.4.0", program_of("1.4.0"));
  pass();
  const json block = update();
  EXPECT_EQ(block["installing"], false);
  EXPECT_EQ(block["available"], "1.4.0");
  ASSERT_TRUE(block["error"].is_string());
  EXPECT_TRUE(block["error"].get<std::string>().starts_with("This installation cannot update itself: ")) << block;
  EXPECT_EQ(downloads(), 0u);
  expect_untouched();
}

TEST_F(UpdateTaskTest, AFailedCheckIsShownOnlyAfterUpdateNow) {
  make_task();
  sign_in();
  server().script("GET", "/api/v1/agent/updates/*", devserver::ScriptedAnswer{.status = 500, .body = "{}"}, 2);
  expect_check_failure_shown_only_on_request("Update check failed with status: 500");
  EXPECT_EQ(checks(), 2u);
}

TEST_F(UpdateTaskTest, AnUnreachableServerIsShownOnlyAfterUpdateNow) {
  make_task();
  sign_in();
  const std::string port = server().base_url().substr(server().base_url().rfind(':') + 1);
  stop_server();
  expect_check_failure_shown_only_on_request("Failed to connect to 127.0.0.1 port " + port);
}

TEST_F(UpdateTaskTest, ChecksAreSixHoursApartUnlessUpdateNowIsPressed) {
  make_task();
  sign_in();
  pass();
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(update()["available"], nullptr) << "nothing newer: 204";

  host().advance_ms(21599 * 1000);
  pass();
  EXPECT_EQ(checks(), 1u) << "21599 s after the last check";
  host().advance_ms(1000);
  pass();
  EXPECT_EQ(checks(), 2u) << "21600 s after the last check";

  ASSERT_TRUE(call("install_update").ok);
  pass();
  EXPECT_EQ(checks(), 3u) << "Update now checks at once";
  pass();
  EXPECT_EQ(checks(), 3u) << "and only once";

  host().wall_jump_ms(-3600 * 1000);
  pass();
  EXPECT_EQ(checks(), 4u) << "a clock set back before the last check does not hold checks off";
}

TEST_F(UpdateTaskTest, UpdateNowWhileSignedOutChecksNothingAndReportsNothing) {
  make_task();
  const auto reply = call("install_update");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["signedIn"], false) << "the answer is the snapshot";
  pass();
  EXPECT_EQ(checks(), 0u);
  EXPECT_EQ(update(), (json{{"available", nullptr}, {"deferred", false}, {"installing", false}, {"error", nullptr}}));
  for (const auto& line : log_.lines()) EXPECT_FALSE(line.message.starts_with("update check")) << line.message;

  // The request was taken: signing in later does not turn it into a reported failure.
  server().script("GET", "/api/v1/agent/updates/*", devserver::ScriptedAnswer{.status = 500, .body = "{}"});
  sign_in();
  pass();
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(update()["error"], nullptr);
}

// The way a release is offered by hand: keys and package from vantore-package, the release
// put to the dev server through its control surface.
TEST_F(UpdateTaskTest, APackageMadeByThePackagingToolInstalls) {
  const std::string tool = VANTORE_PACKAGE_BIN;
  const fs::path key_file = install_dir_ / "update.key";
  const auto [pair_text, pair_status] = run(tool + " keygen");
  ASSERT_EQ(pair_status, 0);
  std::istringstream pair_lines(pair_text);
  std::string label, public_key, secret_key;
  pair_lines >> label >> public_key;
  EXPECT_EQ(label, "public-key");
  pair_lines >> label >> secret_key;
  EXPECT_EQ(label, "secret-key");
  const auto signed_by_pair = sign_package("bytes", secret_key);
  ASSERT_TRUE(signed_by_pair);
  EXPECT_TRUE(verify_package("bytes", *signed_by_pair, public_key)) << "the printed keys belong together";

  const auto [key_text, key_status] = run(tool + " keygen --secret-key-file " + key_file.string());
  ASSERT_EQ(key_status, 0);
  ASSERT_TRUE(key_text.starts_with("public-key "));
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  settings_.public_key = key_text.substr(std::string("public-key ").size());
  make_task();

  const fs::path release = install_dir_ / "release";
  write_file(release / "vantore", program_text("1.4.0"), fs::perms::owner_all);
  write_file(release / "ui" / "index.html", "page of 1.4.0");
  write_file(release / "release.json", R"({"version":"0.0.1"})");  // replaced by the tool's own
  const fs::path package = install_dir_ / "vantore-1.4.0.tar.gz";
  const fs::path body = install_dir_ / "update.json";
  const auto [signature, pack_status] =
      run(tool + " pack --folder " + release.string() + " --secret-key-file " + key_file.string() + " --out " +
          package.string() + " --version 1.4.0 --control-json " + body.string());
  ASSERT_EQ(pack_status, 0);
  const json control = json::parse(read_file(body));
  EXPECT_EQ(control["version"], "1.4.0");
  EXPECT_EQ(control["signature"].get<std::string>() + "\n", signature);
  EXPECT_EQ(control["fileName"], "vantore-1.4.0.tar.gz");
  const std::string bytes = read_file(package);
  EXPECT_EQ(control["packageBase64"],
            base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  EXPECT_EQ(run(tool + " pack --folder " + release.string()).second, 2) << "usage errors";
  EXPECT_EQ(run(tool + " pack --folder " + release.string() + " --secret-key-file " + key_file.string() + " --out " +
                package.string())
                .second,
            2)
      << "the version is part of every package";
  EXPECT_EQ(run(tool + " unknown").second, 2);

  const auto put = api::perform_http(
      {"PUT", server().base_url() + "/__control/update", {{"Content-Type", "application/json"}}, control.dump()}, {});
  ASSERT_TRUE(put) << put.error();
  ASSERT_EQ(put->status, 200) << put->body;
  sign_in();
  pass();
  EXPECT_EQ(current(), "versions/1.4.0");
  EXPECT_EQ(read_file(root_ / "current" / "ui" / "index.html"), "page of 1.4.0");
  EXPECT_EQ(json::parse(read_file(root_ / "current" / "release.json")),
            (json{{"version", "1.4.0"}, {"platform", kPlatform}, {"arch", kArch}}));
  EXPECT_EQ(update()["installing"], true);
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(UpdateTaskTest, TheHeadlessDriverRunsAPassOnRequest) {
  sign_in();  // the session row the driver restores
  publish("1.4.0", program_of("1.4.0"));
  headless::Options options;
  options.data_dir = fx().data_dir();
  options.simulated = true;
  options.start_ms = testing::kDefaultStartMs;
  options.update = settings_;
  fx_.reset();  // the driver opens the same data folder

  std::istringstream in(R"({"id":1,"cmd":"sim.run","args":{"task":"update"}})"
                        "\n"
                        R"({"id":2,"cmd":"sim.run","args":{"task":"nothing"}})"
                        "\n");
  std::ostringstream out;
  ASSERT_EQ(headless::run(options, in, out), 0);
  const auto output = headless::read_driver_output(out.str());
  EXPECT_EQ(output.answers.at(1)["ok"], true) << out.str();
  EXPECT_EQ(output.answers.at(1)["result"]["update"]["installing"], true);
  EXPECT_EQ(output.answers.at(2)["error"], "unknown task nothing");
  EXPECT_EQ(current(), "versions/1.4.0");
  ASSERT_EQ(restarts().size(), 1u);
  EXPECT_EQ(restarts()[0].executable, root_ / "current" / "vantore");
}

// The restart helper (the headless driver) started as a child through "current" on the test's
// data folder, trusting the test's update key, with pipes to its standard input and output.
class HelperProcess {
 public:
  HelperProcess(const fs::path& program, const fs::path& data, const std::string& public_key) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    const std::string start_ms = std::to_string(testing::kDefaultStartMs);
    pid_ = fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
      ::setenv("VANTORE_TEST_UPDATE_KEY", public_key.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), "--data-dir", data.c_str(), "--simulated", "--start-ms",
              start_ms.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }

  bool started() const { return pid_ > 0; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next whole line of output, or empty when the output ended.
  std::string read_line() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Waits until the process runs `program` (it replaced itself with it).
  bool wait_for_program(const fs::path& program) {
    const fs::path exe = fs::path("/proc") / std::to_string(pid_) / "exe";
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::error_code error;
    while (fs::read_symlink(exe, error) != program && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::read_symlink(exe, error) == program;
  }

  fs::path program() const {
    std::error_code error;
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid_) / "exe", error);
  }

  // Ends the input, reads the rest of the output and waits for the exit: the output and
  // whether the process ended normally with 0.
  std::pair<std::string, bool> finish() {
    ::close(in_);
    std::string output = std::move(pending_);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(out_);
    int status = 0;
    const bool waited = waitpid(pid_, &status, 0) == pid_;
    return {output, waited && WIFEXITED(status) && WEXITSTATUS(status) == 0};
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

// The whole restart with a real program: the headless driver, started through "current",
// installs the new version and replaces itself with it; the new process goes on answering on
// the same pipes with the same data folder.
TEST_F(UpdateTaskTest, TheHeadlessProgramRestartsIntoTheInstalledVersion) {
  const fs::path helper = VANTORE_RESTART_HELPER_BIN;
  const std::string name = helper.filename().string();
  fs::copy_file(helper, root_ / "versions" / "1.3.0" / name);
  const std::string program = read_file(helper);
  publish("1.4.0", {{name, Kind::File, program, 0755},
                    {"ui", Kind::Directory, "", 0755},
                    {"ui/index.html", Kind::File, "page of 1.4.0", 0644},
                    release_entry(release_of("1.4.0"))});
  sign_in();  // the session the program restores
  const fs::path data = fx().data_dir();
  fx_.reset();

  HelperProcess child(root_ / "current" / name, data, keys_.public_key);
  ASSERT_TRUE(child.started());
  child.send(R"({"id":1,"cmd":"sim.run","args":{"task":"update"}})");
  // The next line is sent only once the new program runs, so the old one cannot swallow it.
  EXPECT_TRUE(child.wait_for_program(root_ / "versions" / "1.4.0" / name)) << child.program();
  child.send(R"({"id":2,"cmd":"get_state"})");
  const auto [output, clean_exit] = child.finish();
  EXPECT_TRUE(clean_exit);

  const auto answers = headless::read_driver_output(output).answers;
  EXPECT_FALSE(answers.contains(1)) << "the pass ends in the restart";
  ASSERT_TRUE(answers.contains(2)) << output;
  EXPECT_EQ(answers.at(2)["result"]["signedIn"], true);
  EXPECT_EQ(answers.at(2)["result"]["update"]["installing"], false) << "a fresh process";
  EXPECT_EQ(current(), "versions/1.4.0");
  EXPECT_EQ(file_names(root_ / "versions"), (std::vector<std::string>{"1.3.0", "1.4.0"}));
}

// A new program that passes the checks but still cannot be started (here only the start of a
// real program's header): "current" goes back, the running version goes on and says why.
TEST_F(UpdateTaskTest, WhenTheNewProgramCannotStartCurrentGoesBackAndTheOldOneKeepsRunning) {
  const fs::path helper = VANTORE_RESTART_HELPER_BIN;
  const std::string name = helper.filename().string();
  fs::copy_file(helper, root_ / "versions" / "1.3.0" / name);
  publish("1.4.0", {{name, Kind::File, read_file(helper).substr(0, 64), 0755},
                    {"ui", Kind::Directory, "", 0755},
                    {"ui/index.html", Kind::File, "page of 1.4.0", 0644},
                    release_entry(release_of("1.4.0"))});
  sign_in();
  const fs::path data = fx().data_dir();
  fx_.reset();

  HelperProcess child(root_ / "current" / name, data, keys_.public_key);
  ASSERT_TRUE(child.started());
  child.send(R"({"id":1,"cmd":"sim.run","args":{"task":"update"}})");
  std::string line;
  for (line = child.read_line(); !line.empty() && !line.starts_with(R"({"id":1)"); line = child.read_line()) {
  }
  ASSERT_FALSE(line.empty()) << "the failed restart answers the pass";
  const json answer = json::parse(line);
  const json block = answer["result"]["update"];
  EXPECT_EQ(block["installing"], false);
  ASSERT_TRUE(block["error"].is_string()) << block;
  EXPECT_TRUE(
      block["error"].get<std::string>().starts_with("cannot start " + (root_ / "current" / name).string() + ": "))
      << block;
  EXPECT_EQ(current(), "versions/1.3.0") << "the next start runs the version that works";
  EXPECT_EQ(child.program(), root_ / "versions" / "1.3.0" / name);

  child.send(R"({"id":2,"cmd":"get_state"})");
  const auto [output, clean_exit] = child.finish();
  EXPECT_TRUE(clean_exit);
  const auto answers = headless::read_driver_output(output).answers;
  ASSERT_TRUE(answers.contains(2)) << output;
  EXPECT_EQ(answers.at(2)["result"]["signedIn"], true) << "the same process goes on";
  EXPECT_EQ(answers.at(2)["result"]["update"]["error"], block["error"]);
}

}  // namespace
}  // namespace vantore
