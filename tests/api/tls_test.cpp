#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "api/api_client.h"
#include "api/ca_roots.h"
#include "temp_dir.h"
#include "test_http_server.h"

namespace vantore::api {
namespace {

using ::testing::HasSubstr;

// A self-signed certificate for 127.0.0.1, made fresh for the test.
struct SelfSigned {
  vantore::testing::TempDir dir;
  std::string cert = (dir / "cert.pem").string();
  std::string key = (dir / "key.pem").string();

  SelfSigned() {
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  }
};

// Sets an environment variable for the scope of a test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Tls, TheBuiltInRootsAreMozillasList) {
  EXPECT_GT(trusted_root_count(), 100u);
  EXPECT_TRUE(trusted_roots_pem().starts_with("-----BEGIN CERTIFICATE-----"));
}

TEST(Tls, AServerWithAnUntrustedCertificateIsRefusedAsOffline) {
  SelfSigned certificate;
  vantore::testing::TestHttpServer server(certificate.cert, certificate.key);
  server.script("GET", "/api/v1/auth/me", {200, "{}"}, 3);

  // The server itself works: a client that trusts this certificate gets an answer.
  httplib::SSLClient trusting("127.0.0.1", server.port());
  trusting.set_ca_cert_path(certificate.cert.c_str());
  trusting.enable_server_certificate_verification(true);
  auto direct = trusting.Get("/api/v1/auth/me");
  ASSERT_TRUE(direct) << httplib::to_string(direct.error());
  ASSERT_EQ(direct->status, 200);

  // Pointing OpenSSL's own default store at the certificate changes nothing: only the built-in
  // roots count.
  ScopedEnv cert_file("SSL_CERT_FILE", certificate.cert);
  ScopedEnv cert_dir("SSL_CERT_DIR", certificate.dir.path().string());
  ScopedEnv curl_bundle("CURL_CA_BUNDLE", certificate.cert);

  ApiClient client(server.base_url(), std::make_shared<TokenCell>(std::string("t")));
  auto result = client.get_json<Json>("/auth/me?sig=SECRET");
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().is_offline()) << to_string(result.error());
  EXPECT_THAT(*result.error().offline_text(), HasSubstr("certificate"));
  EXPECT_EQ(to_command_error(result.error()).code, "OFFLINE");
  // Only the direct request arrived; the refused handshake never reached the handler.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace vantore::api
