#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include "credentials/fallback_protection.h"

// The fallback row on Windows: the token sealed with the user's DPAPI key, written as
// "dpapi:" followed by Base64. Only the same user on the same machine can open it.

namespace vantore::credentials {

namespace {

constexpr std::string_view kSealedPrefix = "dpapi:";

std::string to_base64(const BYTE* data, DWORD size) {
  DWORD length = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &length)) return {};
  std::string out(length, '\0');
  if (!CryptBinaryToStringA(data, size, flags, out.data(), &length)) return {};
  out.resize(length);
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                            nullptr))
    return std::nullopt;
  std::string out(size, '\0');
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr))
    return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

std::string protect_fallback_value(std::string_view token) {
  DATA_BLOB in{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Vantore sign-in", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return {};  // an empty row counts as no token: better no fallback than an unprotected one
  std::string sealed(kSealedPrefix);
  sealed += to_base64(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

std::optional<std::string> unprotect_fallback_value(std::string_view stored) {
  if (!stored.starts_with(kSealedPrefix)) return std::nullopt;
  auto sealed = from_base64(stored.substr(kSealedPrefix.size()));
  if (!sealed) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(sealed->size()), reinterpret_cast<BYTE*>(sealed->data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  std::string token(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return token;
}

}  // namespace vantore::credentials
