#include <windows.h>
#include <wincred.h>

#include "credentials/secret_backend.h"
#include "support/win32_text.h"

// The Windows Credential Manager: one generic credential per (service, account), target name
// "<account>.<service>", the secret as UTF-8 bytes, kept for the user across sessions.

namespace vantore::credentials {

namespace {

std::wstring target_name(std::string_view service, std::string_view account) {
  std::string target(account);
  target += '.';
  target += service;
  return win32::widen(target);
}

class CredentialManagerBackend final : public SecretBackend {
 public:
  std::string_view name() const override { return "Windows Credential Manager"; }

  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view account) override {
    const std::wstring target = target_name(service, account);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
      return std::unexpected(win32::error_text(code));
    }
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return std::optional<std::string>(std::move(secret));
  }

  std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                       std::string_view secret) override {
    std::wstring target = target_name(service, account);
    std::wstring user = win32::widen(account);
    std::string blob(secret);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    if (!CredWriteW(&credential, 0)) return std::unexpected(win32::error_text(GetLastError()));
    SecureZeroMemory(blob.data(), blob.size());
    return {};
  }

  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
    const std::wstring target = target_name(service, account);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return {};
      return std::unexpected(win32::error_text(code));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretBackend> make_platform_secret_backend() { return std::make_unique<CredentialManagerBackend>(); }

}  // namespace vantore::credentials
