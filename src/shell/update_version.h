#pragma once
// Version texts of agent releases: "MAJOR.MINOR.PATCH" with an optional "-pre-release" and
// "+build", as the update server hands them out. A valid version is also a safe folder name.

#include <string_view>

namespace vantore {

// Digits and dots first (one to four numbers), then optional "-" and "+" parts of letters,
// digits, dots and hyphens; at most 64 characters.
bool is_valid_version(std::string_view version);

// Negative, zero or positive as `a` is older than, the same as or newer than `b` (both valid):
// numbers compared one by one (missing ones count as 0), a pre-release before its release,
// pre-release parts compared as numbers or texts; the build part is ignored.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace vantore
