#include "support/log.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <map>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

namespace vantore::log {

namespace {

std::optional<spdlog::level::level_enum> level_from_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Registry {
  std::mutex mutex;
  Filter filter = Filter::parse("info");
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  Registry() { set_console(Style::Auto); }

  void set_console(Style style) {
    auto mode = style == Style::Always  ? spdlog::color_mode::always
                : style == Style::Never ? spdlog::color_mode::never
                                        : spdlog::color_mode::automatic;
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n: %v",
                                                                    spdlog::pattern_time_type::utc));
    if (console) fanout->remove_sink(console);
    console = sink;
    fanout->add_sink(console);
  }
};

Registry& registry() {
  static Registry* instance = new Registry();  // outlives every static that may still log
  return *instance;
}

}  // namespace

Filter Filter::parse(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view directive = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (directive.empty()) continue;
    const auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = level_from_text(directive)) filter.default_level_ = *level;
      else filter.targets_.emplace_back(std::string(directive), spdlog::level::trace);
      continue;
    }
    if (auto level = level_from_text(trim(directive.substr(eq + 1))))
      filter.targets_.emplace_back(std::string(trim(directive.substr(0, eq))), *level);
  }
  return filter;
}

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  std::size_t best = 0;
  auto level = default_level_;
  for (const auto& [prefix, prefix_level] : targets_) {
    const bool matches =
        target == prefix || (target.starts_with(prefix) && target.substr(prefix.size()).starts_with("::"));
    if (matches && prefix.size() >= best) {
      best = prefix.size();
      level = prefix_level;
    }
  }
  return level;
}

Style parse_style(std::string_view text) {
  if (text == "always") return Style::Always;
  if (text == "never") return Style::Never;
  return Style::Auto;
}

void init(const Filter& filter, Style style) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.filter = filter;
  reg.set_console(style);
  for (auto& [name, logger] : reg.loggers) logger->set_level(filter.level_for(name));
}

void init_from_env() {
  const char* filter = std::getenv("SPDLOG_LEVEL");
  const char* style = std::getenv("VANTORE_LOG_STYLE");
  init(Filter::parse(filter ? filter : "info"), parse_style(style ? style : ""));
}

spdlog::logger& get(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.loggers.find(target);
  if (it == reg.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.fanout);
    logger->set_level(reg.filter.level_for(target));
    logger->flush_on(spdlog::level::trace);
    it = reg.loggers.emplace(std::string(target), std::move(logger)).first;
  }
  return *it->second;
}

struct Capture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Line> lines;
  std::vector<Line> snapshot() {
    std::lock_guard lock(mutex_);
    return lines;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                     std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

Capture::Capture() : sink_(std::make_shared<Sink>()) { registry().fanout->add_sink(sink_); }
Capture::~Capture() { registry().fanout->remove_sink(sink_); }

std::vector<Capture::Line> Capture::lines() const { return sink_->snapshot(); }

std::vector<std::string> Capture::messages(std::string_view target) const {
  std::vector<std::string> out;
  for (auto& line : lines())
    if (line.target == target) out.push_back(line.message);
  return out;
}

bool Capture::contains(spdlog::level::level_enum level, std::string_view target, std::string_view text) const {
  for (auto& line : lines())
    if (line.level == level && line.target == target && line.message.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace vantore::log
