#pragma once
// Names of the events the native side emits to the page.

namespace vantore::events {

inline constexpr const char* kTick = "vantore://tick";
inline constexpr const char* kIdle = "vantore://idle";
inline constexpr const char* kLimitWarning = "vantore://limit-warning";
inline constexpr const char* kStopped = "vantore://stopped";
inline constexpr const char* kScreenshot = "vantore://screenshot";
inline constexpr const char* kDeviceLink = "vantore://device-link";
inline constexpr const char* kAuthExpired = "vantore://auth-expired";

}  // namespace vantore::events
