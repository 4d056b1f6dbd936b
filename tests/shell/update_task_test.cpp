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
#include "shell/package_archive.h"
#include "shell/package_signature.h"
#include "shell/update_task.h"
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

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The program files of one version, as the release build packs them.
std::vector<PackageEntry> program_of(const std::string& version) {
  return {{"vantore", Kind::File, "#!/bin/sh\necho " + version + "\n", 0755},
          {"vantore-headless", Kind::File, "#!/bin/sh\n", 0755},
          {"ui", Kind::Directory, "", 0755},
          {"ui/index.html", Kind::File, "page of " + version, 0644}};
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
    EXPECT_EQ(listing(root_), (std::vector<std::string>{"current", "versions"}));
    EXPECT_EQ(listing(root_ / "versions"), std::vector<std::string>{"1.3.0"});
    EXPECT_EQ(read_file(root_ / "current" / "vantore"), "#!/bin/sh\necho 1.3.0\n");
    EXPECT_TRUE(restarts().empty());
  }
  void expect_installed(const std::string& version) {
    EXPECT_EQ(current(), "versions/" + version);
    EXPECT_EQ(read_file(root_ / "current" / "vantore"), "#!/bin/sh\necho " + version + "\n");
    EXPECT_EQ(read_file(root_ / "current" / "ui" / "index.html"), "page of " + version);
    EXPECT_EQ(listing(root_ / "versions"), (std::vector<std::string>{"1.3.0", version})) << "the previous stays";
    EXPECT_EQ(listing(root_), (std::vector<std::string>{"current", "versions"}));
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

TEST_F(UpdateTaskTest, PackagesWithNamesOutsideTheirFolderAreRefused) {
  make_task();
  sign_in();
  struct Case {
    PackageEntry bad;
    std::string error;
  } cases[] = {
      {{"../../escaped", Kind::File, "x"}, "the update package holds a file outside its folder: ../../escaped"},
      {{(install_dir_ / "escaped").string(), Kind::File, "x"},
       "the update package holds a file outside its folder: " + (install_dir_ / "escaped").string()},
      {{"ui/link", Kind::Symlink, "../../../escaped"}, "the update package holds a link pointing outside its folder: ui/link"},
  };
  for (const auto& c : cases) {
    auto entries = program_of("1.4.0");
    entries.push_back(c.bad);
    publish("1.4.0", entries);
    ASSERT_TRUE(call("install_update").ok);
    pass();
    EXPECT_EQ(update()["error"], c.error);
    EXPECT_EQ(update()["installing"], false);
    expect_untouched();
    EXPECT_FALSE(fs::exists(install_dir_ / "escaped"));
    EXPECT_FALSE(fs::exists(root_.parent_path() / "escaped"));
  }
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
  write_file(release / "vantore", "#!/bin/sh\necho 1.4.0\n", fs::perms::owner_all);
  write_file(release / "ui" / "index.html", "page of 1.4.0");
  const fs::path package = install_dir_ / "vantore-1.4.0.tar.gz";
  const fs::path body = install_dir_ / "update.json";
  const auto [signature, pack_status] = run(tool + " pack --folder " + release.string() + " --secret-key-file " +
                                            key_file.string() + " --out " + package.string() +
                                            " --version 1.4.0 --control-json " + body.string());
  ASSERT_EQ(pack_status, 0);
  const json control = json::parse(read_file(body));
  EXPECT_EQ(control["version"], "1.4.0");
  EXPECT_EQ(control["signature"].get<std::string>() + "\n", signature);
  EXPECT_EQ(control["fileName"], "vantore-1.4.0.tar.gz");
  const std::string bytes = read_file(package);
  EXPECT_EQ(control["packageBase64"],
            base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  EXPECT_EQ(run(tool + " pack --folder " + release.string()).second, 2) << "usage errors";
  EXPECT_EQ(run(tool + " unknown").second, 2);

  const auto put = api::perform_http(
      {"PUT", server().base_url() + "/__control/update", {{"Content-Type", "application/json"}}, control.dump()}, {});
  ASSERT_TRUE(put) << put.error();
  ASSERT_EQ(put->status, 200) << put->body;
  sign_in();
  pass();
  EXPECT_EQ(current(), "versions/1.4.0");
  EXPECT_EQ(read_file(root_ / "current" / "ui" / "index.html"), "page of 1.4.0");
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

// The whole restart with a real program: the headless driver, started through "current",
// installs the new version and replaces itself with it; the new process goes on answering on
// the same pipes with the same data folder.
TEST_F(UpdateTaskTest, TheHeadlessProgramRestartsIntoTheInstalledVersion) {
  const fs::path helper = VANTORE_RESTART_HELPER_BIN;
  const std::string name = helper.filename().string();
  fs::copy_file(helper, root_ / "versions" / "1.3.0" / name);
  const std::string program = read_file(helper);
  publish("1.4.0", {{name, Kind::File, program, 0755}, {"ui", Kind::Directory, "", 0755},
                    {"ui/index.html", Kind::File, "page of 1.4.0", 0644}});
  sign_in();  // the session the program restores
  const fs::path data = fx().data_dir();
  fx_.reset();

  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const std::string start_ms = std::to_string(testing::kDefaultStartMs);
  const std::string started_as = (root_ / "current" / name).string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    ::setenv("VANTORE_TEST_UPDATE_KEY", keys_.public_key.c_str(), 1);
    ::execl(started_as.c_str(), started_as.c_str(), "--data-dir", data.c_str(), "--simulated", "--start-ms",
            start_ms.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  auto send = [&](const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(to_child[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };

  send(R"({"id":1,"cmd":"sim.run","args":{"task":"update"}})");
  // The next line is sent only once the new program runs, so the old one cannot swallow it.
  const fs::path exe = fs::path("/proc") / std::to_string(child) / "exe";
  const fs::path installed = root_ / "versions" / "1.4.0" / name;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::error_code error;
  while (fs::read_symlink(exe, error) != installed && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fs::read_symlink(exe, error), installed);
  send(R"({"id":2,"cmd":"get_state"})");
  ::close(to_child[1]);

  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(from_child[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const auto answers = headless::read_driver_output(output).answers;
  EXPECT_FALSE(answers.contains(1)) << "the pass ends in the restart";
  ASSERT_TRUE(answers.contains(2)) << output;
  EXPECT_EQ(answers.at(2)["result"]["signedIn"], true);
  EXPECT_EQ(answers.at(2)["result"]["update"]["installing"], false) << "a fresh process";
  EXPECT_EQ(current(), "versions/1.4.0");
  EXPECT_EQ(listing(root_ / "versions"), (std::vector<std::string>{"1.3.0", "1.4.0"}));
}

}  // namespace
}  // namespace vantore
