#pragma once
// Opens an address in the user's browser through the desktop's default handler, after the
// link policy allowed it. Answers an error text, empty on success.

#include <string>

namespace vantore::shell {

std::string open_in_browser(const std::string& url);

}  // namespace vantore::shell
