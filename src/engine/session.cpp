#include "engine/session.h"

namespace vantore {

nlohmann::ordered_json to_json(const AuthUser& user) { return api::write_record(user); }

std::string session_row(const Session& session) { return api::write_record(session).dump(); }

std::optional<Session> read_session_row(const std::string& text) {
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  auto session = api::read_record<Session>(value);
  if (!session) return std::nullopt;
  return std::move(*session);
}

}  // namespace vantore
