// The Windows Credential Manager backend and the DPAPI-sealed fallback value, on the real
// system services (wine's in the test command).
#include <gtest/gtest.h>

#include "credentials/fallback_protection.h"
#include "credentials/secret_backend.h"
#include "support/uuid.h"

namespace vantore::credentials {
namespace {

TEST(CredentialManager, StoresReadsReplacesAndRemovesASecret) {
  auto backend = make_platform_secret_backend();
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->name(), "Windows Credential Manager");
  const std::string service = "com.morvik.vantore.test";
  const std::string account = "user-" + new_uuid_v4();

  auto absent = backend->get(service, account);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(*absent, std::nullopt);

  const std::string token = "rt_\xc3\xa9t\xc3\xa9-\xe2\x82\xac-0123456789abcdef";  // UTF-8 survives as bytes
  ASSERT_TRUE(backend->set(service, account, token));
  auto read = backend->get(service, account);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>(token));

  ASSERT_TRUE(backend->set(service, account, "second"));
  EXPECT_EQ(*backend->get(service, account), std::optional<std::string>("second"));
  // Another account of the same service is another credential.
  EXPECT_EQ(*backend->get(service, account + "-other"), std::nullopt);

  ASSERT_TRUE(backend->remove(service, account));
  EXPECT_EQ(*backend->get(service, account), std::nullopt);
  EXPECT_TRUE(backend->remove(service, account));  // removing what is gone is no error
}

TEST(DpapiFallback, SealsTheTokenForThisUserAndOpensItAgain) {
  const std::string token = "rt_secret-refresh-token-0123456789";
  const std::string sealed = protect_fallback_value(token);
  ASSERT_TRUE(sealed.starts_with("dpapi:")) << sealed;
  EXPECT_EQ(sealed.find(token), std::string::npos);
  EXPECT_EQ(unprotect_fallback_value(sealed), std::optional<std::string>(token));

  // Cut, foreign or garbled rows open to nothing.
  EXPECT_EQ(unprotect_fallback_value(sealed.substr(0, sealed.size() - 12)), std::nullopt);
  EXPECT_EQ(unprotect_fallback_value(token), std::nullopt);
  EXPECT_EQ(unprotect_fallback_value("dpapi:not base64 at all!"), std::nullopt);
}

}  // namespace
}  // namespace vantore::credentials
