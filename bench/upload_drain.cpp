// Draining a backlog (a week offline) against the loopback dev server, without images:
// segments per second and the process's memory while the queue drains.
//
//   build/release/bench/upload_drain 10000 [server-url]
//
// Without a server URL the dev server runs in this process, and its record of everything it
// received counts in the memory figures; give the URL of a separate `vantore-devserver` to
// measure the agent alone.
// Prints the backlog size, the time and rate of the drain, the resident memory before and the
// highest resident memory sampled during the drain.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "commands/dispatch.h"
#include "dev_server.h"
#include "engine/engine.h"
#include "host/simulated_host.h"
#include "shell/startup.h"
#include "support/log.h"
#include "support/uuid.h"
#include "sync/upload_worker.h"

namespace {

// Resident set size in KiB, from /proc.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantore;
  const long segments = argc > 1 ? std::atol(argv[1]) : 10000;
  log::init(log::Filter::parse("error"), log::Style::Never);
  const auto dir = std::filesystem::temp_directory_path() / ("vantore-drain-" + new_uuid_v4());
  {
    std::unique_ptr<devserver::DevServer> in_process;
    std::string base_url = argc > 2 ? argv[2] : "";
    if (base_url.empty()) {
      in_process = std::make_unique<devserver::DevServer>();
      base_url = in_process->base_url();
    }
    const std::int64_t real_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto host = std::make_shared<SimulatedHost>(real_ms - 3'600'000);
    StartupConfig config;
    config.data_dir = dir;
    config.make_host = [host] { return host; };
    config.make_secret_backend = [] { return std::unique_ptr<credentials::SecretBackend>(); };
    auto runtime = set_up(config);
    if (!runtime) {
      std::fprintf(stderr, "set-up failed: %s\n", runtime.error().c_str());
      return 1;
    }
    Engine& engine = *runtime->engine;
    auto login = commands::dispatch(
        engine, "login", {{"apiBase", base_url}, {"email", "ada@example.com"}, {"password", "ada-demo-1815"}});
    if (!login.ok) {
      std::fprintf(stderr, "login failed: %s\n", login.value.dump().c_str());
      return 1;
    }
    std::string employee, organization;
    {
      auto held = engine.lock_state();
      employee = engine.state(held).session->user.id;
      organization = engine.state(held).session->user.organization_id;
    }
    // One-minute segments back to back, ending an hour ago: 10,000 of them span a week.
    const std::int64_t end_ms = (engine.now_seconds() - 3600) * 1000;
    auto inserted = engine.queue().with_connection([&](db::Connection& db) {
      return db.transaction([&](db::Connection& tx) -> db::DbResult<void> {
        for (long i = 0; i < segments; ++i) {
          const std::int64_t started = end_ms - (segments - i) * 60'000;
          auto r = tx.execute(
              "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, "
              "ended_at, total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, created_at, "
              "apps_json) VALUES (?1, ?2, ?3, 'prj-website', ?4, ?5, 60, 45, 15, 75, 0, 0, "
              "'[{\"appName\":\"Code\",\"seconds\":45,\"sessions\":2}]')",
              {new_uuid_v4(), employee, organization, started, started + 60'000});
          if (!r) return std::unexpected(r.error());
        }
        return {};
      });
    });
    if (!inserted) {
      std::fprintf(stderr, "backlog failed: %s\n", inserted.error().message.c_str());
      return 1;
    }

    const long rss_before = rss_kib();
    std::atomic<long> rss_peak{rss_before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        rss_peak = std::max(rss_peak.load(), rss_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const auto began = std::chrono::steady_clock::now();
    std::int64_t uploaded = 0;
    while (uploaded < segments) {
      const std::int64_t n = sync::run_upload(engine);
      if (n == 0) break;
      uploaded += n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    done = true;
    sampler.join();
    std::printf(
        "backlog %ld segments: uploaded %lld in %.2f s = %.0f segments/s; RSS before %ld KiB, peak during "
        "drain %ld KiB, after %ld KiB; dev server %s\n",
        segments, static_cast<long long>(uploaded), seconds, static_cast<double>(uploaded) / seconds, rss_before,
        rss_peak.load(), rss_kib(), in_process ? "in this process" : "separate");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
