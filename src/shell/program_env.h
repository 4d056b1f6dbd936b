#pragma once
// What the desktop programs read from where they run: their own folder and the environment
// switches for development and tests.

#include <chrono>
#include <filesystem>

namespace vantore::shell {

// The folder of the running executable; empty when it cannot be read.
std::filesystem::path executable_dir();

// Whether the environment switch `name` is on: set, not empty and not "0".
bool env_flag(const char* name);

// How long the window stays hidden before its web view is released:
// VANTORE_WEBVIEW_RELEASE_SECONDS, three minutes by default; zero keeps it.
std::chrono::seconds window_release_delay();

}  // namespace vantore::shell
