#include "credentials/credential_store.h"
#include "credentials/fallback_protection.h"

#include <map>

#include <gtest/gtest.h>

#include "db/local_queue.h"
#include "support/log.h"
#include "temp_dir.h"

namespace vantore::credentials {
namespace {

using vantore::testing::TempDir;

// An OS store kept in memory, which can be told to refuse every call.
class MemoryBackend : public SecretBackend {
 public:
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::optional<std::string> failure;
  // Refuses only writes, as a keyring whose unlock prompt times out still answers reads.
  std::optional<std::string> set_failure;

  std::string_view name() const override { return "memory"; }
  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view account) override {
    if (failure) return std::unexpected(*failure);
    auto it = entries.find({std::string(service), std::string(account)});
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                       std::string_view secret) override {
    if (failure) return std::unexpected(*failure);
    if (set_failure) return std::unexpected(*set_failure);
    entries[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }
  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
    if (failure) return std::unexpected(*failure);
    entries.erase({std::string(service), std::string(account)});
    return {};
  }
};

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::LocalQueue::open(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message;
    queue_ = *opened;
  }

  CredentialStore with_memory_backend() {
    auto backend = std::make_unique<MemoryBackend>();
    backend_ = backend.get();
    return CredentialStore(queue_, std::move(backend));
  }
  // The token in the fallback row, opened as the store opens it (Windows seals it with DPAPI).
  std::optional<std::string> fallback_row(const std::string& account) {
    auto row = *queue_->kv_get(fallback_key(account));
    if (!row) return row;
    return unprotect_fallback_value(*row);
  }

  TempDir dir_;
  std::shared_ptr<db::LocalQueue> queue_;
  MemoryBackend* backend_ = nullptr;
};

constexpr std::string_view kTarget = log::kCredentials;

TEST_F(CredentialStoreTest, WorkingOsStoreHoldsTheTokenAndTheFallbackRowGoes) {
  ASSERT_TRUE(queue_->kv_set("credential:refresh:42", "older-copy"));
  auto store = with_memory_backend();
  log::Capture capture;

  EXPECT_EQ(store.store_refresh_token("42", "rt-1"), RefreshTokenStorage::Keychain);
  EXPECT_EQ(backend_->entries.at({"com.morvik.vantore", "42"}), "rt-1");
  EXPECT_EQ(fallback_row("42"), std::nullopt);
  EXPECT_EQ(store.load_refresh_token("42"), "rt-1");
  EXPECT_TRUE(capture.messages(kTarget).empty());

  store.delete_refresh_token("42");
  EXPECT_TRUE(backend_->entries.empty());
  EXPECT_EQ(store.load_refresh_token("42"), std::nullopt);
  // Deleting when nothing is stored is quiet.
  store.delete_refresh_token("42");
  EXPECT_TRUE(capture.messages(kTarget).empty());
}

TEST_F(CredentialStoreTest, RefusingOsStoreFallsBackToTheDatabaseAndWarns) {
  auto store = with_memory_backend();
  backend_->failure = "The name org.freedesktop.secrets was not provided by any .service files";
  log::Capture capture;

  EXPECT_EQ(store.store_refresh_token("42", "rt-secret-value"), RefreshTokenStorage::LocalFallback);
  EXPECT_EQ(fallback_row("42"), "rt-secret-value");
  EXPECT_TRUE(capture.contains(spdlog::level::warn, kTarget,
                               "OS keychain unavailable (The name org.freedesktop.secrets was not provided by any "
                               ".service files); storing the Vantore sign-in in the local database instead"));

  EXPECT_EQ(store.load_refresh_token("42"), "rt-secret-value");
  EXPECT_TRUE(capture.contains(spdlog::level::warn, kTarget,
                               "OS keychain unavailable (The name org.freedesktop.secrets was not provided by any "
                               ".service files); reading the local fallback"));

  store.delete_refresh_token("42");
  EXPECT_EQ(fallback_row("42"), std::nullopt);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, kTarget, "could not remove the keychain entry: "));
  for (const auto& line : capture.lines()) EXPECT_EQ(line.message.find("rt-secret-value"), std::string::npos);
}

TEST_F(CredentialStoreTest, ARotatedTokenThatMissesTheOsStoreIsTheOneReadBack) {
  auto store = with_memory_backend();
  ASSERT_EQ(store.store_refresh_token("42", "rt-1"), RefreshTokenStorage::Keychain);
  backend_->set_failure = "Cannot create an item in a locked collection";
  log::Capture capture;

  // The rotation reaches only the fallback row: the used token must not stay in front of it.
  EXPECT_EQ(store.store_refresh_token("42", "rt-2"), RefreshTokenStorage::LocalFallback);
  EXPECT_FALSE(backend_->entries.contains({"com.morvik.vantore", "42"}));
  EXPECT_EQ(store.load_refresh_token("42"), "rt-2");
  EXPECT_FALSE(capture.contains(spdlog::level::warn, kTarget, "could not remove the keychain entry"));

  // Once the OS store takes writes again the token moves back there and the row goes.
  backend_->set_failure.reset();
  EXPECT_EQ(store.store_refresh_token("42", "rt-3"), RefreshTokenStorage::Keychain);
  EXPECT_EQ(fallback_row("42"), std::nullopt);
  EXPECT_EQ(store.load_refresh_token("42"), "rt-3");
}

TEST_F(CredentialStoreTest, WithoutAnOsStoreTheDatabaseHoldsTheToken) {
  CredentialStore store(queue_, nullptr);
  log::Capture capture;
  EXPECT_EQ(store.store_refresh_token("7", "rt-7"), RefreshTokenStorage::LocalFallback);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, kTarget,
                               "no OS keychain on this system; storing the Vantore sign-in in the local database"));
  EXPECT_EQ(fallback_row("7"), "rt-7");
  EXPECT_EQ(store.load_refresh_token("7"), "rt-7");
  EXPECT_EQ(store.load_refresh_token("8"), std::nullopt);
  store.delete_refresh_token("7");
  EXPECT_EQ(fallback_row("7"), std::nullopt);
}

TEST_F(CredentialStoreTest, AnEmptyFallbackRowIsNoToken) {
  CredentialStore store(queue_, nullptr);
  ASSERT_TRUE(queue_->kv_set("credential:refresh:42", ""));
  EXPECT_EQ(store.load_refresh_token("42"), std::nullopt);
}

TEST_F(CredentialStoreTest, AnEmptySecretInTheOsStoreIsReturnedAsIs) {
  auto store = with_memory_backend();
  backend_->entries[{"com.morvik.vantore", "42"}] = "";
  ASSERT_TRUE(queue_->kv_set("credential:refresh:42", "fallback"));
  EXPECT_EQ(store.load_refresh_token("42"), "");
}

TEST_F(CredentialStoreTest, AMissingOsEntryFallsThroughToTheRowQuietly) {
  auto store = with_memory_backend();
  ASSERT_TRUE(queue_->kv_set("credential:refresh:42", protect_fallback_value("from-an-earlier-fallback")));
  log::Capture capture;
  EXPECT_EQ(store.load_refresh_token("42"), "from-an-earlier-fallback");
  EXPECT_TRUE(capture.messages(kTarget).empty());
}

TEST_F(CredentialStoreTest, AFallbackWriteThatFailsIsLoggedAsAnError) {
  CredentialStore store(queue_, nullptr);
  // A trigger makes the key-value table refuse writes, as a full or read-only disk would.
  ASSERT_TRUE(queue_->with_connection([](db::Connection& db) {
    return db.exec_script(
        "CREATE TRIGGER refuse_kv BEFORE INSERT ON kv BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  }));
  log::Capture capture;
  EXPECT_EQ(store.store_refresh_token("42", "rt"), RefreshTokenStorage::LocalFallback);
  EXPECT_TRUE(capture.contains(spdlog::level::err, kTarget, "could not store the refresh token: "));
}

TEST(FallbackKey, IsThePrefixFollowedByTheUserId) {
  EXPECT_EQ(fallback_key("42"), "credential:refresh:42");
  EXPECT_STREQ(to_string(RefreshTokenStorage::Keychain), "Keychain");
  EXPECT_STREQ(to_string(RefreshTokenStorage::LocalFallback), "LocalFallback");
}

}  // namespace
}  // namespace vantore::credentials
