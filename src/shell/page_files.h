#pragma once
// The built page as the window serves it: which file an address names, its content type,
// and the content policy every answer carries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantore::shell {

// Nothing but the page's own files, inline styles, and images from the page or data URLs.
// The page makes no connections of its own: the command bridge is the web view's script
// message handler (WebView2's web messages on Windows), which no connect rule governs.
// ui/vite.config.ts gives the built page the same policy in its meta tag.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "connect-src 'none'";

// The file under `root` that the (still percent-encoded) path of a page address names;
// nothing for a path that leaves the folder or names no regular file. "/" is "index.html".
std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root, std::string_view url_path);

std::string page_content_type(const std::filesystem::path& file);

// Where the built page is: a "ui" folder next to the executable (a per-user installation),
// "../../share/vantore/ui" from it (a system package: /usr/lib/vantore and
// /usr/share/vantore/ui), otherwise the build tree's copy. Nothing when none holds an
// "index.html".
std::optional<std::filesystem::path> find_page_root(const std::filesystem::path& executable_dir,
                                                    const std::filesystem::path& build_tree_dist);

}  // namespace vantore::shell
