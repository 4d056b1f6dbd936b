#include "api/http_transport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "api/ca_roots.h"
#include "api/proxy_choice.h"
#include "api/text.h"
#include "support/app_identity.h"

namespace vantore::api {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct BodyReader {
  std::string_view data;
  std::size_t offset = 0;
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<BodyReader*>(user);
  const std::size_t n = std::min(size * count, reader->data.size() - reader->offset);
  std::memcpy(buffer, reader->data.data() + reader->offset, n);
  reader->offset += n;
  return n;
}

// Lets curl send the body again after a redirect that keeps the method.
int seek_body(void* user, curl_off_t offset, int origin) {
  auto* reader = static_cast<BodyReader*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > reader->data.size())
    return CURL_SEEKFUNC_CANTSEEK;
  reader->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct BodySink {
  std::string data;
  std::size_t limit = kMaxResponseBytes;
  bool too_large = false;
};

std::size_t write_body(char* ptr, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (sink->data.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;
  }
  sink->data.append(ptr, n);
  return n;
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const HttpHeader& h) {
    return std::ranges::equal(h.name, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  });
}

}  // namespace

const std::string& user_agent() {
  static const std::string agent = std::string("VantoreDesktop/") + kAgentVersion;
  return agent;
}

bool is_valid_header(const HttpHeader& header) {
  if (header.name.empty()) return false;
  if (!std::ranges::all_of(header.name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return false;
  return header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::expected<HttpResponse, std::string> perform_http(const HttpRequest& request, const HttpTimeouts& timeouts) {
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("cannot create an HTTP handle"));
  CURL* h = easy.get();

  char error_buffer[CURL_ERROR_SIZE] = {};
  BodySink sink;
  sink.limit = request.max_response_bytes;
  BodyReader reader{request.body ? std::string_view(*request.body) : std::string_view()};

  curl_slist* raw_headers = nullptr;
  const auto add_header = [&](const std::string& line) {
    if (auto* next = curl_slist_append(raw_headers, line.c_str())) raw_headers = next;
  };
  if (!has_header(request.headers, "Accept")) add_header("Accept: */*");
  add_header("Expect:");  // no 100-continue round trip
  for (const auto& header : request.headers) {
    // curl sends "Name;" as a header with an empty value ("Name:" would remove it).
    add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // curl adds a form Content-Type to POST bodies; a request without one must carry none.
  if (request.method == "POST" && !has_header(request.headers, "Content-Type")) add_header("Content-Type:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Set even when empty: an empty proxy is libcurl's way of saying "direct".
  const std::string proxy = choose_proxy(request.url);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Only HTTP(S), also after a redirect: a Location header must not lead to file:// or others.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // TLS: always verified, against the built-in roots and nothing else.
  curl_blob roots{const_cast<char*>(trusted_roots_pem().data()), trusted_roots_pem().size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &roots);

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reader.data.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, reader.data.data() ? reader.data.data() : "");
  } else if (request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(reader.data.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &reader);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seek_body);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &reader);
  } else {
    return std::unexpected("unsupported HTTP method " + request.method);
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    if (sink.too_large) return std::unexpected(std::string("response body too large"));
    const std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    return std::unexpected(strip_url_queries(strip_url_credentials(text)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L)), std::move(sink.data)};
}

}  // namespace vantore::api
