#pragma once
// The body of a server refusal: {"error": {"code", "message", "details"?}}.

#include <optional>
#include <string>

#include "api/record.h"

namespace vantore::api {

struct ApiErrorDetail {
  std::string code;     // stable upper-case code, e.g. "TOKEN_EXPIRED"
  std::string message;  // a sentence for the employee
  std::optional<Json> details;
};

struct ApiErrorBody {
  ApiErrorDetail error;
};

template <>
struct RecordFields<ApiErrorDetail> {
  static constexpr std::string_view name = "ApiErrorDetail";
  static constexpr auto fields =
      std::tuple{req("code", &ApiErrorDetail::code), req("message", &ApiErrorDetail::message),
                 opt_omit("details", &ApiErrorDetail::details)};
};
template <>
struct RecordFields<ApiErrorBody> {
  static constexpr std::string_view name = "ApiErrorBody";
  static constexpr auto fields = std::tuple{req("error", &ApiErrorBody::error)};
};

}  // namespace vantore::api
