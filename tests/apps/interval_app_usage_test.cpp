#include "apps/interval_app_usage.h"

#include <numeric>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vantore {
namespace {

using UsageList = std::vector<IntervalAppUsage>;
using Opt = std::optional<std::string>;

IntervalAppUsage usage(std::string name, std::int64_t seconds, std::int64_t sessions = 1, Opt title = std::nullopt) {
  return {std::move(name), seconds, sessions, std::move(title)};
}

std::int64_t total_seconds(const UsageList& list) {
  return std::accumulate(list.begin(), list.end(), std::int64_t{0},
                         [](std::int64_t sum, const IntervalAppUsage& u) { return sum + u.seconds; });
}

TEST(NormalizeUsage, Cases) {
  struct Case {
    const char* label;
    UsageList input;
    std::int64_t piece_seconds;
    UsageList expected;
  } cases[] = {
      {"merge keeps the first title and adds counts",
       {usage("A", 10, 1, std::nullopt), usage("B", 5, 1, "b"), usage("A", 20, 2, "second")},
       600,
       {usage("A", 30, 3, std::nullopt), usage("B", 5, 1, "b")}},
      {"names are compared exactly", {usage("a", 1), usage("A", 1)}, 600, {usage("A", 1), usage("a", 1)}},
      {"non-positive seconds are dropped after merging",
       {usage("A", -5), usage("B", 0), usage("A", 10, 1, "t"), usage("C", -1)},
       600,
       {usage("A", 5, 2)}},
      {"ties sort by name in byte order",
       {usage("b", 5), usage("\u00e4", 5), usage("B", 5), usage("a", 5), usage("z", 6)},
       600,
       {usage("z", 6), usage("B", 5), usage("a", 5), usage("b", 5), usage("\u00e4", 5)}},
      {"620 seconds in a 600-second piece: the largest loses 20",
       {usage("A", 300), usage("B", 200), usage("C", 120)},
       600,
       {usage("A", 280), usage("B", 200), usage("C", 120)}},
      {"700 seconds: larger entries are trimmed first",
       {usage("A", 150), usage("B", 150), usage("C", 400)},
       600,
       {usage("C", 300), usage("A", 150), usage("B", 150)}},
      {"the cap takes the last of equal entries and removes entries that reach zero",
       {usage("A", 5), usage("B", 3), usage("C", 1)},
       2,
       {usage("A", 1), usage("B", 1)}},
      {"a piece longer than 600 seconds still caps at 600", {usage("A", 900, 2)}, 1000, {usage("A", 600, 2)}},
      {"a piece of 0 seconds empties the list", {usage("A", 10), usage("B", 1)}, 0, {}},
      {"a negative piece length counts as 0", {usage("A", 10)}, -30, {}},
      {"sessions are kept within 1 and 600",
       {usage("A", 10, 0), usage("B", 9, 700), usage("C", 8, -3)},
       600,
       {usage("A", 10, 1), usage("B", 9, 600), usage("C", 8, 1)}},
      {"absurd stored values do not overflow",
       {usage("A", INT64_MAX, INT64_MAX), usage("A", INT64_MAX, INT64_MAX), usage("B", INT64_MAX)},
       600,
       {usage("A", 599, 600), usage("B", 1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_usage(c.input, c.piece_seconds), c.expected) << c.label;
}

TEST(NormalizeUsage, MoreThanFortyEntriesFoldIntoOther) {
  // Five applications of 50 s and forty of 5 s (450 s): after sorting, the 40th to 45th
  // (six entries of 5 s, last by name) become "Other".
  UsageList input;
  for (int i = 0; i < 45; ++i) input.push_back(usage(fmt::format("app{:02}", i), i < 5 ? 50 : 5, 2, "t"));
  auto list = normalize_usage(input, 600);
  ASSERT_EQ(list.size(), 40u);
  EXPECT_EQ(total_seconds(list), 450);
  EXPECT_EQ(list[5], usage("Other", 30, 12, std::nullopt));
  EXPECT_EQ(list.back().app_name, "app38");
  for (int i = 39; i < 45; ++i)
    EXPECT_EQ(std::ranges::count(list, fmt::format("app{:02}", i), &IntervalAppUsage::app_name), 0) << i;
}

TEST(NormalizeUsage, AnExistingOtherAmongTheFirstEntriesIsMergedIn) {
  UsageList input{usage("Other", 40, 3, "kept?")};
  for (int i = 0; i < 44; ++i) input.push_back(usage(fmt::format("app{:02}", i), 10));
  auto list = normalize_usage(input, 600);
  // 38 named entries stay; "Other" takes its own 40 s and the six last entries (60 s).
  ASSERT_EQ(list.size(), 39u);
  EXPECT_EQ(list[0], usage("Other", 100, 9, std::nullopt));
  EXPECT_EQ(list.back().app_name, "app37");
  EXPECT_EQ(total_seconds(list), 480);
}

TEST(NormalizeUsage, FoldingHappensBeforeTheCap) {
  // 45 applications of 20 s (900 s) in a full piece: 39 named entries and "Other" with 120 s,
  // then 300 s are trimmed, starting with "Other" as the largest.
  UsageList input;
  for (int i = 0; i < 45; ++i) input.push_back(usage(fmt::format("app{:02}", i), 20));
  auto list = normalize_usage(input, 600);
  ASSERT_EQ(list.size(), 40u);
  EXPECT_EQ(total_seconds(list), 600);
  EXPECT_EQ(std::ranges::count(list, std::string("Other"), &IntervalAppUsage::app_name), 1);
  for (const auto& entry : list) EXPECT_LE(entry.seconds, 20) << entry.app_name;
}

TEST(NormalizeUsage, IsIdempotent) {
  UsageList input{usage("A", 400, 3, "a"), usage("B", 300), usage("C", 0), usage("A", 10)};
  auto once = normalize_usage(input, 600);
  EXPECT_EQ(normalize_usage(once, 600), once);
}

TEST(IntervalAppUsageJson, WritesMembersInOrderAndOmitsAbsentTitle) {
  UsageList list{usage("Code", 120, 3, "main.cpp"), usage("Term", 5, 1)};
  EXPECT_EQ(usage_list_text(list), R"([{"appName":"Code","seconds":120,"sessions":3,"windowTitle":"main.cpp"},)"
                                   R"({"appName":"Term","seconds":5,"sessions":1}])");
  EXPECT_EQ(usage_list_text({}), "[]");
}

TEST(IntervalAppUsageJson, InvalidUtf8IsWrittenWithReplacements) {
  auto text = usage_list_text({usage("bad\xFF", 1)});
  auto back = parse_usage_list_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->at(0).app_name, "bad\xEF\xBF\xBD");
}

TEST(IntervalAppUsageJson, ReadsWhatItWrites) {
  UsageList list{usage("Code", 120, 3, "main.cpp \u00e9"), usage("Term", 0, 0), usage("Neg", -4, 2)};
  auto back = parse_usage_list_text(usage_list_text(list));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, list);
}

TEST(IntervalAppUsageJson, Reading) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"([])", true},
      {R"([{"appName":"A","seconds":1,"sessions":1,"windowTitle":null}])", true},
      {R"([{"appName":"A","seconds":1,"sessions":1,"extra":true}])", true},
      {R"({})", false},
      {R"([1])", false},
      {R"([{"seconds":1,"sessions":1}])", false},
      {R"([{"appName":5,"seconds":1,"sessions":1}])", false},
      {R"([{"appName":"A","sessions":1}])", false},
      {R"([{"appName":"A","seconds":1.5,"sessions":1}])", false},
      {R"([{"appName":"A","seconds":"1","sessions":1}])", false},
      {R"([{"appName":"A","seconds":1,"sessions":18446744073709551615}])", false},
      {R"([{"appName":"A","seconds":1,"sessions":1,"windowTitle":3}])", false},
      {R"(not json)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_usage_list_text(c.text).has_value(), c.ok) << c.text;
  auto read = parse_usage_list_text(R"([{"appName":"A","seconds":7,"sessions":2,"windowTitle":null}])");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at(0), usage("A", 7, 2, std::nullopt));
}

}  // namespace
}  // namespace vantore
