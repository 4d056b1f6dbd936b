#include "api/text.h"

#include <gtest/gtest.h>

namespace vantore::api {
namespace {

TEST(Utf8LossyPrefix, CountsCharactersAndReplacesMaximalSubparts) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::size_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", 300, ""},
      {"abc", 2, "ab"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},  // four-byte character is one
      {"a\xFF"
       "b",
       3, "a" + fffd + "b"},
      {"\xE2\x82"
       "a",
       5, fffd + "a"},                                     // truncated sequence: one replacement
      {"\xE2\x82", 5, fffd},                               // truncated at the end
      {"\xED\xA0\x80", 5, fffd + fffd + fffd},             // surrogate: lead byte, then two stray bytes
      {"\xC0\xAF", 5, fffd + fffd},                        // overlong form
      {"\xF4\x90\x80\x80", 5, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xFF\xFF\xFF", 2, fffd + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(utf8_lossy_prefix(c.input, c.max), c.expected);
  }
}

TEST(StripUrlQueries, RemovesQueriesAndFragmentsOfAddressesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Could not resolve host: storage.example", "Could not resolve host: storage.example"},
      {"Failed to connect to https://s3.example/b/k?X-Amz-Signature=abc&X-Amz-Credential=d port 443",
       "Failed to connect to https://s3.example/b/k port 443"},
      {"redirect to '/upload/k?sig=abc#frag' refused", "redirect to '/upload/k' refused"},
      {"URL http://h/p#secret", "URL http://h/p"},
      {"(https://h/p?sig=1)", "(https://h/p)"},
      {"Is the server up? Really?", "Is the server up? Really?"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(strip_url_queries(input), expected) << input;
}

TEST(StripUrlCredentials, RemovesUserAndPasswordOfEveryAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Unsupported proxy scheme for 'bogus://alice:s3cret@127.0.0.1:9'",
       "Unsupported proxy scheme for 'bogus://127.0.0.1:9'"},
      {"Unsupported proxy syntax in 'http://alice:s3cret@[zz'", "Unsupported proxy syntax in 'http://[zz'"},
      {"proxy http://u%20s:p@ss:w@proxy.example:3128/ then socks5://bob@h:1080",
       "proxy http://proxy.example:3128/ then socks5://h:1080"},
      {"https://h/path@x and mail a@b", "https://h/path@x and mail a@b"},
      {"Failed to connect to 127.0.0.1 port 9", "Failed to connect to 127.0.0.1 port 9"},
      {"ends with http://", "ends with http://"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(strip_url_credentials(input), expected) << input;
}

TEST(TrimWhiteSpace, AsciiAndUnicodeBlanks) {
  EXPECT_EQ(trim_white_space(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\xA0"), "x");
  EXPECT_EQ(trim_white_space("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace vantore::api
