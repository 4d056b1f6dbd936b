#include "shell/package_archive.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <type_traits>

#include <archive.h>
#include <archive_entry.h>

#include "support/path_text.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

la_ssize_t write_to_string(archive*, void* user, const void* buffer, std::size_t length) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// The name stays below the folder it is unpacked into: relative, without "..", not empty.
bool is_contained(const fs::path& name) {
  if (name.empty() || name.has_root_path()) return false;
  return std::ranges::none_of(name, [](const fs::path& part) { return part == ".."; });
}

// A link target, seen from the link's own folder, that still points inside the package.
bool link_stays_inside(const fs::path& link, const fs::path& target) {
  if (target.empty() || target.has_root_path()) return false;
  const fs::path resolved = (link.parent_path() / target).lexically_normal();
  return !resolved.empty() && *resolved.begin() != "..";
}

// Linux follows at most 40 links while resolving one name; a package needs far fewer.
constexpr int kMaxLinkHops = 40;

// Every link below `folder` (not following links into folders), relative to it.
std::expected<std::vector<fs::path>, std::string> links_below(const fs::path& folder) {
  std::vector<fs::path> links;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_symlink(error)) links.push_back(it->path().lexically_relative(folder));
  if (error) return std::unexpected("cannot list " + path_to_utf8(folder) + ": " + error.message());
  return links;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::expected<std::string, std::string> pack_entries(const std::vector<PackageEntry>& entries) {
  std::unique_ptr<archive, WriteDeleter> out(archive_write_new());
  std::string bytes;
  if (archive_write_add_filter_gzip(out.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(out.get()) != ARCHIVE_OK ||
      archive_write_open(out.get(), &bytes, nullptr, write_to_string, nullptr) != ARCHIVE_OK)
    return std::unexpected(error_of(out.get()));
  for (const auto& item : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    switch (item.kind) {
      case PackageEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case PackageEntry::Kind::Directory: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case PackageEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.data.c_str());
        break;
    }
    if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK) return std::unexpected(error_of(out.get()));
    if (item.kind == PackageEntry::Kind::File && !item.data.empty() &&
        archive_write_data(out.get(), item.data.data(), item.data.size()) < 0)
      return std::unexpected(error_of(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(error_of(out.get()));
  return bytes;
}

std::expected<std::vector<PackageEntry>, std::string> folder_entries(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::unexpected(folder.string() + " is not a folder");
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    paths.push_back(it->path());
  if (error) return std::unexpected("cannot list " + path_to_utf8(folder) + ": " + error.message());
  std::ranges::sort(paths);

  std::vector<PackageEntry> entries;
  for (const auto& path : paths) {
    PackageEntry entry;
    entry.path = path.lexically_relative(folder).generic_string();
    const auto status = fs::symlink_status(path, error);
    if (error) return std::unexpected("cannot read " + path.string() + ": " + error.message());
    entry.mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
    if (fs::is_symlink(status)) {
      entry.kind = PackageEntry::Kind::Symlink;
      entry.data = fs::read_symlink(path, error).generic_string();
      entry.mode = 0777;
    } else if (fs::is_directory(status)) {
      entry.kind = PackageEntry::Kind::Directory;
    } else if (fs::is_regular_file(status)) {
      auto data = read_file(path);
      if (!data) return std::unexpected(data.error());
      entry.data = std::move(*data);
    } else {
      return std::unexpected(path.string() + " is neither a file, a folder nor a link");
    }
    if (error) return std::unexpected("cannot read " + path.string() + ": " + error.message());
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::expected<std::string, std::string> pack_folder(const fs::path& folder) {
  auto entries = folder_entries(folder);
  if (!entries) return std::unexpected(entries.error());
  return pack_entries(*entries);
}

std::optional<fs::path> resolve_inside(const fs::path& folder, const fs::path& name) {
  std::vector<fs::path> resolved;  // parts of the path reached so far, below `folder`
  std::vector<fs::path> pending;   // parts still to walk, the next one last
  auto push_front = [&pending](const fs::path& path) {
    std::vector<fs::path> parts(path.begin(), path.end());
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  if (name.has_root_path()) return std::nullopt;
  push_front(name);
  int hops = 0;
  while (!pending.empty()) {
    const fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (resolved.empty()) return std::nullopt;  // above the folder
      resolved.pop_back();
      continue;
    }
    fs::path here = folder;
    for (const auto& p : resolved) here /= p;
    here /= part;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(here, error))) {
      resolved.push_back(part);
      continue;
    }
    if (++hops > kMaxLinkHops) return std::nullopt;
    const fs::path target = fs::read_symlink(here, error);
    if (error || target.empty() || target.has_root_path()) return std::nullopt;
    // The target is read from the link's own folder, which `resolved` already names.
    push_front(target);
  }
  fs::path out;
  for (const auto& p : resolved) out /= p;
  return out;
}

std::expected<void, std::string> unpack_package(std::string_view package, const fs::path& into) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected("the update package cannot be read: " + error_of(in.get()));

  // libarchive's own guards as well: no "..", nothing written through a link. Owners are not
  // restored; permissions and times are.
  std::unique_ptr<archive, WriteDeleter> disk(archive_write_disk_new());
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

  archive_entry* entry = nullptr;
  for (;;) {
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return std::unexpected("the update package cannot be read: " + error_of(in.get()));

    const char* raw_name = archive_entry_pathname(entry);
    const fs::path name = raw_name ? path_from_utf8(raw_name) : fs::path();
    if (!is_contained(name))
      return std::unexpected("the update package holds a file outside its folder: " + path_to_utf8(name));
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr)
      return std::unexpected("the update package holds a hard link: " + path_to_utf8(name));
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(name, target))
        return std::unexpected("the update package holds a link pointing outside its folder: " + path_to_utf8(name));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected("the update package holds a special file: " + path_to_utf8(name));
    }

    // Wide names where the system's paths are wide, so that no letter is lost on the way.
    const fs::path destination = into / name;
    if constexpr (std::is_same_v<fs::path::value_type, wchar_t>)
      archive_entry_copy_pathname_w(entry, destination.wstring().c_str());
    else archive_entry_set_pathname(entry, destination.string().c_str());
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK)
      return std::unexpected("cannot unpack " + path_to_utf8(name) + ": " + error_of(disk.get()));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(in.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) return std::unexpected("the update package cannot be read: " + error_of(in.get()));
      if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK)
        return std::unexpected("cannot unpack " + path_to_utf8(name) + ": " + error_of(disk.get()));
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK)
      return std::unexpected("cannot unpack " + path_to_utf8(name) + ": " + error_of(disk.get()));
  }
  if (archive_write_close(disk.get()) != ARCHIVE_OK)
    return std::unexpected("cannot unpack the update package: " + error_of(disk.get()));

  // Each link looked inside on its own; through each other they may not.
  auto links = links_below(into);
  if (!links) return std::unexpected(links.error());
  for (const auto& link : *links)
    if (!resolve_inside(into, link))
      return std::unexpected("the update package holds a link pointing outside its folder: " + path_to_utf8(link));
  return {};
}

}  // namespace vantore
