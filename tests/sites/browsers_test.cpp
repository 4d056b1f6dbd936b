#include "sites/browsers.h"

#include <gtest/gtest.h>

namespace vantore {
namespace {

TEST(Browsers, NormalizedApplicationName) {
  struct Case {
    std::string_view application, expected;
  } cases[] = {
      {"Google  Chrome", "google chrome"},           {"chrome.EXE", "chrome"},           {" Firefox .exe ", "firefox"},
      {"\tMicrosoft\u00a0Edge\n", "microsoft edge"}, {"firefox.exe.exe", "firefox.exe"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_application_name(c.application), c.expected) << c.application;
}

TEST(Browsers, IsBrowser) {
  struct Case {
    std::string_view application;
    bool expected;
  } cases[] = {
      {"Google Chrome", true},
      {"chrome.exe", true},
      {"MSEDGE.EXE", true},
      {"Microsoft Edge", true},
      {"Mozilla Firefox", true},
      {"firefox-esr", true},
      {"Brave Browser", true},
      {"Arc", true},
      {"Safari", true},
      {"Opera", true},
      {"Vivaldi", true},
      {"chromium-browser", true},
      {"Firefox ESR", false},
      {"Chrome Remote Desktop", false},
      {"Code", false},
      {"Archive Manager", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_browser(c.application), c.expected) << c.application;
}

TEST(Browsers, PrivateWindowMarkers) {
  struct Case {
    std::string_view title;
    bool expected;
  } cases[] = {
      {"New Tab - Google Chrome (Incognito)", true},
      {"InPrivate - Microsoft Edge", true},
      {"Mozilla Firefox Private Browsing", true},
      {"Page (Private)", true},
      {"Page \u2014 Private", true},
      {"Page - PRIVATE", true},
      {"New Private Window", true},
      {"Page \u2013 Private", false},  // en dash is not a marker
      {"Privacy policy - Mozilla Firefox", false},
      {"Private equity news - Chromium", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_private_window_marker(c.title), c.expected) << c.title;
}

}  // namespace
}  // namespace vantore
