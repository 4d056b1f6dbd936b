#pragma once
// Opens an address with the user's default handler (ShellExecuteW), after the link policy
// allowed it. Answers an error text, empty on success.

#include <string>

namespace vantore::shell {

std::string open_in_browser(const std::string& url);

}  // namespace vantore::shell
