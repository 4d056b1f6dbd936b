#include "shell/update_version.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace vantore {

namespace {

constexpr std::size_t kMaxVersionLength = 64;
constexpr std::size_t kMaxNumbers = 4;

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_label_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-'; }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

struct Parts {
  std::string_view core;
  std::string_view pre_release;  // empty: none
};

Parts parts_of(std::string_view version) {
  version = version.substr(0, version.find('+'));
  const auto dash = version.find('-');
  if (dash == std::string_view::npos) return {version, {}};
  return {version.substr(0, dash), version.substr(dash + 1)};
}

// Numbers compare by length, then by text: no overflow for long digit runs.
int compare_numbers(std::string_view a, std::string_view b) {
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool is_number(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_digit); }

}  // namespace

bool is_valid_version(std::string_view version) {
  if (version.empty() || version.size() > kMaxVersionLength) return false;
  const auto plus = version.find('+');
  const std::string_view build = plus == std::string_view::npos ? std::string_view() : version.substr(plus + 1);
  if (plus != std::string_view::npos && (build.empty() || !std::ranges::all_of(build, is_label_char))) return false;
  const Parts parts = parts_of(version);
  if (version.substr(0, plus).find('-') != std::string_view::npos &&
      (parts.pre_release.empty() || !std::ranges::all_of(parts.pre_release, is_label_char)))
    return false;
  const auto numbers = split(parts.core, '.');
  if (numbers.size() > kMaxNumbers) return false;
  return std::ranges::all_of(numbers, is_number);
}

int compare_versions(std::string_view a, std::string_view b) {
  const Parts pa = parts_of(a);
  const Parts pb = parts_of(b);
  const auto na = split(pa.core, '.');
  const auto nb = split(pb.core, '.');
  for (std::size_t i = 0; i < std::max(na.size(), nb.size()); ++i) {
    const std::string_view x = i < na.size() ? na[i] : "0";
    const std::string_view y = i < nb.size() ? nb[i] : "0";
    if (int c = compare_numbers(x, y); c != 0) return c;
  }
  if (pa.pre_release.empty() || pb.pre_release.empty()) {
    if (pa.pre_release.empty() == pb.pre_release.empty()) return 0;
    return pa.pre_release.empty() ? 1 : -1;
  }
  const auto la = split(pa.pre_release, '.');
  const auto lb = split(pb.pre_release, '.');
  for (std::size_t i = 0; i < std::min(la.size(), lb.size()); ++i) {
    const bool da = is_number(la[i]);
    const bool db = is_number(lb[i]);
    int c = 0;
    if (da && db) c = compare_numbers(la[i], lb[i]);
    else if (da != db) c = da ? -1 : 1;  // numbers sort before words
    else c = la[i] < lb[i] ? -1 : (la[i] == lb[i] ? 0 : 1);
    if (c != 0) return c;
  }
  return la.size() == lb.size() ? 0 : (la.size() < lb.size() ? -1 : 1);
}

}  // namespace vantore
