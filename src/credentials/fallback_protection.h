#pragma once
// How the refresh token is written into the database row that stands in for the OS credential
// store. On Windows the value is sealed with the user's data-protection key (DPAPI), so a copy
// of the database file alone does not reveal it; elsewhere the row relies on the data folder
// being readable by its owner only.

#include <optional>
#include <string>
#include <string_view>

namespace vantore::credentials {

// The text written into the fallback row.
std::string protect_fallback_value(std::string_view token);
// The token read back from the fallback row; none when the value cannot be opened (written
// by another user or machine, or damaged).
std::optional<std::string> unprotect_fallback_value(std::string_view stored);

}  // namespace vantore::credentials
