#include "apps/desktop_entries_linux.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace vantore {

namespace {

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The escapes of string values: \s \n \t \r \\.
std::string unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += value[i]; break;
    }
  }
  return out;
}

// The file name of the program of an Exec line: its first word, after "env" and variable
// assignments, without quotes and folders.
std::string program_of(const std::string& exec) {
  std::size_t i = 0;
  while (i < exec.size()) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    std::string word;
    if (i < exec.size() && exec[i] == '"') {
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        word += exec[i];
      }
      ++i;
    } else {
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') word += exec[i++];
    }
    if (word.empty()) continue;
    if (word == "env" || word.find('=') != std::string::npos) continue;
    return std::filesystem::path(word).filename().string();
  }
  return {};
}

void add_unique(std::unordered_map<std::string, std::string>& map, const std::string& key, const std::string& name) {
  if (!key.empty()) map.emplace(lower_ascii(key), name);  // the first folder's entry wins
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(const std::string& id, const std::string& text) {
  DesktopEntry entry;
  entry.id = id;
  std::string type, exec, try_exec;
  bool in_main_group = false, hidden = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(line.substr(0, equals));
    const std::string value = unescape(trim(line.substr(equals + 1)));
    if (key == "Type") type = value;
    else if (key == "Name") entry.name = value;
    else if (key == "StartupWMClass") entry.startup_wm_class = value;
    else if (key == "Exec") exec = value;
    else if (key == "TryExec") try_exec = value;
    else if (key == "Hidden") hidden = value == "true";
  }
  if (type != "Application" || hidden || entry.name.empty()) return std::nullopt;
  entry.program = program_of(!try_exec.empty() ? try_exec : exec);
  return entry;
}

std::vector<std::filesystem::path> DesktopEntryIndex::data_folders() {
  std::vector<std::filesystem::path> folders;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home && *data_home) folders.emplace_back(data_home);
  else if (home && *home) folders.push_back(std::filesystem::path(home) / ".local" / "share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::istringstream parts(list);
  std::string part;
  while (std::getline(parts, part, ':'))
    if (!part.empty()) folders.emplace_back(part);
  return folders;
}

void DesktopEntryIndex::rescan_if_stale() {
  const auto now = std::chrono::steady_clock::now();
  if (scanned_at_ && now - *scanned_at_ < kRescanAfter) return;
  scanned_at_ = now;
  by_wm_class_.clear();
  by_id_.clear();
  by_program_.clear();
  std::set<std::string> seen_ids;
  for (const auto& folder : data_folders()) {
    const auto applications = folder / "applications";
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(applications, error), end;
    for (; !error && it != end; it.increment(error)) {
      const auto& path = it->path();
      if (path.extension() != ".desktop" || !it->is_regular_file(error)) continue;
      std::string id = std::filesystem::relative(path, applications, error).replace_extension().string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (!seen_ids.insert(id).second) continue;  // hidden by an earlier folder's entry
      std::ifstream file(path);
      std::stringstream text;
      text << file.rdbuf();
      auto entry = parse_desktop_entry(id, text.str());
      if (!entry) continue;
      add_unique(by_wm_class_, entry->startup_wm_class, entry->name);
      add_unique(by_id_, entry->id, entry->name);
      add_unique(by_program_, entry->program, entry->name);
    }
  }
}

std::optional<std::string> DesktopEntryIndex::find_name(const std::string& wm_class, const std::string& wm_instance,
                                                        const std::string& program) {
  std::lock_guard lock(mutex_);
  rescan_if_stale();
  auto find = [](const std::unordered_map<std::string, std::string>& map,
                 const std::string& key) -> std::optional<std::string> {
    if (key.empty()) return std::nullopt;
    if (auto it = map.find(lower_ascii(key)); it != map.end()) return it->second;
    return std::nullopt;
  };
  for (const auto* key : {&wm_class, &wm_instance})
    if (auto name = find(by_wm_class_, *key)) return name;
  for (const auto* key : {&wm_class, &wm_instance})
    if (auto name = find(by_id_, *key)) return name;
  return find(by_program_, program);
}

}  // namespace vantore
