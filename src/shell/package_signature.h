#pragma once
// Ed25519 signatures of update packages (libsodium): a detached signature over the package's
// bytes, keys and signatures carried as standard Base64 text.

#include <expected>
#include <string>
#include <string_view>

namespace vantore {

struct SigningKeyPair {
  std::string public_key;  // Base64 of 32 bytes
  std::string secret_key;  // Base64 of 64 bytes; never logged
};

SigningKeyPair generate_signing_key_pair();

// The Base64 signature of `package`, or why the secret key cannot be used.
std::expected<std::string, std::string> sign_package(std::string_view package, std::string_view secret_key);

// Succeeds only when `signature` is a valid signature of exactly these bytes by `public_key`.
std::expected<void, std::string> verify_package(std::string_view package, std::string_view signature,
                                                std::string_view public_key);

}  // namespace vantore
