#include "engine_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "db/local_queue.h"
#include "engine/tick_loop.h"
#include "query_rows.h"
#include "shell/startup.h"

namespace vantore::testing {

EngineFixture::EngineFixture(std::int64_t start_ms) : EngineFixture(FixtureOptions{start_ms, std::nullopt, {}, {}}) {}

EngineFixture::EngineFixture(FixtureOptions options)
    : data_dir_(options.data_dir.value_or(dir_.path() / "data")),
      host_(std::make_shared<SimulatedHost>(options.start_ms)) {
  if (options.prepare_host) options.prepare_host(*host_);
  StartupConfig config;
  config.data_dir = data_dir_;
  config.make_host = [host = host_] { return host; };
  config.make_secret_backend = options.make_secret_backend ? options.make_secret_backend : [] {
    return std::unique_ptr<credentials::SecretBackend>();
  };
  auto runtime = set_up(config);
  if (!runtime) throw std::runtime_error("set-up failed: " + runtime.error());
  monitor_ = runtime->monitor;
  engine_ = runtime->engine;
}

nlohmann::json EngineFixture::snapshot() { return nlohmann::json::parse(engine_->snapshot().dump()); }

void EngineFixture::sign_in_offline(const std::string& user_id) { install_offline_session(*engine_, user_id); }

void install_offline_session(Engine& engine, const std::string& user_id) {
  auto held = engine.lock_state();
  auto& state = engine.state(held);
  Session session;
  session.api_base = "http://127.0.0.1:9";
  session.token = "offline-token";
  session.expires_at = "2099-01-01T00:00:00Z";
  session.user.id = user_id;
  session.user.organization_id = "org-1";
  session.user.organization_name = "Morvik Demo Ltd";
  session.user.name = "Ada";
  session.user.email = "ada@example.com";
  session.user.role = "EMPLOYEE";
  session.user.status = "ACTIVE";
  session.user.timezone = "UTC";
  state.session = session;
  state.policy.source = PolicySource::Server;
  state.policy.server_supported = true;
  state.policy.version = "v1";
  state.policy.employee_id = user_id;
}

void EngineFixture::advance(int seconds) {
  for (int i = 0; i < seconds; ++i) {
    host_->advance_ms(1000);
    tick_once(*engine_);
    engine_->wait_for_background_work();
  }
}

std::vector<nlohmann::json> EngineFixture::rows(const std::string& sql) {
  return engine_->queue().with_connection([&](db::Connection& db) { return query_rows(db, sql); });
}

nlohmann::json EngineFixture::value(const std::string& sql) {
  return engine_->queue().with_connection([&](db::Connection& db) { return query_value(db, sql); });
}

std::vector<nlohmann::json> events_named(EngineFixture& f, std::string_view name) {
  std::vector<nlohmann::json> out;
  for (const auto& e : f.host().events())
    if (e.name == name) out.push_back(nlohmann::json::parse(e.payload_json));
  return out;
}

std::size_t count_events(EngineFixture& f, std::string_view name) {
  const auto events = f.host().events();
  return static_cast<std::size_t>(std::ranges::count(events, name, &SimulatedHost::Event::name));
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace vantore::testing
