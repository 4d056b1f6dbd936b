#pragma once
// Paths are kept as UTF-8 text (in the queue, in log lines, in messages) and turned back into
// paths only here. On Windows a path built from a plain std::string, or turned into one with
// .string(), goes through the process's ANSI code page, which cannot hold every letter of a
// profile name such as "Jürgen" or "東京"; the UTF-8 forms below are exact on every platform.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantore {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vantore
