#include "shell/page_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vantore::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (f == file.end() || *r != *f) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root, std::string_view url_path) {
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  auto decoded = percent_decode(url_path);
  if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos)
    return std::nullopt;
  std::string relative = decoded->empty() || decoded->back() == '/' ? *decoded + "index.html" : *decoded;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);

  std::filesystem::path candidate = std::filesystem::path(relative).lexically_normal();
  for (const auto& part : candidate)
    if (part == "..") return std::nullopt;

  std::error_code ec;
  const auto canonical_root = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  // Symbolic links inside the folder must not lead out of it either.
  const auto file = std::filesystem::canonical(canonical_root / candidate, ec);
  if (ec || !is_inside(canonical_root, file) || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string page_content_type(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  }};
  std::string extension = file.extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return std::string(type);
  return "application/octet-stream";
}

std::optional<std::filesystem::path> find_page_root(const std::filesystem::path& executable_dir,
                                                    const std::filesystem::path& build_tree_dist) {
  std::error_code ec;
  // A per-user installation keeps the page beside the programs of its version; a system
  // package keeps programs in <prefix>/lib/vantore and the page in <prefix>/share/vantore/ui.
  const auto system_page = (executable_dir / ".." / ".." / "share" / "vantore" / "ui").lexically_normal();
  for (const auto& folder : {executable_dir / "ui", system_page, build_tree_dist})
    if (!folder.empty() && std::filesystem::is_regular_file(folder / "index.html", ec)) return folder;
  return std::nullopt;
}

}  // namespace vantore::shell
