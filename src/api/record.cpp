#include "api/record.h"

#include <cmath>

namespace vantore::api::detail {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unsupported value";
  }
}

std::string at_path(const std::string& path) { return path.empty() ? std::string() : " at `" + path + "`"; }

std::string invalid_type(const Json& found, std::string_view expected, const std::string& path) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected) + at_path(path);
}

std::string join_path(const std::string& path, std::string_view member) {
  return path.empty() ? std::string(member) : path + "." + std::string(member);
}

std::string index_path(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

}  // namespace vantore::api::detail
