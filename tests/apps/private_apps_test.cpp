#include "apps/private_apps.h"

#include <gtest/gtest.h>

#include "support/agent_policy.h"

namespace vantore {
namespace {

using Opt = std::optional<std::string>;
using Names = std::vector<std::string>;

TEST(PrivateApps, MatcherSortsEntries) {
  PrivateAppMatcher matcher(
      {"  KeePass ", "Title: *Online  Banking* ", "title:", "title:   ", "", "   ", "TITLES:x", "Vault.EXE"});
  EXPECT_EQ(matcher.application_patterns(), (Names{"keepass", "titles:x", "vault.exe"}));
  EXPECT_EQ(matcher.title_patterns(), (Names{"*online  banking*"}));
}

TEST(PrivateApps, IsPrivate) {
  const Names defaults = AgentPolicy::default_private_apps();
  struct Case {
    Names entries;
    Opt application, title;
    bool expected;
  } cases[] = {
      // Application names: any letter case, with or without ".exe", exact otherwise.
      {defaults, "KeePass.exe", std::nullopt, true},
      {defaults, "keepass", std::nullopt, true},
      {defaults, "  KEEPASS.EXE ", std::nullopt, true},
      {defaults, "KeePass Portable", std::nullopt, false},
      {defaults, "Keepass.ex", std::nullopt, false},
      {defaults, "Code", "main.cpp", false},
      {{"Vault.exe"}, "vault", std::nullopt, true},
      {{"Vault.exe"}, "vault.exe.exe", std::nullopt, false},
      // Wildcards on the whole name or on the stem.
      {{"Kee*"}, "KeePassXC.exe", std::nullopt, true},
      {{"Kee*"}, "keepass", std::nullopt, true},
      {{"Kee*"}, "Notepad", std::nullopt, false},
      {{"*pass"}, "KeePass.exe", std::nullopt, true},  // against the stem
      {{"*.exe"}, "notepad.EXE", std::nullopt, true},  // against the whole name
      {{"*.exe"}, "notepad", std::nullopt, false},
      {{"kee*.exe"}, "KeePassXC", std::nullopt, false},
      {{"*"}, "anything", std::nullopt, true},
      {{"*"}, "   ", std::nullopt, false},  // a blank name is never private
      {{"\u00d6lbank*"}, "\u00d6LBANK Pro", std::nullopt, true},
      // Titles: the pattern must cover the whole title.
      {defaults, "Firefox", "Chase Online Banking - Mozilla Firefox", true},
      {defaults, std::nullopt, "ONLINE BANKING", true},
      {defaults, "Firefox", "online  banking", false},
      {defaults, "Firefox", "onlinebanking", false},
      {defaults, "Chrome", "My NetBanking portal", true},
      {{"title:Inbox"}, "Mail", "Inbox - Mail", false},
      {{"title:Inbox"}, "Mail", " inbox ", true},
      // Application patterns never look at titles and title patterns never at names.
      {{"KeePass"}, "Firefox", "KeePass", false},
      {{"title:keepass"}, "KeePass", std::nullopt, false},
      {{"title:"}, "title:", std::nullopt, false},
      // Nothing to test against.
      {defaults, std::nullopt, std::nullopt, false},
      {{}, "KeePass", "online banking", false},
      {{"", "  "}, "x", "y", false},
  };
  for (const auto& c : cases) {
    const auto label = testing::PrintToString(c.entries) + " app=" + testing::PrintToString(c.application) +
                       " title=" + testing::PrintToString(c.title);
    EXPECT_EQ(is_private(c.entries, c.application, c.title), c.expected) << label;
    EXPECT_EQ(PrivateAppMatcher(c.entries).is_private(c.application, c.title), c.expected) << label;
  }
}

TEST(PrivateApps, WildcardMatch) {
  struct Case {
    std::string_view pattern, text;
    bool expected;
  } cases[] = {
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"a**", "a", true},
      {"a*", "", false},
      {"a*c", "abcb", false},
      {"a*b*c", "axxbyyc", true},
      {"*ab", "aab", true},
      {"*a*b", "xaybzb", true},
      {"a?c", "abc", false},
      {"*x*", "abc", false},
      {"\u00e9*", "\u00e9a", true},
      {"?", "\u00e9", false},
      {"*\u00e9", "a\u00e9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.expected) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace vantore
