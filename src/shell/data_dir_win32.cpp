#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "shell/data_dir.h"
#include "support/app_identity.h"

namespace vantore {

// The roaming application-data folder (normally C:\Users\<name>\AppData\Roaming).
std::expected<std::filesystem::path, std::string> platform_data_dir() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result)) {
    CoTaskMemFree(folder);
    return std::unexpected(
        std::string("cannot find the data directory: the roaming application-data folder is unknown"));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path / kAppIdentifier;
}

}  // namespace vantore
