#include "engine_fixture.h"

#include <stdexcept>

#include "shell/startup.h"

namespace vantore::testing {

EngineFixture::EngineFixture(std::int64_t start_ms) : EngineFixture(FixtureOptions{start_ms, std::nullopt, {}}) {}

EngineFixture::EngineFixture(FixtureOptions options)
    : data_dir_(options.data_dir.value_or(dir_.path() / "data")),
      host_(std::make_shared<SimulatedHost>(options.start_ms)) {
  StartupConfig config;
  config.data_dir = data_dir_;
  config.make_host = [host = host_] { return host; };
  config.make_secret_backend = options.make_secret_backend
                                   ? options.make_secret_backend
                                   : [] { return std::unique_ptr<credentials::SecretBackend>(); };
  auto runtime = set_up(config);
  if (!runtime) throw std::runtime_error("set-up failed: " + runtime.error());
  monitor_ = runtime->monitor;
  engine_ = runtime->engine;
}

nlohmann::json EngineFixture::snapshot() { return nlohmann::json::parse(engine_->snapshot().dump()); }

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace vantore::testing
