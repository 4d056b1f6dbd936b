#include "api/api_client.h"

#include "api/error_body.h"
#include "api/text.h"

namespace vantore::api {

namespace {

constexpr std::string_view kTokenExpiredCode = "TOKEN_EXPIRED";

// nlohmann's texts start with "[json.exception.parse_error.101] "; the tag means nothing to a
// reader of the message.
std::string reader_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

std::optional<ApiErrorDetail> parse_error_body(const std::string& body) {
  try {
    auto parsed = read_record<ApiErrorBody>(Json::parse(body));
    if (!parsed) return std::nullopt;
    return std::move(parsed->error);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::expected<std::string, CommandError> normalize_api_base(std::string_view text) {
  std::string_view base = trim_white_space(text);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (!base.starts_with("http://") && !base.starts_with("https://"))
    return std::unexpected(CommandError{"BAD_URL", "Server URL must start with http:// or https://", std::nullopt});
  return std::string(base);
}

ApiClient::ApiClient(std::string base, std::shared_ptr<TokenCell> token, RefreshHook hook, HttpTimeouts timeouts)
    : base_(std::move(base)),
      token_(token ? std::move(token) : std::make_shared<TokenCell>()),
      hook_(std::move(hook)),
      timeouts_(timeouts) {}

std::string ApiClient::url_for(std::string_view path) const {
  std::string url = base_;
  url.append(kApiPrefix);
  url.append(path);
  return url;
}

ApiRequest ApiClient::request(std::string method, std::string_view path, const std::optional<OrderedJson>& body) const {
  ApiRequest out{std::move(method), url_for(path), std::nullopt, false};
  if (body) {
    // Text that is not valid UTF-8 (a window title cut mid-character, say) is sent with
    // replacement characters rather than failing the whole request.
    out.body = body->dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    out.json_body = true;
  }
  return out;
}

std::expected<Json, ApiError> ApiClient::parse_body(const std::string& body) {
  try {
    return Json::parse(body.empty() ? std::string_view("null") : std::string_view(body));
  } catch (const Json::exception& e) {
    return std::unexpected(ApiError::bad_response(reader_text(e)));
  }
}

AttemptOutcome ApiClient::read_response(const ApiRequest& request) const {
  HttpRequest http{request.method, request.url, {}, request.body};
  if (request.json_body) http.headers.push_back({"Content-Type", "application/json"});
  const std::optional<std::string> token = token_->get();
  if (token) http.headers.push_back({"Authorization", "Bearer " + *token});

  auto response = perform_http(http, timeouts_);
  if (!response) return ApiError::offline(std::move(response.error()));

  const auto status = response->status;
  if (status == 401 && token) {
    const auto detail = parse_error_body(response->body);
    if (detail && detail->code == kTokenExpiredCode) return TokenExpired{*token};
    return ApiError::unauthorized();
  }
  if (status >= 200 && status <= 299) return std::move(response->body);
  if (auto detail = parse_error_body(response->body))
    return ApiError::api(status, std::move(detail->code), std::move(detail->message), std::move(detail->details));
  return ApiError::http_error(status, utf8_lossy_prefix(response->body, kErrorExcerptChars));
}

std::expected<std::string, ApiError> ApiClient::send(const ApiRequest& request) const {
  // `request` is plain data: it stays intact for the repetition.
  auto first = read_response(request);
  if (auto* body = std::get_if<std::string>(&first)) return std::move(*body);
  if (auto* error = std::get_if<ApiError>(&first)) return std::unexpected(std::move(*error));

  const auto& rejected = std::get<TokenExpired>(first).token;
  if (!hook_) return std::unexpected(ApiError::unauthorized());
  auto renewed = hook_(rejected);
  if (!renewed) return std::unexpected(std::move(renewed.error()));
  token_->set(std::move(*renewed));

  auto second = read_response(request);
  if (auto* body = std::get_if<std::string>(&second)) return std::move(*body);
  if (auto* error = std::get_if<ApiError>(&second)) return std::unexpected(std::move(*error));
  return std::unexpected(ApiError::unauthorized());  // expired again: no second renewal
}

}  // namespace vantore::api
