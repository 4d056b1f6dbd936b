#pragma once
// Fixed identity of the program, shared by the shell, the engine and the server requests.
// The version and platform come from the build (build_identity.h, made by CMake).

#include "support/build_identity.h"

namespace vantore {

inline constexpr const char* kAppIdentifier = "com.morvik.vantore";
// The program's name to GLib (g_set_prgname): its windows carry it as their Wayland app id
// and X11 class instance, by which the foreground readers know this program's own window.
inline constexpr const char* kProgramName = "vantore";
// The window program on Linux, beside the resident program in its folder.
inline constexpr const char* kWindowProgramName = "vantore-window";
// The processor architecture this build runs on, as update addresses and packages name it.
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr const char* kArch = "aarch64";
#else
#error "update addresses and packages need a name for this processor architecture"
#endif

}  // namespace vantore
