#include "capture/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantore {
namespace {

std::string encode(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return base64_encode(bytes);
}

TEST(Base64, EncodesTheStandardTestVectorsWithPadding) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.input), c.expected) << "input \"" << c.input << "\"";
}

TEST(Base64, UsesPlusAndSlashForTheLastTwoDigits) {
  const std::vector<std::uint8_t> bytes{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  const std::vector<std::uint8_t> all_ones{0xFF, 0xFF};
  EXPECT_EQ(base64_encode(all_ones), "//8=");
}

}  // namespace
}  // namespace vantore
