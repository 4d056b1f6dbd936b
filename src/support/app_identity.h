#pragma once
// Fixed identity of the program, shared by the shell, the engine and the server requests.

namespace vantore {

inline constexpr const char* kProductName = "Vantore Desktop Tracker";
inline constexpr const char* kAgentVersion = "1.3.0";
inline constexpr const char* kAppIdentifier = "com.morvik.vantore";
// "windows", "linux" or "macos": the platform this build runs on.
inline constexpr const char* kPlatform = VANTORE_PLATFORM;

}  // namespace vantore
