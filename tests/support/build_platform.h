#pragma once
// The platform name a build must report, written out per operating system so that tests do
// not take it from the code under test.

namespace vantore::testing {

#ifdef _WIN32
inline constexpr const char* kExpectedPlatform = "windows";
#else
inline constexpr const char* kExpectedPlatform = "linux";
#endif

}  // namespace vantore::testing
