#include "support/log.h"

#include <gtest/gtest.h>

namespace vantore::log {
namespace {

TEST(LogFilter, DefaultsAndTargetDirectives) {
  using spdlog::level::level_enum;
  struct Case {
    const char* filter;
    std::string_view target;
    level_enum expected;
  } cases[] = {
      {"", kDb, spdlog::level::info},
      {"info", kDb, spdlog::level::info},
      {"warn", kEngine, spdlog::level::warn},
      {"WARNING", kEngine, spdlog::level::warn},
      {"error,vantore_desktop_lib::db=debug", kDb, spdlog::level::debug},
      {"error,vantore_desktop_lib::db=debug", kEngine, spdlog::level::err},
      {"vantore_desktop_lib=trace", kSync, spdlog::level::trace},
      {"vantore_desktop_lib=trace", kShell, spdlog::level::trace},
      {"vantore_desktop_lib=off,vantore_desktop_lib::db=info", kDb, spdlog::level::info},
      {"vantore_desktop_lib=off,vantore_desktop_lib::db=info", kApi, spdlog::level::off},
      {"vantore_desktop_lib::d=debug", kDb, spdlog::level::info},  // prefixes match whole path parts only
      {"bogus=loud,debug", kDb, spdlog::level::debug},
  };
  for (const auto& c : cases) EXPECT_EQ(Filter::parse(c.filter).level_for(c.target), c.expected) << c.filter;
}

TEST(LogStyle, ReadsAlwaysNeverAndAuto) {
  EXPECT_EQ(parse_style("always"), Style::Always);
  EXPECT_EQ(parse_style("never"), Style::Never);
  EXPECT_EQ(parse_style("auto"), Style::Auto);
  EXPECT_EQ(parse_style(""), Style::Auto);
}

TEST(Logging, LoggersFollowTheFilterAndCaptureSeesTargets) {
  init(Filter::parse("warn,vantore_desktop_lib::db=info"), Style::Never);
  Capture capture;
  get(kDb).info("kept {}", 1);
  get(kEngine).info("dropped");
  get(kEngine).warn("kept {}", 2);
  init(Filter::parse("info"), Style::Never);
  get(kEngine).info("kept {}", 3);  // an existing logger takes the new filter
  EXPECT_EQ(capture.messages(std::string(kDb)), std::vector<std::string>{"kept 1"});
  EXPECT_EQ(capture.messages(std::string(kEngine)), (std::vector<std::string>{"kept 2", "kept 3"}));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, kEngine, "kept 2"));
}

}  // namespace
}  // namespace vantore::log
