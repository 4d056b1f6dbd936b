#include "sites/page_title.h"

#include <gtest/gtest.h>

namespace vantore {
namespace {

using Opt = std::optional<std::string>;

TEST(SiteFromTitle, Table) {
  const Opt none;
  struct Case {
    std::string_view title;
    Opt expected;
  } cases[] = {
      {"Example Domain - example.com - Google Chrome", "example.com"},
      {"GitHub \u00b7 github.com/acme", "github.com"},
      {"Mail (mail.example.org)", "mail.example.org"},
      {"Visit WWW.Example.com today", "example.com"},
      {"\"quoted.example.net\"", "quoted.example.net"},
      {"\u2014dash.example.com\u2014", "dash.example.com"},
      {"[box.example.com]", "box.example.com"},
      {"'one.example.io'", "one.example.io"},
      {"a|pipe.example.com|b", "pipe.example.com"},
      {"site.example.com: Home", "site.example.com"},
      {"site.example.com, more", "site.example.com"},
      {"...dots.example.com...", "dots.example.com"},
      {"config.json and site.io", "site.io"},  // the first token fails, the second wins
      // File names are never domains.
      {"README.md - Visual Studio Code", none},
      {"notes.txt", none},
      {"photo.JPEG", none},
      {"Cargo.lock", none},
      // Tokens that do not stand alone or are not domain-shaped.
      {"user@example.com", none},
      {"foo.example.com!", none},
      {"x.example.com;", none},
      {"Release v1.2.3", none},
      {"a.b", none},
      {"example.c0m", none},
      {"-bad.example.com", none},
      {"my-site.example-.com", none},
      {"localhost:3000", none},
      {"Dashboard", none},
      {"", none},
  };
  for (const auto& c : cases) EXPECT_EQ(site_from_title(c.title), c.expected) << c.title;
}

TEST(CleanPageTitle, Table) {
  const Opt none;
  struct Case {
    std::string_view title;
    Opt expected;
  } cases[] = {
      {"Inbox - Google Chrome", "Inbox"},
      {"Inbox \u2014 Mozilla Firefox", "Inbox"},
      {"Inbox \u2013 Brave", "Inbox"},
      {"Inbox - MSEdge.exe", "Inbox"},
      {"Inbox -  Google   Chrome ", "Inbox"},
      {"Notes - Work", "Notes - Work"},
      {"A - B - Google Chrome", "A - B"},
      {"A \u2014 B - Chromium", "A \u2014 B"},
      {"A - B \u2014 Firefox", "A - B"},  // " - " comes first; the cut is the rightmost separator of any kind
      {"A \u2014 Firefox - notes", "A \u2014 Firefox - notes"},
      {"Page - Google Chrome (Beta)", "Page"},
      {"Page - Private Browsing", "Page"},
      {"  Page  ", "Page"},
      {"Google Chrome", "Google Chrome"},
      {"- Google Chrome", "- Google Chrome"},
      {" - Google Chrome", "- Google Chrome"},
      {"", none},
      {"   ", none},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_page_title(c.title), c.expected) << c.title;
}

TEST(CleanPageTitle, CutTo1024Characters) {
  std::string title;
  for (int i = 0; i < 1500; ++i) title += "\u00e9";
  auto cleaned = clean_page_title(title + " - Firefox");
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->size(), 2 * 1024u);
}

}  // namespace
}  // namespace vantore
