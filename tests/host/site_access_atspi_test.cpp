// The agent (vantore-headless on the real Linux host) and the desktop's accessibility switch,
// on a private X server with a private D-Bus session, accessibility bus and dconf database
// (run_with_x.sh --atspi: HOME and XDG_CONFIG_HOME are throw-away folders, so the machine's
// own settings are never touched). A segment that records sites turns the switch on; its
// end, the agent's exit and the next start after a crash turn it off and put the GSettings
// key org.gnome.desktop.interface toolkit-accessibility back as it was; a switch that was on
// before stays on. Firefox ESR, started while the switch was off, then shows its address.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dev_server.h"
#include "driver_process.h"
#include "engine/site_access.h"
#include "queue_file.h"
#include "sites/address_reader_atspi.h"
#include "browser_fixture.h"
#include "temp_dir.h"
#include "x11_fixture.h"

namespace vantore {
namespace {

using Clock = std::chrono::steady_clock;
using headless::DriverProcess;
using headless::QueueFile;
using nlohmann::json;
namespace fs = std::filesystem;

// IsEnabled as the session's accessibility bus launcher reports it (nothing when it does not answer).
std::optional<bool> switch_on() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool on = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return on;
}

// The key as stored in the private dconf database: "true", "false", or "" when never set.
std::string stored_key() {
  testing::ChildProcess dconf({"dconf", "read", "/org/gnome/desktop/interface/toolkit-accessibility"});
  return dconf.read_line();
}

bool wait_for_switch(bool on) {
  for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
    if (switch_on() == on) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class SiteAccessOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::atspi_unavailable("dconf xsetroot")) GTEST_SKIP() << *why;
    // The private session's own settings, never the machine's.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(config && std::string_view(config).starts_with("/tmp/")) << "not a private XDG_CONFIG_HOME";
    ASSERT_EQ(switch_on(), false) << "the private session's switch starts off, as on a desktop as shipped";
    ASSERT_EQ(stored_key(), "");
    // The start's capture check refuses a black screen.
    ASSERT_EQ(testing::run_tool({"xsetroot", "-solid", "#3a6ea5"}), 0);

    json policy = server_.policy();
    policy["appTracking"] = "APPS_AND_SITES";
    policy["screenshotsPerSlot"] = 0;
    policy["screenshotsPerSlotMin"] = 0;
    server_.set_policy(policy);
  }

  // The agent on the real host, signed in (the first time) with the sites policy accepted.
  std::unique_ptr<DriverProcess> start_agent() {
    auto agent = std::make_unique<DriverProcess>(
        VANTORE_HEADLESS_BIN, std::vector<std::string>{"--data-dir", data_.string()}, dir_.path() / "agent.log");
    if (!signed_in_) {
      auto login =
          agent->call(++id_, "login",
                      {{"apiBase", server_.base_url()}, {"email", "ada@example.com"}, {"password", "ada-demo-1815"}});
      EXPECT_TRUE(login && (*login)["ok"] == true) << (login ? login->dump() : log());
      auto accepted = agent->call(++id_, "acknowledge_policy");
      EXPECT_TRUE(accepted && (*accepted)["ok"] == true) << (accepted ? accepted->dump() : log());
      signed_in_ = true;
    } else {
      EXPECT_TRUE(agent->call(++id_, "get_state")) << log();  // answered once set-up is done
    }
    return agent;
  }

  json call(DriverProcess& agent, const std::string& cmd) {
    auto answer = agent.call(++id_, cmd);
    EXPECT_TRUE(answer && (*answer)["ok"] == true) << cmd << ": " << (answer ? answer->dump() : log());
    return answer ? (*answer)["result"] : json();
  }

  void start_timer(DriverProcess& agent) {
    auto started = agent.call(++id_, "start_timer", {{"projectId", "prj-website"}});
    ASSERT_TRUE(started && (*started)["ok"] == true) << (started ? started->dump() : log());
  }

  // The row that says the agent turned the switch on, as another reader of the queue sees it.
  std::optional<std::string> switch_row() {
    QueueFile queue(data_ / "vantore-queue.sqlite3");
    auto rows = queue.rows("SELECT value FROM kv WHERE key = ?1", {kAccessibilitySwitchKey});
    if (rows.empty()) return std::nullopt;
    return rows.front()["value"].get<std::string>();
  }

  std::string log() const {
    std::ifstream in(dir_.path() / "agent.log");
    return "agent log:\n" + std::string(std::istreambuf_iterator<char>(in), {});
  }

  devserver::DevServer server_;
  testing::TempDir dir_;
  fs::path data_ = dir_.path() / "data";
  bool signed_in_ = false;
  int id_ = 0;
};

TEST_F(SiteAccessOnTheDesktop, TurnedOnForSitesAndPutBackAtTheEndAtExitAndAfterACrash) {
  {
    auto agent = start_agent();
    start_timer(*agent);
    ASSERT_TRUE(wait_for_switch(true)) << log();
    EXPECT_EQ(stored_key(), "true");  // the launcher stores the switch: a persistent change
    EXPECT_EQ(switch_row(), R"({"stored":null})");
    const json sites = call(*agent, "get_state")["siteRecording"];
    EXPECT_EQ(sites["available"], true) << sites;
    EXPECT_TRUE(sites["info"].is_string()) << sites;

    call(*agent, "stop_timer");
    ASSERT_TRUE(wait_for_switch(false)) << log();
    EXPECT_EQ(stored_key(), "");  // never set again, as before
    EXPECT_EQ(switch_row(), std::nullopt);

    start_timer(*agent);
    ASSERT_TRUE(wait_for_switch(true)) << log();
    EXPECT_EQ(agent->finish(), 0);  // the end of its input: an orderly exit
    EXPECT_EQ(switch_on(), false);
    EXPECT_EQ(stored_key(), "");
    EXPECT_EQ(switch_row(), std::nullopt);
  }
  {
    auto agent = start_agent();
    start_timer(*agent);
    ASSERT_TRUE(wait_for_switch(true)) << log();
    agent->kill_now();
    EXPECT_EQ(switch_on(), true);
    EXPECT_EQ(switch_row(), R"({"stored":null})");
  }
  // The next start puts it back before anything else.
  auto agent = start_agent();
  EXPECT_EQ(switch_on(), false);
  EXPECT_EQ(stored_key(), "");
  EXPECT_EQ(switch_row(), std::nullopt);
  EXPECT_EQ(agent->finish(), 0);
  EXPECT_NE(log().find("turned the desktop's accessibility switch off again after the previous run"), std::string::npos)
      << log();
}

TEST_F(SiteAccessOnTheDesktop, ASwitchThatWasOnBeforeStaysOn) {
  // Turned on by someone else, through the launcher (which stores it).
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  g_object_unref(bus);
  ASSERT_TRUE(reply);
  g_variant_unref(reply);
  ASSERT_EQ(stored_key(), "true");

  auto agent = start_agent();
  start_timer(*agent);
  // Several ticks with the sites segment open, then its end and the exit.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(switch_row(), std::nullopt);
  EXPECT_TRUE(call(*agent, "get_state")["siteRecording"]["info"].is_null());
  call(*agent, "stop_timer");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(agent->finish(), 0);
  EXPECT_EQ(switch_on(), true);
  EXPECT_EQ(stored_key(), "true");

  // Put back for the other cases of this program, which share the session.
  GDBusConnection* again = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* off =
      g_dbus_connection_call_sync(again, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(FALSE)),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (off) g_variant_unref(off);
  g_object_unref(again);
  testing::run_tool({"dconf", "reset", "/org/gnome/desktop/interface/toolkit-accessibility"});
}

TEST_F(SiteAccessOnTheDesktop, FirefoxStartedWhileTheSwitchWasOffShowsItsAddressOnceTheAgentTurnsItOn) {
  if (auto why = testing::atspi_unavailable("firefox-esr python3")) GTEST_SKIP() << *why;
  testing::ProbePage page(dir_.path() / "site");
  ASSERT_TRUE(page.running());
  // A fresh profile that opens the page and nothing else.
  const fs::path profile = dir_.path() / "firefox";
  fs::create_directories(profile);
  std::ofstream(profile / "user.js") << R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.tabs.firefox-view", false);
)";
  testing::ChildProcess firefox(
      {"firefox-esr", "--no-remote", "--new-instance", "--profile", profile.string(), page.address()});
  ASSERT_GT(firefox.pid(), 0);

  const auto launched = Clock::now();
  const X11ForegroundReading reading = testing::wait_for_probe_page(std::chrono::seconds(90));
  ASSERT_TRUE(testing::shows_probe_page(reading))
      << "Firefox's window did not come to the front: " << reading.sample.title.value_or("(none)");
  ASSERT_TRUE(reading.pid);
  std::printf("Firefox ESR showed the page %.1f s after its start\n",
              std::chrono::duration<double>(Clock::now() - launched).count());

  // With the switch off Firefox is not on the accessibility bus at all.
  AtspiAddressReader reader;
  EXPECT_EQ(reader.read_field(*reading.pid, reading.sample.title).field, AddressField::Unpublished);

  auto agent = start_agent();
  start_timer(*agent);
  ASSERT_TRUE(wait_for_switch(true)) << log();
  const auto switched = Clock::now();
  AddressReading read;
  for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
    read = reader.read_field(*reading.pid, reading.sample.title);
    if (read.field == AddressField::Read) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(read.text, page.address());
  std::printf("Firefox ESR published its address bar %.1f s after the switch went on\n",
              std::chrono::duration<double>(Clock::now() - switched).count());

  // The agent's own probe reads it too: the segment's sites, written with its next save (at most
  // half a minute away), have the site. Waiting for that save, rather than a fixed moment, keeps
  // a loaded machine's slower probe from failing the case.
  QueueFile queue(data_ / "vantore-queue.sqlite3");
  const auto sites_saved = [&] { return !queue.rows("SELECT sites_json FROM local_interval_sites").empty(); };
  for (auto until = Clock::now() + std::chrono::seconds(90); Clock::now() < until && !sites_saved();)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(call(*agent, "get_state")["siteRecording"]["available"], true);
  call(*agent, "stop_timer");
  const auto sites = queue.rows("SELECT sites_json FROM local_interval_sites");
  ASSERT_EQ(sites.size(), 1u) << log();
  const json list = json::parse(sites.front()["sites_json"].get<std::string>());
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0]["appName"], "127.0.0.1") << list;
  EXPECT_EQ(agent->finish(), 0);
  EXPECT_EQ(switch_on(), false);
  EXPECT_EQ(stored_key(), "");
}

TEST_F(SiteAccessOnTheDesktop, ChromiumWithoutItsAccessibilityOptionIsNamedWithWhatToDo) {
  if (auto why = testing::atspi_unavailable("chromium python3")) GTEST_SKIP() << *why;
  testing::ProbePage page(dir_.path() / "site");
  ASSERT_TRUE(page.running());
  // Started as a menu entry starts it, without --force-renderer-accessibility.
  testing::ChildProcess chromium({"chromium", "--no-sandbox", "--password-store=basic", "--no-first-run",
                                  "--no-default-browser-check", "--disable-gpu",
                                  "--user-data-dir=" + (dir_.path() / "chromium").string(), page.address()});
  ASSERT_GT(chromium.pid(), 0);
  ASSERT_TRUE(testing::shows_probe_page(testing::wait_for_probe_page(std::chrono::seconds(40))))
      << "Chromium's window did not come to the front";

  auto agent = start_agent();
  start_timer(*agent);
  ASSERT_TRUE(wait_for_switch(true)) << log();
  json sites;
  for (auto until = Clock::now() + std::chrono::seconds(40); Clock::now() < until;) {
    sites = call(*agent, "get_state")["siteRecording"];
    if (sites["available"] == false) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(sites["available"], false) << sites;
  const std::string error = sites["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("Chromium")) << error;
  EXPECT_NE(error.find("--force-renderer-accessibility"), std::string::npos) << error;
  EXPECT_EQ(agent->finish(), 0);
}

}  // namespace
}  // namespace vantore
