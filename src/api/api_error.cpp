#include "api/api_error.h"

#include <fmt/format.h>

namespace vantore::api {

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::optional<std::uint16_t> ApiError::status() const {
  if (const auto* e = api()) return e->status;
  return std::nullopt;
}

const std::string* ApiError::offline_text() const {
  if (const auto* e = std::get_if<Offline>(&kind_)) return &e->text;
  return nullptr;
}

std::string to_string(const ApiError& error) {
  return std::visit(
      Overloaded{
          [](const ApiError::Offline& e) { return "network: " + e.text; },
          [](const ApiError::Unauthorized&) { return std::string("session expired"); },
          [](const ApiError::Api& e) { return fmt::format("{}: {} \u2014 {}", e.status, e.code, e.message); },
          [](const ApiError::BadResponse& e) { return "unexpected response: " + e.text; },
      },
      error.kind());
}

CommandError to_command_error(const ApiError& error) {
  return std::visit(
      Overloaded{
          [](const ApiError::Offline& e) {
            return CommandError{"OFFLINE", "Cannot reach the Vantore server: " + e.text, std::nullopt};
          },
          [](const ApiError::Unauthorized&) {
            return CommandError{"UNAUTHORIZED", "Your session expired \u2014 please sign in again.", std::nullopt};
          },
          [](const ApiError::Api& e) {
            return CommandError{e.code, e.message, std::nullopt};
          },
          [](const ApiError::BadResponse& e) {
            return CommandError{"BAD_RESPONSE", e.text, std::nullopt};
          },
      },
      error.kind());
}

CommandError sign_in_again_error() { return {"UNAUTHORIZED", "Please sign in again.", std::nullopt}; }

}  // namespace vantore::api
