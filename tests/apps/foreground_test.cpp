#include "apps/foreground.h"

#include <gtest/gtest.h>

#include "apps/text_limits.h"

namespace vantore {
namespace {

using Opt = std::optional<std::string>;

TEST(Foreground, NormalizeTrimsAndDropsEmptyTexts) {
  struct Case {
    std::optional<std::string_view> title, application;
    Opt expected_title, expected_application;
  } cases[] = {
      {"  Report.docx - Word ", " WINWORD ", "Report.docx - Word", "WINWORD"},
      {"", "Code", std::nullopt, "Code"},
      {" \t ", "Code", std::nullopt, "Code"},
      {"Title", "   ", "Title", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a\xFF"
       "b",
       "x",
       "a\xEF\xBF\xBD"
       "b",
       "x"},
  };
  for (const auto& c : cases) {
    auto sample = normalize_foreground(c.title, c.application);
    EXPECT_EQ(sample.title, c.expected_title);
    EXPECT_EQ(sample.application, c.expected_application);
  }
}

TEST(Foreground, NormalizeCutsTitleAndApplicationByCharacters) {
  std::string long_title;
  for (int i = 0; i < 1100; ++i) long_title += "\u00e9";  // two bytes each
  std::string long_app(300, 'a');
  auto sample = normalize_foreground(long_title, long_app);
  ASSERT_TRUE(sample.title && sample.application);
  EXPECT_EQ(sample.title->size(), 2 * kMaxTitleChars);
  EXPECT_EQ(*sample.title, cut_chars(long_title, 1024));
  EXPECT_EQ(sample.application->size(), kMaxApplicationChars);
  // Trimming happens before cutting: leading spaces do not use up the budget.
  EXPECT_EQ(normalize_foreground(std::nullopt, std::string(10, ' ') + long_app).application, std::string(256, 'a'));
}

TEST(Foreground, ThisProgram) {
  auto own = this_program_foreground();
  EXPECT_EQ(own.application, "Vantore");
  EXPECT_EQ(own.title, "Vantore Desktop Tracker");
}

TEST(Foreground, UsageSampleDropsTitleOfPrivateAppsAndWhenTitlesAreOff) {
  AgentPolicy policy;  // default private list: KeePass, "title:*online banking*" …
  struct Case {
    Opt application, title;
    bool record_titles;
    std::vector<std::string> private_apps;
    Opt expected_title;
  } cases[] = {
      {"Code", "main.cpp", true, AgentPolicy::default_private_apps(), "main.cpp"},
      {"KeePass.exe", "Database.kdbx", true, AgentPolicy::default_private_apps(), std::nullopt},
      {"Firefox", "My Bank - Online Banking", true, AgentPolicy::default_private_apps(), std::nullopt},
      {"Code", "main.cpp", false, AgentPolicy::default_private_apps(), std::nullopt},
      {"KeePass.exe", "Database.kdbx", true, {}, "Database.kdbx"},
  };
  for (const auto& c : cases) {
    policy.capture_window_titles = c.record_titles;
    policy.private_apps = c.private_apps;
    auto sample = usage_sample({c.title, c.application}, policy);
    EXPECT_EQ(sample.application, c.application) << *c.application;
    EXPECT_EQ(sample.title, c.expected_title) << *c.application;
  }
}

}  // namespace
}  // namespace vantore
