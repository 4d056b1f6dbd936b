#pragma once
// Version-4 UUIDs for the identifiers the agent makes (device, segment, screenshot, note).

#include <optional>
#include <string>
#include <string_view>

namespace vantore {

// A random version-4 UUID in lower-case hyphenated form.
std::string new_uuid_v4();

// True for the hyphenated 8-4-4-4-12 form with hexadecimal digits (either case).
bool is_uuid(std::string_view text);

}  // namespace vantore
