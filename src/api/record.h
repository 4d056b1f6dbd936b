#pragma once
// Strict reading and ordered writing of the server's JSON records.
//
// A record type lists its members once, in wire order, by specialising `RecordFields`:
//
//   template <> struct RecordFields<TaskDto> {
//     static constexpr std::string_view name = "TaskDto";
//     static constexpr auto fields = std::tuple{req("id", &TaskDto::id), ...};
//   };
//
// `read_record<T>` then reads a JSON value strictly: a missing required member or a member of
// the wrong type fails with a reader's text ("missing field `token`", "invalid type: integer
// `5`, expected a string at `user.id`"); unknown members are ignored; optional members may be
// absent or null. `write_record` writes the members in the listed order.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/agent_policy.h"

namespace vantore::api {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// How a member is read and, when it holds no value, written.
enum class Presence {
  Required,      // must be present (an optional<> type still accepts null)
  Optional,      // may be absent or null: the member keeps its default; written as null when empty
  OptionalOmit,  // may be absent or null; left out of the written object when it holds no value
                 // (an empty optional, or an empty sequence)
};

template <class T, class M>
struct Field {
  const char* name;
  M T::*member;
  Presence presence;
};

template <class T, class M>
constexpr Field<T, M> req(const char* name, M T::*member) {
  return {name, member, Presence::Required};
}
template <class T, class M>
constexpr Field<T, M> opt(const char* name, M T::*member) {
  return {name, member, Presence::Optional};
}
template <class T, class M>
constexpr Field<T, M> opt_omit(const char* name, M T::*member) {
  return {name, member, Presence::OptionalOmit};
}

template <class T>
struct RecordFields;

template <class T>
concept Record = requires {
  RecordFields<T>::name;
  RecordFields<T>::fields;
};

namespace detail {

// "integer `5`", "string", "map" ...: what the reader found. String contents are not quoted,
// so a misplaced secret never ends up in an error text.
std::string describe(const Json& value);
std::string at_path(const std::string& path);
std::string invalid_type(const Json& found, std::string_view expected, const std::string& path);
std::string join_path(const std::string& path, std::string_view member);
std::string index_path(const std::string& path, std::size_t index);

template <class V>
struct Codec;

template <>
struct Codec<std::string> {
  static std::optional<std::string> read(const Json& j, std::string& out, const std::string& path) {
    if (!j.is_string()) return invalid_type(j, "a string", path);
    out = j.get<std::string>();
    return std::nullopt;
  }
  static OrderedJson write(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static std::optional<std::string> read(const Json& j, bool& out, const std::string& path) {
    if (!j.is_boolean()) return invalid_type(j, "a boolean", path);
    out = j.get<bool>();
    return std::nullopt;
  }
  static OrderedJson write(bool v) { return v; }
};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else return "an integer";
}

template <class I>
  requires(std::integral<I> && !std::same_as<I, bool>)
struct Codec<I> {
  static std::optional<std::string> read(const Json& j, I& out, const std::string& path) {
    const auto out_of_range = [&] {
      return "invalid value: integer `" + j.dump() + "`, expected " + std::string(integer_name<I>()) + at_path(path);
    };
    if (j.is_number_unsigned()) {
      const auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return out_of_range();
      out = static_cast<I>(v);
      return std::nullopt;
    }
    if (j.is_number_integer()) {
      const auto v = j.get<std::int64_t>();
      if (std::cmp_less(v, std::numeric_limits<I>::min()) || std::cmp_greater(v, std::numeric_limits<I>::max()))
        return out_of_range();
      out = static_cast<I>(v);
      return std::nullopt;
    }
    return invalid_type(j, integer_name<I>(), path);
  }
  static OrderedJson write(I v) { return v; }
};

// Any JSON value, carried as it came.
template <>
struct Codec<Json> {
  static std::optional<std::string> read(const Json& j, Json& out, const std::string&) {
    out = j;
    return std::nullopt;
  }
  static OrderedJson write(const Json& v) { return OrderedJson(v); }
};

template <>
struct Codec<AgentPolicy> {
  static std::optional<std::string> read(const Json& j, AgentPolicy& out, const std::string& path) {
    auto parsed = parse_agent_policy(j);
    if (!parsed) return parsed.error() + at_path(path);
    out = std::move(*parsed);
    return std::nullopt;
  }
  static OrderedJson write(const AgentPolicy& v) { return to_json(v); }
};

template <class V>
struct Codec<std::optional<V>> {
  static std::optional<std::string> read(const Json& j, std::optional<V>& out, const std::string& path) {
    if (j.is_null()) {
      out.reset();
      return std::nullopt;
    }
    V value{};
    if (auto error = Codec<V>::read(j, value, path)) return error;
    out = std::move(value);
    return std::nullopt;
  }
  static OrderedJson write(const std::optional<V>& v) { return v ? Codec<V>::write(*v) : OrderedJson(nullptr); }
};

template <class V>
struct Codec<std::vector<V>> {
  static std::optional<std::string> read(const Json& j, std::vector<V>& out, const std::string& path) {
    if (!j.is_array()) return invalid_type(j, "a sequence", path);
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      V value{};
      if (auto error = Codec<V>::read(j[i], value, index_path(path, i))) return error;
      out.push_back(std::move(value));
    }
    return std::nullopt;
  }
  static OrderedJson write(const std::vector<V>& v) {
    auto out = OrderedJson::array();
    for (const auto& item : v) out.push_back(Codec<V>::write(item));
    return out;
  }
};

template <>
struct Codec<std::map<std::string, std::string>> {
  using Map = std::map<std::string, std::string>;
  static std::optional<std::string> read(const Json& j, Map& out, const std::string& path) {
    if (!j.is_object()) return invalid_type(j, "a map", path);
    out.clear();
    for (const auto& [key, value] : j.items()) {
      if (!value.is_string()) return invalid_type(value, "a string", join_path(path, key));
      out.emplace(key, value.get<std::string>());
    }
    return std::nullopt;
  }
  static OrderedJson write(const Map& v) {
    auto out = OrderedJson::object();
    for (const auto& [key, value] : v) out[key] = value;
    return out;
  }
};

template <class M>
bool is_empty_value(const M& value) {
  if constexpr (requires { value.has_value(); }) return !value.has_value();
  else if constexpr (requires {
                       typename M::value_type;
                       value.empty();
                     } && !std::is_same_v<M, std::string>)
    return value.empty();
  else return false;
}

template <Record T>
struct Codec<T> {
  static std::optional<std::string> read(const Json& j, T& out, const std::string& path) {
    if (!j.is_object()) return invalid_type(j, "struct " + std::string(RecordFields<T>::name), path);
    std::optional<std::string> error;
    std::apply([&](const auto&... field) { (read_field(j, out, field, path, error) && ...); }, RecordFields<T>::fields);
    return error;
  }

  template <class M>
  static bool read_field(const Json& j, T& out, const Field<T, M>& field, const std::string& path,
                         std::optional<std::string>& error) {
    const auto it = j.find(field.name);
    const bool absent = it == j.end();
    if (field.presence == Presence::Required) {
      if (absent) {
        error = "missing field `" + std::string(field.name) + "`" + at_path(path);
        return false;
      }
    } else if (absent || it->is_null()) {
      out.*(field.member) = M{};
      return true;
    }
    error = Codec<M>::read(*it, out.*(field.member), join_path(path, field.name));
    return !error;
  }

  static OrderedJson write(const T& value) {
    auto out = OrderedJson::object();
    std::apply(
        [&](const auto&... field) {
          ((field.presence == Presence::OptionalOmit && is_empty_value(value.*(field.member))
                ? void()
                : void(out[field.name] =
                           Codec<std::remove_cvref_t<decltype(value.*(field.member))>>::write(value.*(field.member)))),
           ...);
        },
        RecordFields<T>::fields);
    return out;
  }
};

}  // namespace detail

// Reads `value` as the record (or vector, optional ... of records) `T`.
template <class T>
std::expected<T, std::string> read_record(const Json& value) {
  T out{};
  if (auto error = detail::Codec<T>::read(value, out, "")) return std::unexpected(std::move(*error));
  return out;
}

// Writes `value` with its members in wire order.
template <class T>
OrderedJson write_record(const T& value) {
  return detail::Codec<T>::write(value);
}

// How the client reads the body of a 2xx answer as `T`: a record, an optional record (JSON
// null, also an empty body, gives none), a vector of records, or any JSON value. Specialise it
// for a type with its own reader.
template <class T>
struct JsonReader {
  static std::expected<T, std::string> read(const Json& value) { return read_record<T>(value); }
};

// A 2xx answer whose body is not looked at (any body, even one that is not JSON, is fine).
struct IgnoredBody {};

}  // namespace vantore::api
