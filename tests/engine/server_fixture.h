#pragma once
// An engine on a simulated host with a real queue file, next to an in-process dev server
// reached over real HTTP on 127.0.0.1.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "dev_server.h"
#include "engine_fixture.h"

namespace vantore::testing {

inline constexpr const char* kAda = "ada@example.com";
inline constexpr const char* kAdaPassword = "ada-demo-1815";
inline constexpr const char* kGrace = "grace@example.com";
inline constexpr const char* kGracePassword = "grace-demo-1906";

class ServerTest : public ::testing::Test {
 protected:
  devserver::DevServer& server() { return *server_; }
  Engine& engine() { return fx_->engine(); }
  SimulatedHost& host() { return fx_->host(); }
  EngineFixture& fx() { return *fx_; }

  // A command exactly as the page calls it; the reply as the page receives it.
  commands::CommandReply call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    return commands::dispatch(engine(), name, args);
  }
  commands::CommandReply login(const std::string& email = kAda, const std::string& password = kAdaPassword) {
    return call("login", {{"apiBase", server().base_url()}, {"email", email}, {"password", password}});
  }

  std::optional<std::string> kv(const std::string& key) { return engine().queue().kv_get(key).value(); }
  std::size_t requests_to(const std::string& method, const std::string& path) {
    return server().requests(method, path).size();
  }
  std::size_t events_named(std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : host().events()) n += e.name == name;
    return n;
  }
  // Stops the server for good: every later request fails to connect.
  void stop_server() { server_.reset(); }

  // Starts a new engine on the same data folder, as a restart of the program does.
  void restart() {
    fx_.reset();
    fx_ = std::make_unique<EngineFixture>(FixtureOptions{.data_dir = data_root_ / "data"});
  }

  std::unique_ptr<devserver::DevServer> server_ = std::make_unique<devserver::DevServer>();
  TempDir data_root_;  // outlives every engine of the test
  std::unique_ptr<EngineFixture> fx_ = std::make_unique<EngineFixture>(FixtureOptions{.data_dir = data_root_ / "data"});
};

}  // namespace vantore::testing
