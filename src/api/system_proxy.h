#pragma once
// The operating system's proxy settings for one URL: on Linux the desktop's settings through
// libproxy, on Windows the current user's WinHTTP/Internet settings. One implementation per
// operating system (system_proxy_linux.cpp, system_proxy_win32.cpp).

#include <string>
#include <string_view>

namespace vantore::api {

// A proxy URL in libcurl's form for a request to `request_url`, or empty for a direct
// connection (also when the settings cannot be read).
std::string system_proxy_for(std::string_view request_url);

}  // namespace vantore::api
