// The Secret Service backend for real: against a gnome-keyring-daemon that run_with_keyring.sh
// starts in a private D-Bus session (KeyringRoundTrip), and in a session where no Secret
// Service answers (NoSecretService).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "credentials/credential_store.h"
#include "db/local_queue.h"
#include "support/log.h"
#include "temp_dir.h"

namespace vantore::credentials {
namespace {

using vantore::testing::TempDir;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// What another program (secret-tool) finds in the keyring for these attributes.
std::optional<std::string> secret_tool_lookup(const std::string& account) {
  const std::string command = "secret-tool lookup service com.morvik.vantore account '" + account + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

bool have_secret_tool() { return std::system("command -v secret-tool >/dev/null 2>&1") == 0; }

class KeyringRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VANTORE_KEYRING") == "missing")
      GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
    ASSERT_EQ(env("VANTORE_KEYRING"), "running") << "run this test through tests/credentials/run_with_keyring.sh";
  }
};

TEST_F(KeyringRoundTrip, SetGetOverwriteAndRemove) {
  auto backend = make_platform_secret_backend();
  ASSERT_NE(backend, nullptr);

  auto missing = backend->get(kCredentialService, "user-1");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(backend->set(kCredentialService, "user-1", "rt-first"));
  ASSERT_TRUE(backend->set(kCredentialService, "user-2", "rt-other"));
  ASSERT_TRUE(backend->set(kCredentialService, "user-1", "rt-second"));
  EXPECT_EQ(backend->get(kCredentialService, "user-1").value(), "rt-second");
  EXPECT_EQ(backend->get(kCredentialService, "user-2").value(), "rt-other");
  // Another service name is another entry.
  EXPECT_EQ(backend->get("com.example.other", "user-1").value(), std::nullopt);

  ASSERT_TRUE(backend->remove(kCredentialService, "user-1"));
  EXPECT_EQ(backend->get(kCredentialService, "user-1").value(), std::nullopt);
  EXPECT_EQ(backend->get(kCredentialService, "user-2").value(), "rt-other");
  // Removing what is not there succeeds.
  EXPECT_TRUE(backend->remove(kCredentialService, "user-1"));
}

TEST_F(KeyringRoundTrip, StoreKeepsTheTokenInTheKeyringOnly) {
  TempDir dir;
  auto queue = db::LocalQueue::open(dir.path()).value();
  ASSERT_TRUE(queue->kv_set("credential:refresh:u-42", "stale-fallback"));
  CredentialStore store(queue, make_platform_secret_backend());
  log::Capture capture;

  EXPECT_EQ(store.store_refresh_token("u-42", "rt-keyring-42"), RefreshTokenStorage::Keychain);
  EXPECT_EQ(*queue->kv_get("credential:refresh:u-42"), std::nullopt);
  EXPECT_EQ(store.load_refresh_token("u-42"), "rt-keyring-42");
  if (have_secret_tool()) {
    EXPECT_EQ(secret_tool_lookup("u-42"), "rt-keyring-42");
  }

  store.delete_refresh_token("u-42");
  EXPECT_EQ(store.load_refresh_token("u-42"), std::nullopt);
  if (have_secret_tool()) {
    EXPECT_EQ(secret_tool_lookup("u-42"), std::nullopt);
  }
  EXPECT_TRUE(capture.messages(log::kCredentials).empty());
}

class NoSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env("VANTORE_NO_SECRET_SERVICE"), "1") << "run this test with a session bus address nobody listens on";
  }
};

TEST_F(NoSecretService, BackendReportsTheFailureQuickly) {
  auto backend = make_platform_secret_backend();
  const auto started = std::chrono::steady_clock::now();
  auto stored = backend->set(kCredentialService, "user-1", "rt");
  EXPECT_FALSE(stored);
  EXPECT_FALSE(backend->get(kCredentialService, "user-1"));
  EXPECT_FALSE(backend->remove(kCredentialService, "user-1"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(NoSecretService, StoreFallsBackToTheDatabaseAndSaysSo) {
  TempDir dir;
  auto queue = db::LocalQueue::open(dir.path()).value();
  CredentialStore store(queue, make_platform_secret_backend());
  log::Capture capture;

  EXPECT_EQ(store.store_refresh_token("u-9", "rt-fallback-9"), RefreshTokenStorage::LocalFallback);
  EXPECT_EQ(*queue->kv_get("credential:refresh:u-9"), "rt-fallback-9");
  bool warned = false;
  for (const auto& line : capture.lines())
    warned |= line.level == spdlog::level::warn && line.target == log::kCredentials &&
              line.message.starts_with("OS keychain unavailable (") &&
              line.message.ends_with("); storing the Vantore sign-in in the local database instead");
  EXPECT_TRUE(warned);

  EXPECT_EQ(store.load_refresh_token("u-9"), "rt-fallback-9");
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kCredentials, "; reading the local fallback"));

  store.delete_refresh_token("u-9");
  EXPECT_EQ(*queue->kv_get("credential:refresh:u-9"), std::nullopt);
}

}  // namespace
}  // namespace vantore::credentials
