#include "sites/site_probe.h"

#include <gtest/gtest.h>

#include "apps/usage_tracker.h"

namespace vantore {

void PrintTo(const SiteSample& sample, std::ostream* os) {
  *os << "{" << testing::PrintToString(sample.site) << ", " << testing::PrintToString(sample.title) << "}";
}

namespace {

using namespace std::chrono_literals;
using Opt = std::optional<std::string>;

// The platform side of a probe: what a fresh foreground reading shows and what the address
// field holds, with a record of the address reads.
struct FakePlatform {
  ForegroundSample foreground;
  Opt address;
  std::vector<std::pair<std::string, Opt>> address_reads;

  SiteProbeHooks hooks() {
    return {[this] { return foreground; },
            [this](const std::string& application, const Opt& title) {
              address_reads.emplace_back(application, title);
              return address;
            }};
  }
};

AgentPolicy sites_policy() {
  AgentPolicy policy;
  policy.app_tracking = AppTracking::AppsAndSites;
  return policy;
}

TEST(SiteProbe, Table) {
  const ForegroundSample chrome{"Inbox - Google Chrome", "Google Chrome"};
  struct Case {
    const char* label;
    AgentPolicy policy;
    ForegroundSample reading;
    std::optional<ForegroundSample> reread;  // absent: the same as the reading
    Opt address;
    std::optional<SiteSample> expected;
    bool address_read;
  } cases[] = {
      {"address bar gives the site and the cleaned title",
       sites_policy(),
       chrome,
       {},
       "https://mail.example.com/inbox?x=1",
       SiteSample{"mail.example.com", "Inbox"},
       true},
      {"normalised application names are compared",
       sites_policy(),
       {"Inbox", "  chrome.EXE "},
       ForegroundSample{"t", "Chrome.exe"},
       "example.com",
       SiteSample{"example.com", "Inbox"},
       true},
      {"sites are not asked for", AgentPolicy{}, chrome, {}, "example.com", std::nullopt, false},
      {"no application", sites_policy(), {"Inbox", std::nullopt}, {}, "example.com", std::nullopt, false},
      {"not a browser", sites_policy(), {"example.com", "Code"}, {}, "example.com", std::nullopt, false},
      {"incognito window",
       sites_policy(),
       {"New Tab - Google Chrome (Incognito)", "Google Chrome"},
       {},
       "example.com",
       std::nullopt,
       false},
      {"the window changed to another application", sites_policy(), chrome, ForegroundSample{"Notes", "Editor"},
       "example.com", std::nullopt, false},
      {"the fresh reading has no application", sites_policy(), chrome, ForegroundSample{"x", std::nullopt},
       "example.com", std::nullopt, false},
      {"the fresh reading is a private window", sites_policy(), chrome, ForegroundSample{"InPrivate", "Google Chrome"},
       "example.com", std::nullopt, false},
      {"search text in the address bar: the title names the site",
       sites_policy(),
       {"Results for rice - www.recipes.example - Firefox", "Firefox"},
       {},
       "how to cook rice",
       SiteSample{"recipes.example", "Results for rice - www.recipes.example"},
       true},
      {"no address and no domain in the title", sites_policy(), chrome, {}, std::nullopt, std::nullopt, true},
      {"no address and no title", sites_policy(), {std::nullopt, "Firefox"}, {}, std::nullopt, std::nullopt, true},
      {"browser page", sites_policy(), chrome, {}, "chrome://settings", SiteSample{"Browser page", "Inbox"}, true},
  };
  for (auto& c : cases) {
    FakePlatform platform{c.reread.value_or(c.reading), c.address, {}};
    AddressCache cache;
    EXPECT_EQ(probe_site(c.policy, c.reading, platform.hooks(), cache, 0ms), c.expected) << c.label;
    EXPECT_EQ(!platform.address_reads.empty(), c.address_read) << c.label;
  }
}

TEST(SiteProbe, PrivateApplicationPatternsMatchingTheBrowser) {
  for (const std::vector<std::string>& private_apps :
       {std::vector<std::string>{"Google Chrome"}, {"google*"}, {"title:*inbox*"}, {"title:*online banking*"}}) {
    auto policy = sites_policy();
    policy.private_apps = private_apps;
    FakePlatform platform{{"Inbox - Online Banking - Google Chrome", "Google Chrome"}, "bank.example.com", {}};
    AddressCache cache;
    EXPECT_EQ(probe_site(policy, platform.foreground, platform.hooks(), cache, 0ms), std::nullopt)
        << private_apps.front();
    EXPECT_TRUE(platform.address_reads.empty()) << private_apps.front();
  }
}

TEST(SiteProbe, DetailAndTitlesFollowThePolicy) {
  auto policy = sites_policy();
  policy.site_detail = SiteDetail::FullUrl;
  policy.capture_window_titles = false;
  FakePlatform platform{{"Guide - Mozilla Firefox", "firefox"}, "https://www.example.com/docs/guide/#part", {}};
  AddressCache cache;
  EXPECT_EQ(probe_site(policy, platform.foreground, platform.hooks(), cache, 0ms),
            (SiteSample{"example.com/docs/guide", std::nullopt}));
  // The title fallback always works at domain detail.
  platform.address = std::nullopt;
  platform.foreground.title = "docs.example.com/guide - Mozilla Firefox";
  EXPECT_EQ(probe_site(policy, platform.foreground, platform.hooks(), cache, 0ms),
            (SiteSample{"docs.example.com", std::nullopt}));
}

TEST(SiteProbe, AddressReaderGetsTheSampledApplicationAndTitle) {
  FakePlatform platform{{"Inbox - Google Chrome", "Google Chrome"}, "example.com", {}};
  AddressCache cache;
  ForegroundSample reading{"Inbox - Google Chrome", "Google Chrome"};
  platform.foreground.title = "Other page - Google Chrome";  // the fresh reading's title is only checked
  probe_site(sites_policy(), reading, platform.hooks(), cache, 0ms);
  ASSERT_EQ(platform.address_reads.size(), 1u);
  EXPECT_EQ(platform.address_reads[0].first, "Google Chrome");
  EXPECT_EQ(platform.address_reads[0].second, "Inbox - Google Chrome");
}

TEST(AddressCache, KeepsAReadingForLessThanFiveSeconds) {
  struct Case {
    std::chrono::milliseconds later;
    std::string application, title;
    bool hit;
  } cases[] = {
      {0ms, "chrome", "Inbox", true},  {4s, "chrome", "Inbox", true},   {4999ms, "chrome", "Inbox", true},
      {5s, "chrome", "Inbox", false},  {60s, "chrome", "Inbox", false}, {1s, "chrome", "Sent", false},
      {1s, "firefox", "Inbox", false}, {-1s, "chrome", "Inbox", false},
  };
  const auto start = 1000s;
  for (const auto& c : cases) {
    AddressCache cache;
    cache.store("chrome", "Inbox", start, "example.com");
    auto found = cache.lookup(c.application, c.title, start + c.later);
    EXPECT_EQ(found.has_value(), c.hit) << c.later.count() << " " << c.application << " " << c.title;
    if (found) {
      EXPECT_EQ(*found, Opt("example.com"));
    }
  }
}

TEST(AddressCache, ProbesWithinFiveSecondsReuseTheAddressIncludingNone) {
  for (const Opt& first_address : {Opt("example.com"), Opt()}) {
    FakePlatform platform{{"Inbox - Google Chrome", "Google Chrome"}, first_address, {}};
    AddressCache cache;
    const auto probe = [&](std::chrono::milliseconds now) {
      return probe_site(sites_policy(), platform.foreground, platform.hooks(), cache, now);
    };
    const auto first = probe(100s);
    platform.address = "changed.example.org";
    EXPECT_EQ(probe(104s), first) << "4 s later the cached reading is used";
    EXPECT_EQ(platform.address_reads.size(), 1u);
    EXPECT_EQ(probe(105s), (SiteSample{"changed.example.org", "Inbox"})) << "5 s later the field is read again";
    EXPECT_EQ(platform.address_reads.size(), 2u);
  }
}

TEST(AddressCache, WithoutATitleNothingIsCached) {
  FakePlatform platform{{std::nullopt, "Google Chrome"}, "example.com", {}};
  AddressCache cache;
  for (auto now : {0s, 1s, 2s})
    EXPECT_EQ(probe_site(sites_policy(), platform.foreground, platform.hooks(), cache, now),
              (SiteSample{"example.com", std::nullopt}));
  EXPECT_EQ(platform.address_reads.size(), 3u);
  EXPECT_FALSE(cache.lookup("Google Chrome", "", 2s));
}

TEST(SiteProbe, LeavingTheBrowserAndComingBackContinuesTheSiteRun) {
  // Seconds without a site sample add nothing to the site tracker.
  FakePlatform platform{{}, "https://example.com/a", {}};
  const ForegroundSample browser{"A - Firefox", "Firefox"}, editor{"notes.txt", "Editor"};
  UsageTracker sites;
  AddressCache cache;
  std::chrono::milliseconds now = 0ms;
  for (const auto& reading : {browser, browser, editor, editor, browser}) {
    platform.foreground = reading;
    if (auto site = probe_site(sites_policy(), reading, platform.hooks(), cache, now += 1s))
      sites.add(site->site, site->title);
  }
  EXPECT_EQ(sites.build_list(true, 600), (std::vector<IntervalAppUsage>{{"example.com", 3, 1, "A"}}));
}

}  // namespace
}  // namespace vantore
