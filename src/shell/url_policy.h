#pragma once
// Which addresses the page may open in the user's browser: web addresses, and the system
// settings links that this program itself hands to the page.

#include <string_view>

namespace vantore::shell {

bool may_open_url(std::string_view url);

}  // namespace vantore::shell
