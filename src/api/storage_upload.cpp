#include "api/storage_upload.h"

#include <memory>

#include <curl/curl.h>

#include "api/text.h"

namespace vantore::api {

namespace {

bool is_absolute_http_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string_view s(scheme);
  const bool ok = s == "http" || s == "https";
  curl_free(scheme);
  return ok;
}

}  // namespace

std::expected<void, ApiError> put_to_storage(const std::string& url, const std::vector<HttpHeader>& headers,
                                             std::string_view body, HttpTimeouts timeouts) {
  if (!is_absolute_http_url(url))
    return std::unexpected(ApiError::offline("the storage upload address is not an absolute http(s) URL"));
  for (const auto& header : headers) {
    if (!is_valid_header(header))
      return std::unexpected(ApiError::offline("the storage asked for an invalid HTTP header"));
  }
  HttpRequest request{"PUT", url, headers, std::string(body)};
  auto response = perform_http(request, timeouts);
  if (!response) return std::unexpected(ApiError::offline(std::move(response.error())));
  if (response->status >= 200 && response->status <= 299) return {};
  return std::unexpected(ApiError::api(response->status, std::string(kStoragePutFailedCode),
                                       utf8_lossy_prefix(response->body, kErrorExcerptChars)));
}

}  // namespace vantore::api
