#include "credentials/fallback_protection.h"

// Platforms without a per-user data-protection service: the row is kept as the token's text;
// the data folder is created readable by its owner only.

namespace vantore::credentials {

std::string protect_fallback_value(std::string_view token) { return std::string(token); }

std::optional<std::string> unprotect_fallback_value(std::string_view stored) { return std::string(stored); }

}  // namespace vantore::credentials
