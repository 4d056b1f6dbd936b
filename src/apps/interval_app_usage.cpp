#include "apps/interval_app_usage.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

namespace vantore {

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

void sort_usage(std::vector<IntervalAppUsage>& list) {
  std::stable_sort(list.begin(), list.end(), [](const IntervalAppUsage& a, const IntervalAppUsage& b) {
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    return a.app_name < b.app_name;  // std::string compares bytes as unsigned char
  });
}

std::vector<IntervalAppUsage> merge_same_names(std::vector<IntervalAppUsage> list) {
  std::vector<IntervalAppUsage> merged;
  std::unordered_map<std::string, std::size_t> index;
  for (auto& entry : list) {
    auto [it, inserted] = index.try_emplace(entry.app_name, merged.size());
    if (inserted) {
      merged.push_back(std::move(entry));
    } else {
      auto& first = merged[it->second];
      first.seconds = saturating_add(first.seconds, entry.seconds);
      first.sessions = saturating_add(first.sessions, entry.sessions);
    }
  }
  std::erase_if(merged, [](const IntervalAppUsage& e) { return e.seconds <= 0; });
  return merged;
}

void fold_tail_into_other(std::vector<IntervalAppUsage>& list) {
  if (list.size() <= kMaxUsageEntries) return;
  IntervalAppUsage other{std::string(kOtherAppName), 0, 0, std::nullopt};
  std::vector<IntervalAppUsage> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i < kMaxUsageEntries - 1 && list[i].app_name != kOtherAppName) {
      kept.push_back(std::move(list[i]));
    } else {
      other.seconds = saturating_add(other.seconds, list[i].seconds);
      other.sessions = saturating_add(other.sessions, list[i].sessions);
    }
  }
  kept.push_back(std::move(other));
  list = std::move(kept);
  sort_usage(list);
}

void cap_total(std::vector<IntervalAppUsage>& list, std::int64_t piece_seconds) {
  const std::int64_t cap = std::min(std::max<std::int64_t>(piece_seconds, 0), kMaxUsageSeconds);
  // 128-bit totals: stored lists may carry absurd values, and 40 of them must not overflow.
  const auto total = [&list] {
    __int128 sum = 0;
    for (const auto& e : list) sum += e.seconds;
    return sum;
  };
  for (__int128 excess = total() - cap; excess > 0; excess = total() - cap) {
    std::size_t largest = 0;
    for (std::size_t i = 1; i < list.size(); ++i)
      if (list[i].seconds >= list[largest].seconds) largest = i;
    auto& entry = list[largest];
    const __int128 step = std::min<__int128>(std::max<std::int64_t>(entry.seconds - 1, 1), excess);
    entry.seconds -= static_cast<std::int64_t>(step);
    if (entry.seconds <= 0) list.erase(list.begin() + static_cast<std::ptrdiff_t>(largest));
  }
}

}  // namespace

std::vector<IntervalAppUsage> normalize_usage(std::vector<IntervalAppUsage> list, std::int64_t piece_seconds) {
  list = merge_same_names(std::move(list));
  sort_usage(list);
  fold_tail_into_other(list);
  cap_total(list, piece_seconds);
  for (auto& entry : list) {
    entry.seconds = std::min(entry.seconds, kMaxUsageSeconds);
    entry.sessions = std::clamp<std::int64_t>(entry.sessions, 1, kMaxUsageSessions);
  }
  sort_usage(list);
  return list;
}

nlohmann::ordered_json to_json(const IntervalAppUsage& usage) {
  nlohmann::ordered_json out;
  out["appName"] = usage.app_name;
  out["seconds"] = usage.seconds;
  out["sessions"] = usage.sessions;
  if (usage.window_title) out["windowTitle"] = *usage.window_title;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<IntervalAppUsage>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& usage : list) out.push_back(to_json(usage));
  return out;
}

std::string usage_list_text(const std::vector<IntervalAppUsage>& list) {
  // The text of most saves before anything was in front, without building a JSON value.
  if (list.empty()) return "[]";
  try {
    return to_json(list).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "[]";
  }
}

namespace {

std::expected<std::int64_t, std::string> read_integer(const nlohmann::json& item, const char* field, std::size_t at) {
  auto it = item.find(field);
  if (it == item.end()) return std::unexpected(fmt::format("missing field `{}` at [{}]", field, at));
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(fmt::format("invalid value for `{}` at [{}]: out of range", field, at));
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::unexpected(
      fmt::format("invalid type for `{}` at [{}]: expected an integer, found {}", field, at, it->type_name()));
}

}  // namespace

std::expected<std::vector<IntervalAppUsage>, std::string> parse_usage_list(const nlohmann::json& value) {
  if (!value.is_array())
    return std::unexpected(fmt::format("invalid type: expected an array, found {}", value.type_name()));
  std::vector<IntervalAppUsage> list;
  list.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& item = value[i];
    if (!item.is_object())
      return std::unexpected(fmt::format("invalid type at [{}]: expected an object, found {}", i, item.type_name()));
    IntervalAppUsage usage;
    auto name = item.find("appName");
    if (name == item.end()) return std::unexpected(fmt::format("missing field `appName` at [{}]", i));
    if (!name->is_string())
      return std::unexpected(
          fmt::format("invalid type for `appName` at [{}]: expected a string, found {}", i, name->type_name()));
    usage.app_name = name->get<std::string>();
    auto seconds = read_integer(item, "seconds", i);
    if (!seconds) return std::unexpected(seconds.error());
    auto sessions = read_integer(item, "sessions", i);
    if (!sessions) return std::unexpected(sessions.error());
    usage.seconds = *seconds;
    usage.sessions = *sessions;
    auto title = item.find("windowTitle");
    if (title != item.end() && !title->is_null()) {
      if (!title->is_string())
        return std::unexpected(
            fmt::format("invalid type for `windowTitle` at [{}]: expected a string, found {}", i, title->type_name()));
      usage.window_title = title->get<std::string>();
    }
    list.push_back(std::move(usage));
  }
  return list;
}

std::expected<std::vector<IntervalAppUsage>, std::string> parse_usage_list_text(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("the text is not JSON"));
  return parse_usage_list(value);
}

}  // namespace vantore
