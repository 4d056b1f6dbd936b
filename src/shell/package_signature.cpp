#include "shell/package_signature.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace vantore {

namespace {

void init_sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  });
}

// Surrounding blanks (a key file's final line break) are ignored.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Exactly `size` bytes from Base64, or none.
std::optional<std::vector<unsigned char>> decode_exact(std::string_view text, std::size_t size) {
  text = trim(text);
  std::vector<unsigned char> bytes(size + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size)
    return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::string encode(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

SigningKeyPair generate_signing_key_pair() {
  init_sodium_once();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  SigningKeyPair pair{encode(pk, sizeof pk), encode(sk, sizeof sk)};
  sodium_memzero(sk, sizeof sk);
  return pair;
}

std::expected<std::string, std::string> sign_package(std::string_view package, std::string_view secret_key) {
  init_sodium_once();
  auto sk = decode_exact(secret_key, crypto_sign_SECRETKEYBYTES);
  if (!sk) return std::unexpected(std::string("the secret key is not the Base64 of an Ed25519 secret key"));
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, bytes_of(package), package.size(), sk->data());
  sodium_memzero(sk->data(), sk->size());
  return encode(signature, sizeof signature);
}

std::expected<void, std::string> verify_package(std::string_view package, std::string_view signature,
                                                std::string_view public_key) {
  init_sodium_once();
  auto pk = decode_exact(public_key, crypto_sign_PUBLICKEYBYTES);
  if (!pk) return std::unexpected(std::string("the update signing key of this build is not a valid Ed25519 key"));
  auto sig = decode_exact(signature, crypto_sign_BYTES);
  if (!sig) return std::unexpected(std::string("the update's signature is not an Ed25519 signature"));
  if (crypto_sign_verify_detached(sig->data(), bytes_of(package), package.size(), pk->data()) != 0)
    return std::unexpected(std::string("the update package's signature does not match; it was not installed"));
  return {};
}

}  // namespace vantore
