#pragma once
// Small text helpers of the server client: lossy UTF-8 excerpts of response bodies, blank
// trimming of typed URLs, and the removal of query strings and credentials from transport texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantore::api {

// What separates a URL's scheme from its authority.
inline constexpr std::string_view kSchemeMark = "://";

// How many characters of a refusing server's body an error text keeps.
inline constexpr std::size_t kErrorExcerptChars = 300;

// The first `max_chars` characters of `bytes` read as UTF-8. Every ill-formed sequence becomes
// one U+FFFD (the "maximal subpart" rule), which counts as one character.
std::string utf8_lossy_prefix(std::string_view bytes, std::size_t max_chars);

// `text` without leading and trailing white space (ASCII and the Unicode space characters).
std::string_view trim_white_space(std::string_view text);

// `text` with the query and fragment of every URL-like word removed: presigned storage
// addresses carry their signature in the query, and transport texts end up in logs and on
// the page.
std::string strip_url_queries(std::string_view text);

// `text` without the user name and password of every "scheme://user:password@host" address:
// libcurl quotes a proxy URL that it cannot use, credentials included, in its error texts.
std::string strip_url_credentials(std::string_view text);

}  // namespace vantore::api
