// Sends requests through the program's HTTP client from a process of its own, so that a test
// can give it a desktop session's environment: libproxy settles on the desktop's settings once
// per process.
//
//   api_proxy_probe get <server-url> <tag>   GET <server-url>/api/v1/auth/me?probe=<tag>, no token
//   api_proxy_probe put <url>                PUT a few bytes to the storage address <url>
//
// Prints one line per request: "answered <status>" when a server answered (any status), or
// "offline <text>" when none did.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/auth.h"
#include "api/storage_upload.h"

namespace {

using vantore::api::ApiError;

void report(const std::optional<ApiError>& error, int success_status) {
  if (!error) {
    std::printf("answered %d\n", success_status);
  } else if (auto status = error->status()) {
    std::printf("answered %d\n", static_cast<int>(*status));
  } else {
    std::printf("offline %s\n", to_string(*error).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "get" && argc == 4) {
    vantore::api::ApiClient client(argv[2], std::make_shared<vantore::api::TokenCell>(std::nullopt), {});
    auto me = client.get_json<vantore::api::MeResponse>(std::string("/auth/me?probe=") + argv[3]);
    report(me ? std::nullopt : std::optional<ApiError>(me.error()), 200);
    return 0;
  }
  if (command == "put" && argc == 3) {
    auto put = vantore::api::put_to_storage(argv[2], {}, "probe");
    report(put ? std::nullopt : std::optional<ApiError>(put.error()), 200);
    return 0;
  }
  std::fprintf(stderr, "usage: api_proxy_probe get <server-url> <tag> | put <url>\n");
  return 2;
}
