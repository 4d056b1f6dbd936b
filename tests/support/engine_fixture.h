#pragma once
// An engine on a simulated host with a real queue file in a fresh directory, built through
// the same start-up sequence as the app.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "credentials/secret_backend.h"
#include "engine/engine.h"
#include "host/simulated_host.h"
#include "temp_dir.h"

namespace vantore::testing {

// 2026-01-01T10:00:00Z, a Thursday.
inline constexpr std::int64_t kDefaultStartMs = 1767261600000;
// The same instant in Unix seconds: 10:00.
inline constexpr std::int64_t k1000 = kDefaultStartMs / 1000;

struct FixtureOptions {
  std::int64_t start_ms = kDefaultStartMs;
  // An existing data folder (to start again on the data of an earlier engine); a fresh one
  // inside the fixture's own temporary folder when absent.
  std::optional<std::filesystem::path> data_dir;
  // The OS credential store; none (the system has no such store) when empty, so tests never
  // touch the keyring of the machine they run on.
  std::function<std::unique_ptr<credentials::SecretBackend>()> make_secret_backend;
  // Sets up the simulated platform before the start-up sequence sees it.
  std::function<void(SimulatedHost&)> prepare_host;
};

class EngineFixture {
 public:
  explicit EngineFixture(std::int64_t start_ms = kDefaultStartMs);
  explicit EngineFixture(FixtureOptions options);

  Engine& engine() { return *engine_; }
  SimulatedHost& host() { return *host_; }
  ActivityMonitor& monitor() { return *monitor_; }
  const TempDir& dir() const { return dir_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Snapshot parsed back into a plain JSON value, as the page would see it.
  nlohmann::json snapshot();

  // Installs a session for a demo employee and a policy as the server would have sent it, so
  // the timer can start without a server.
  void sign_in_offline(const std::string& user_id = "u-ada");

  // Moves both clocks by `seconds`, one tick pass per second.
  void advance(int seconds);

  // One statement on the queue file: its rows keyed by column name, or its first value
  // (query_rows.h).
  std::vector<nlohmann::json> rows(const std::string& sql);
  nlohmann::json value(const std::string& sql);

 private:
  TempDir dir_;
  std::filesystem::path data_dir_;
  std::shared_ptr<SimulatedHost> host_;
  std::shared_ptr<ActivityMonitor> monitor_;
  std::shared_ptr<Engine> engine_;
};

// A session for a demo employee and a server policy (the defaults) on `engine`, as the
// server would have sent them, so that the timer can start without a server.
void install_offline_session(Engine& engine, const std::string& user_id = "u-ada");

// The payloads of the events named `name` that reached the page, oldest first.
std::vector<nlohmann::json> events_named(EngineFixture& f, std::string_view name);
std::size_t count_events(EngineFixture& f, std::string_view name);

// Keys of a JSON object in their stored order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object);

}  // namespace vantore::testing
