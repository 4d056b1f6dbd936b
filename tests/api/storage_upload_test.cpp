#include "api/storage_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_http_server.h"

namespace vantore::api {
namespace {

using testing::Answer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestHttpServer;

const std::string kImage = std::string("RIFF\0\0\0\0WEBPVP8 \xFF\x00\x01", 19) + std::string(5000, '\x7F');

TEST(StorageUpload, SendsTheBytesWithExactlyTheRequiredHeaders) {
  struct Case {
    std::string name;
    std::vector<HttpHeader> headers;
    std::multimap<std::string, std::string> expected;  // headers beyond the fixed ones
  };
  const std::vector<Case> cases = {
      {"content type only", {{"Content-Type", "image/webp"}}, {{"content-type", "image/webp"}}},
      {"storage headers",
       {{"x-meta-origin", "agent"}, {"Content-Type", "image/webp"}},
       {{"content-type", "image/webp"}, {"x-meta-origin", "agent"}}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer storage;
    storage.script("PUT", "/bucket/key", {200, ""});
    auto result = put_to_storage(storage.base_url() + "/bucket/key?X-Amz-Signature=abc", c.headers, kImage);
    ASSERT_TRUE(result) << to_string(result.error());

    const auto requests = storage.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.query, "X-Amz-Signature=abc");
    EXPECT_EQ(r.body, kImage);
    std::multimap<std::string, std::string> extra;
    for (const auto& [name, value] : r.headers)
      if (name != "host" && name != "user-agent" && name != "accept" && name != "content-length")
        extra.emplace(name, value);
    EXPECT_EQ(extra, c.expected);
    EXPECT_EQ(r.header("user-agent"), "VantoreDesktop/1.3.0");
    EXPECT_FALSE(r.has_header("authorization"));
  }
}

TEST(StorageUpload, RefusalsAndFailures) {
  TestHttpServer storage;
  const std::string xml = "<?xml version=\"1.0\"?><Error>" + std::string(1000 - 36, 'E') + "</Error>";
  ASSERT_EQ(xml.size(), 1000u);
  storage.script("PUT", "/k", {403, xml, "application/xml"});
  testing::DroppingServer dropping;

  auto refused = put_to_storage(storage.base_url() + "/k?sig=SECRET", {}, kImage);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ApiError::api(403, "S3_PUT_FAILED", xml.substr(0, 300)));

  struct Case {
    std::string name;
    std::string url;
    std::vector<HttpHeader> headers;
  };
  const std::vector<Case> offline = {
      {"relative address", "/bucket/key?sig=SECRET", {}},
      {"no scheme", "storage.example/key?sig=SECRET", {}},
      {"other scheme", "ftp://storage.example/key?sig=SECRET", {}},
      {"header name with a blank", storage.base_url() + "/k?sig=SECRET", {{"Bad Name", "v"}}},
      {"header value with a line break", storage.base_url() + "/k?sig=SECRET", {{"x-a", "v\r\nInjected: SECRET"}}},
      {"connection dropped", dropping.base_url() + "/k?sig=SECRET", {}},
      {"refused", "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/k?sig=SECRET", {}},
  };
  for (const auto& c : offline) {
    SCOPED_TRACE(c.name);
    auto result = put_to_storage(c.url, c.headers, kImage);
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is_offline()) << to_string(result.error());
    EXPECT_FALSE(result.error().offline_text()->empty());
    EXPECT_THAT(to_string(result.error()), Not(HasSubstr("SECRET")));
  }
  EXPECT_EQ(storage.requests().size(), 1u);  // the invalid headers never left the machine
}

TEST(StorageUpload, HasItsOwnLongerTimeOut) {
  const HttpTimeouts defaults{kConnectTimeout, kStorageUploadTimeout};
  EXPECT_EQ(defaults.total, std::chrono::seconds(120));
  TestHttpServer storage;
  storage.script("PUT", "/k", {200, "", "text/plain", std::chrono::milliseconds(1500)});
  auto result =
      put_to_storage(storage.base_url() + "/k", {}, kImage, {kConnectTimeout, std::chrono::milliseconds(300)});
  ASSERT_FALSE(result);
  EXPECT_THAT(to_string(result.error()), HasSubstr("timed out"));
}

}  // namespace
}  // namespace vantore::api
