#pragma once
// Logging: one logger per target "vantore_desktop_lib::<module>", all writing to standard
// error through one shared sink. The filter comes from SPDLOG_LEVEL ("info" when absent),
// the colour style from VANTORE_LOG_STYLE ("always", "never", anything else: automatic).

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace vantore::log {

inline constexpr std::string_view kShell = "vantore_desktop_lib";
inline constexpr std::string_view kEngine = "vantore_desktop_lib::engine";
inline constexpr std::string_view kApi = "vantore_desktop_lib::api";
inline constexpr std::string_view kSync = "vantore_desktop_lib::sync";
inline constexpr std::string_view kDb = "vantore_desktop_lib::db";
inline constexpr std::string_view kCredentials = "vantore_desktop_lib::credentials";
inline constexpr std::string_view kCapture = "vantore_desktop_lib::capture";
inline constexpr std::string_view kActivity = "vantore_desktop_lib::activity";
inline constexpr std::string_view kApps = "vantore_desktop_lib::apps";
inline constexpr std::string_view kSites = "vantore_desktop_lib::sites";
inline constexpr std::string_view kHost = "vantore_desktop_lib::host";
inline constexpr std::string_view kCommands = "vantore_desktop_lib::commands";

enum class Style { Auto, Always, Never };

// Directives separated by commas: a bare level sets the default, "target=level" sets the
// level of that target and every target below it (the longest matching prefix wins).
// Levels: trace, debug, info, warn (or warning), error, off. Unknown directives are skipped.
class Filter {
 public:
  static Filter parse(std::string_view text);
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  spdlog::level::level_enum default_level_ = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets_;
};

Style parse_style(std::string_view text);

// Replaces the filter and the output style; loggers made earlier take the new levels.
void init(const Filter& filter, Style style);
// Reads SPDLOG_LEVEL and VANTORE_LOG_STYLE from the environment.
void init_from_env();

// The logger of a target, made on first use.
spdlog::logger& get(std::string_view target);

// Logs what could not be done when a result that the caller carries on without has failed,
// so that a full disk or a locked database leaves a trace. Any error with a `message` works.
template <class T, class E>
void warn_if_failed(std::string_view target, std::string_view what, const std::expected<T, E>& result) {
  if (!result) get(target).warn("could not {}: {}", what, result.error().message);
}

// Records every line logged while it exists (for tests).
class Capture {
 public:
  struct Line {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
  };
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Line> lines() const;
  std::vector<std::string> messages(std::string_view target) const;
  bool contains(spdlog::level::level_enum level, std::string_view target, std::string_view text) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace vantore::log
