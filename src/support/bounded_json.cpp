#include "support/bounded_json.h"

#include <fmt/format.h>

namespace vantore {

namespace {

// Counts open arrays and objects and stops the parser at the first one past the limit.
class DepthCheck final : public nlohmann::json::json_sax_t {
 public:
  explicit DepthCheck(std::size_t max_depth) : max_depth_(max_depth) {}

  bool too_deep() const { return too_deep_; }
  const std::string& parse_error() const { return parse_error_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) override {
    parse_error_ = error.what();
    return false;
  }

 private:
  bool open() {
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string parse_error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_bounded_json(std::string_view text, std::size_t max_depth) {
  // The check reads the text once without building anything; only a document within the
  // limit is parsed into values.
  DepthCheck check(max_depth);
  if (!nlohmann::json::sax_parse(text, &check)) {
    if (check.too_deep()) return std::unexpected(fmt::format("nested deeper than {} levels", max_depth));
    return std::unexpected(check.parse_error().empty() ? std::string("not JSON") : check.parse_error());
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace vantore
