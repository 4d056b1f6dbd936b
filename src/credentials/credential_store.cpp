#include "credentials/credential_store.h"

#include "credentials/fallback_protection.h"
#include "db/local_queue.h"
#include "support/log.h"

namespace vantore::credentials {

namespace {

spdlog::logger& logger() { return log::get(log::kCredentials); }

}  // namespace

const char* to_string(RefreshTokenStorage storage) {
  return storage == RefreshTokenStorage::Keychain ? "Keychain" : "LocalFallback";
}

std::string fallback_key(std::string_view account) {
  std::string key(kFallbackKeyPrefix);
  key += account;
  return key;
}

CredentialStore::CredentialStore(std::shared_ptr<db::LocalQueue> queue, std::unique_ptr<SecretBackend> backend)
    : queue_(std::move(queue)), backend_(std::move(backend)) {}

RefreshTokenStorage CredentialStore::store_refresh_token(const std::string& account, const std::string& token) {
  if (backend_) {
    auto stored = backend_->set(kCredentialService, account, token);
    if (stored) {
      // Only one place holds the token: an older fallback copy goes.
      log::warn_if_failed(log::kCredentials, "remove the older sign-in copy from the local database",
                          queue_->kv_delete(fallback_key(account)));
      return RefreshTokenStorage::Keychain;
    }
    logger().warn("OS keychain unavailable ({}); storing the Vantore sign-in in the local database instead",
                  stored.error());
    // An older token left in the OS store would be read before the fallback row at the next
    // start, and the server ends a session whose used refresh token comes back.
    if (auto removed = backend_->remove(kCredentialService, account); !removed)
      logger().warn("could not remove the keychain entry: {}", removed.error());
  } else {
    logger().warn("no OS keychain on this system; storing the Vantore sign-in in the local database");
  }
  if (auto written = queue_->kv_set(fallback_key(account), protect_fallback_value(token)); !written)
    logger().error("could not store the refresh token: {}", written.error().message);
  return RefreshTokenStorage::LocalFallback;
}

std::optional<std::string> CredentialStore::load_refresh_token(const std::string& account) {
  if (backend_) {
    auto found = backend_->get(kCredentialService, account);
    if (found && *found) return std::move(**found);
    if (!found) logger().warn("OS keychain unavailable ({}); reading the local fallback", found.error());
  }
  auto row = queue_->kv_get(fallback_key(account));
  if (!row || !*row || (*row)->empty()) return std::nullopt;
  auto token = unprotect_fallback_value(**row);
  if (!token || token->empty()) return std::nullopt;
  return token;
}

void CredentialStore::delete_refresh_token(const std::string& account) {
  if (backend_) {
    if (auto removed = backend_->remove(kCredentialService, account); !removed)
      logger().warn("could not remove the keychain entry: {}", removed.error());
  }
  log::warn_if_failed(log::kCredentials, "remove the sign-in from the local database",
                      queue_->kv_delete(fallback_key(account)));
}

}  // namespace vantore::credentials
