#pragma once
// The root certificates that every TLS connection is verified against: Mozilla's list, built
// into the program from the PEM bundle named at configure time.

#include <cstddef>
#include <string_view>

namespace vantore::api {

// Every root as one PEM text (concatenated certificates).
std::string_view trusted_roots_pem();
// How many certificates that text holds.
std::size_t trusted_root_count();

}  // namespace vantore::api
