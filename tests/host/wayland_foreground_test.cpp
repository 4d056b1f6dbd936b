// The window in front in a Wayland session, against a real compositor (headless sway, started
// by run_with_sway.sh) that lists its windows: foot windows of known app ids and titles opened,
// focused through sway's IPC and closed, read through the reader and the Wayland host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "apps/foreground.h"
#include "dev_server.h"
#include "apps/foreground_reader_wayland.h"
#include "host/wayland_host.h"
#include "sites/address_reader_atspi.h"
#include "temp_dir.h"
#include "x11_fixture.h"

namespace vantore {
namespace {

void skip_without_compositor() {
  const char* state = std::getenv("VANTORE_WAYLAND");
  if (!state || std::string(state) != "running") GTEST_SKIP() << (state ? state : "not under run_with_sway.sh");
}

// A foot terminal window with a given app id and title (running `sleep`, so nothing changes
// its title); close() ends it before this object ends.
class FootWindow {
 public:
  FootWindow(const std::string& app_id, const std::string& title)
      : foot_(std::in_place,
              std::vector<std::string>{"foot", "--app-id=" + app_id, "--title=" + title, "sleep", "300"}) {}
  bool started() const { return foot_ && foot_->pid() > 0; }
  void close() { foot_.reset(); }

 private:
  std::optional<testing::ChildProcess> foot_;
};

ForegroundSample sample(const std::string& title, const std::string& application) { return {title, application}; }

// Reads until the reading is `expected` (the compositor answers asynchronously); the last
// reading when it never became that.
ForegroundSample read_until(WaylandForegroundReader& reader, const ForegroundSample& expected) {
  ForegroundSample last;
  testing::poll_until([&] { return (last = reader.read().sample) == expected; });
  return last;
}

TEST(WaylandForegroundReader, FollowsTheActivatedWindowAndIsEmptyWithoutOne) {
  skip_without_compositor();
  WaylandForegroundReader reader;
  ASSERT_TRUE(reader.available()) << "sway lists its windows through zwlr_foreign_toplevel_manager_v1";
  EXPECT_EQ(reader.read().sample, ForegroundSample{}) << "no window: nothing in front";
  EXPECT_EQ(reader.active_toplevel(), 0u);

  // A new window takes the focus; no desktop entry names these app ids, so the app id is the name.
  FootWindow first("vantore.test.first", "First document");
  ASSERT_TRUE(first.started());
  EXPECT_EQ(read_until(reader, sample("First document", "vantore.test.first")),
            sample("First document", "vantore.test.first"));
  const auto first_number = reader.active_toplevel();
  EXPECT_NE(first_number, 0u);
  EXPECT_EQ(reader.read().aliases, std::vector<std::string>{"vantore.test.first"});

  FootWindow second("vantore.test.second", "Second document");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(read_until(reader, sample("Second document", "vantore.test.second")),
            sample("Second document", "vantore.test.second"));
  EXPECT_NE(reader.active_toplevel(), first_number);

  // The focus moved back by the compositor (as a click or a key binding would).
  ASSERT_EQ(testing::run_tool({"swaymsg", "[app_id=\"vantore.test.first\"] focus"}), 0);
  EXPECT_EQ(read_until(reader, sample("First document", "vantore.test.first")),
            sample("First document", "vantore.test.first"));
  EXPECT_EQ(reader.active_toplevel(), first_number);

  // The window in front closes: the compositor activates the other one, then none is left.
  first.close();
  EXPECT_EQ(read_until(reader, sample("Second document", "vantore.test.second")),
            sample("Second document", "vantore.test.second"));
  second.close();
  EXPECT_EQ(read_until(reader, ForegroundSample{}), ForegroundSample{});
  EXPECT_EQ(reader.active_toplevel(), 0u);
}

TEST(WaylandForegroundReader, NamesAppIdsByTheirDesktopEntriesAndThisProgramAsVantore) {
  skip_without_compositor();
  // Only the test's own desktop entries: what the machine has installed does not matter.
  testing::TempDir data;
  std::filesystem::create_directories(data / "applications");
  std::ofstream(data / "applications" / "org.example.Ledger.desktop")
      << "[Desktop Entry]\nType=Application\nName=Ledger Book\nExec=ledger-book %U\n";
  std::ofstream(data / "applications" / "sheets.desktop")
      << "[Desktop Entry]\nType=Application\nName=Sheets Calculator\nExec=env LANG=C sheets-calc\n";
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  setenv("XDG_DATA_DIRS", (data / "none").c_str(), 1);

  struct Case {
    std::string app_id, title;
    ForegroundSample expected;
  };
  const std::vector<Case> cases = {
      {"org.example.Ledger", "March accounts", sample("March accounts", "Ledger Book")},  // the entry's id
      {"sheets-calc", "Budget", sample("Budget", "Sheets Calculator")},                   // the program it starts
      {"unlisted-tool", "Notes", sample("Notes", "unlisted-tool")},                       // no entry: the app id
      {"vantore", "Whatever the page shows", this_program_foreground()},                  // this program's window
  };
  WaylandForegroundReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_id);
    FootWindow window(c.app_id, c.title);
    ASSERT_TRUE(window.started());
    EXPECT_EQ(read_until(reader, c.expected), c.expected);
    window.close();
    EXPECT_EQ(read_until(reader, ForegroundSample{}), ForegroundSample{});
  }
}

// The host's reading and its site probe in a Wayland session: the browser is known by its app
// id, and without an accessible address field the site comes from the window title.
TEST(WaylandHost, ReadsTheWindowInFrontAndTheSiteOfABrowserWindow) {
  skip_without_compositor();
  testing::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  setenv("XDG_DATA_DIRS", (data / "none").c_str(), 1);
  WaylandHost host;
  ASSERT_TRUE(host.foreground_available());
  FootWindow browser("firefox-esr", "Release notes \u2014 docs.example.org \u2014 Mozilla Firefox");
  ASSERT_TRUE(browser.started());
  const ForegroundSample expected =
      sample("Release notes \u2014 docs.example.org \u2014 Mozilla Firefox", "firefox-esr");
  ForegroundSample reading;
  testing::poll_until([&] { return (reading = host.read_foreground()) == expected; });
  ASSERT_EQ(reading, expected);

  AgentPolicy policy;
  policy.app_tracking = AppTracking::AppsAndSites;
  policy.capture_window_titles = true;
  const auto site = host.site_probe(reading, policy);
  ASSERT_TRUE(site);
  EXPECT_EQ(site->site, "docs.example.org");
  policy.app_tracking = AppTracking::Apps;
  EXPECT_FALSE(host.site_probe(reading, policy));
}

// Chromium as a native Wayland client, with accessibility asked for as an employee's launcher
// would: the compositor names no process, so the host finds the browser's accessible window by
// the active frame that carries the title of the window in front, and reads its address bar.
TEST(WaylandHost, ReadsTheAddressBarOfTheBrowserInFront) {
  skip_without_compositor();
  if (testing::run_tool({"sh", "-c", "command -v chromium >/dev/null"}) != 0)
    GTEST_SKIP() << "chromium is missing (scripts/install-deps.sh installs it)";
  // The dev server's own page: its title names no domain, so only the address bar gives a site.
  devserver::DevServer server;
  const std::string page = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  testing::TempDir dir;
  testing::ChildProcess browser({"env", "ACCESSIBILITY_ENABLED=1", "chromium", "--ozone-platform=wayland",
                                 "--no-sandbox", "--password-store=basic", "--no-first-run",
                                 "--no-default-browser-check", "--disable-gpu", "--force-renderer-accessibility",
                                 "--user-data-dir=" + (dir / "profile").string(), page});
  ASSERT_GT(browser.pid(), 0);

  WaylandHost host;
  ForegroundSample reading;
  ASSERT_TRUE(testing::poll_until([&] {
    reading = host.read_foreground();
    return reading.title == "Vantore dev server - Chromium";
  })) << reading.title.value_or("(nothing in front)");
  AtspiAddressReader reader;
  AddressReading address;
  // The browser builds its accessible tree a moment after the page loads.
  testing::poll_until([&] { return (address = reader.read_window(*reading.title)).field == AddressField::Read; });
  EXPECT_EQ(address.text, "127.0.0.1:" + std::to_string(server.port()));  // Chromium shows no scheme
  EXPECT_EQ(reader.read_window("Vantore dev server").field, AddressField::Unpublished)
      << "only a window of exactly that title";

  AgentPolicy policy;
  policy.app_tracking = AppTracking::AppsAndSites;
  const auto site = host.site_probe(reading, policy);
  ASSERT_TRUE(site);
  EXPECT_EQ(site->site, "127.0.0.1");
}

// Where the compositor tells which window is in front, a site can be known: the host reads the
// desktop's accessibility switch (on the session's accessibility bus) as on X11.
TEST(WaylandHost, ReadsTheAccessibilitySwitchWhereTheWindowInFrontIsKnown) {
  skip_without_compositor();
  WaylandHost host;
  ASSERT_TRUE(host.foreground_available());
  const auto now = host.read_accessibility_switch();
  EXPECT_TRUE(now) << now.error();
}

}  // namespace
}  // namespace vantore
