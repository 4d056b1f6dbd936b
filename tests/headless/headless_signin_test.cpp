// The headless driver in simulated mode, signing in against the dev server over real HTTP.

#include <cstdlib>
#include <map>
#include <memory>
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

class HeadlessSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver uses the platform's credential store: keep it away from any real keyring.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantore-test-bus", 1);
    unsetenv("DISPLAY");
  }

  // Runs the driver on the data folder with these command lines; answers keyed by id, events
  // in order.
  void run_driver(const std::vector<json>& commands) {
    std::string input;
    for (const auto& c : commands) input += c.dump() + "\n";
    std::istringstream in(input);
    std::ostringstream out;
    Options options;
    options.data_dir = dir_ / "data";
    options.simulated = true;
    options.start_ms = 1767261600000;
    ASSERT_EQ(run(options, in, out), 0);
    auto output = read_driver_output(out.str());
    answers_ = std::move(output.answers);
    events_ = std::move(output.events);
  }
  json result(int id) {
    EXPECT_TRUE(answers_[id]["ok"]) << answers_[id].dump();
    return answers_[id]["result"];
  }
  json cmd(int id, const std::string& name, json args = json::object()) {
    return {{"id", id}, {"cmd", name}, {"args", std::move(args)}};
  }

  std::unique_ptr<devserver::DevServer> server_ = std::make_unique<devserver::DevServer>();
  testing::TempDir dir_;
  std::map<int, json> answers_;
  std::vector<json> events_;
};

TEST_F(HeadlessSignIn, SignInRestartBrowserLinkOfflineListAndSignOut) {
  const std::string url = server_->base_url();
  run_driver({cmd(1, "sim.autostart", {{"enabled", nullptr}}),
              cmd(2, "login", {{"apiBase", url}, {"email", "ada@example.com"}, {"password", "ada-demo-1815"}}),
              cmd(3, "list_projects"), cmd(4, "acknowledge_policy"),
              cmd(5, "start_timer", {{"projectId", "prj-website"}}), cmd(6, "sim.advance", {{"seconds", 60}}),
              cmd(7, "stop_timer"), cmd(8, "sim.autostart", {{"enabled", false}})});
  EXPECT_TRUE(result(1)["autostart"].is_null());
  const json signed_in = result(2);
  EXPECT_TRUE(signed_in["signedIn"]);
  EXPECT_TRUE(signed_in["deviceSession"]);
  EXPECT_EQ(signed_in["policy"]["source"], "SERVER");
  EXPECT_EQ(result(3).size(), 3u);
  EXPECT_EQ(result(8)["autostart"], false);

  // A second run on the same data restores the session; revalidation refreshes it.
  run_driver({cmd(1, "get_state"), cmd(2, "sim.run", {{"task", "revalidate"}}),
              cmd(3, "start_device_link", {{"apiBase", url}}), cmd(4, "sim.run", {{"task", "device_link"}})});
  EXPECT_TRUE(result(1)["signedIn"]);
  EXPECT_EQ(result(1)["policy"]["source"], "CACHE");
  EXPECT_EQ(result(2)["policy"]["source"], "SERVER");
  EXPECT_EQ(result(3)["deviceLink"]["status"], "PENDING");
  EXPECT_EQ(result(4)["deviceLink"]["status"], "PENDING");
  EXPECT_EQ(server_->requests("POST", "/api/v1/agent/devices/token").size(), 1u);

  // With the server gone the list comes from the copy, and sign-out still works and keeps the slot.
  server_.reset();
  run_driver({cmd(1, "list_projects"), cmd(2, "logout"), cmd(3, "list_projects")});
  EXPECT_EQ(result(1).size(), 3u);
  EXPECT_FALSE(result(2)["signedIn"]);
  EXPECT_EQ(answers_[3]["error"]["code"], "UNAUTHORIZED");
}

}  // namespace
}  // namespace vantore::headless
