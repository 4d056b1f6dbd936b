#pragma once
// Keeps the refresh token of a device session out of the session record: in the OS credential
// store when there is one that works, otherwise in the local database's key-value table
// (row "credential:refresh:<user id>"). None of the operations fails; problems are logged under
// "vantore_desktop_lib::credentials" and never include the token.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/secret_backend.h"

namespace vantore::db {
class LocalQueue;
}

namespace vantore::credentials {

// The OS credential store's service name for the agent's entries.
inline constexpr std::string_view kCredentialService = "com.morvik.vantore";
inline constexpr std::string_view kFallbackKeyPrefix = "credential:refresh:";

// Where a stored refresh token ended up.
enum class RefreshTokenStorage { Keychain, LocalFallback };
const char* to_string(RefreshTokenStorage storage);

// "credential:refresh:" followed by the account.
std::string fallback_key(std::string_view account);

class CredentialStore {
 public:
  // `backend` may be null: the system has no OS credential store.
  CredentialStore(std::shared_ptr<db::LocalQueue> queue, std::unique_ptr<SecretBackend> backend);

  RefreshTokenStorage store_refresh_token(const std::string& account, const std::string& token);
  std::optional<std::string> load_refresh_token(const std::string& account);
  void delete_refresh_token(const std::string& account);

  bool has_backend() const { return backend_ != nullptr; }

 private:
  std::shared_ptr<db::LocalQueue> queue_;
  std::unique_ptr<SecretBackend> backend_;
};

}  // namespace vantore::credentials
