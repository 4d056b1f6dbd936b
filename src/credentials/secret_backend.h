#pragma once
// The operating system's credential store, reduced to what the agent needs: get, set and
// delete a text secret identified by a service name and an account name.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantore::credentials {

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  // The backend's name for log lines ("Secret Service", "Windows Credential Manager").
  virtual std::string_view name() const = 0;

  // The stored secret, none when there is no entry, or the backend's description of a failure.
  virtual std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                                     std::string_view account) = 0;
  virtual std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                               std::string_view secret) = 0;
  // Deleting an entry that does not exist succeeds.
  virtual std::expected<void, std::string> remove(std::string_view service, std::string_view account) = 0;
};

// The platform's credential store: the Secret Service (libsecret) on Linux, the Credential
// Manager on Windows; null on a platform without one.
std::unique_ptr<SecretBackend> make_platform_secret_backend();

}  // namespace vantore::credentials
