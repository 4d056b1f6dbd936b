// Cost of the engine's once-a-second pass while tracking, and of re-reading today's totals
// from a large queue.
//
//   build/release/bench/engine_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "db/local_queue.h"
#include "engine/engine.h"
#include "engine/segments.h"
#include "engine/tick_loop.h"
#include "engine/timer.h"
#include "host/simulated_host.h"
#include "shell/startup.h"
#include "support/log.h"
#include "support/uuid.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vantore {
namespace {

constexpr std::int64_t kStartMs = 1767261600000;

struct Bench {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vantore-bench-" + new_uuid_v4());
  std::shared_ptr<SimulatedHost> host = std::make_shared<SimulatedHost>(kStartMs);
  std::shared_ptr<Engine> engine;

  Bench() {
    log::init(log::Filter::parse("error"), log::Style::Never);
    StartupConfig config;
    config.data_dir = dir;
    config.make_host = [h = host] { return h; };
    engine = set_up(config).value().engine;
    auto held = engine->lock_state();
    auto& state = engine->state(held);
    Session session;
    session.api_base = "http://127.0.0.1:9";
    session.user.id = "u-bench";
    session.user.organization_id = "org";
    state.session = session;
    state.policy.source = PolicySource::Server;
    state.policy.server_supported = true;
    state.policy.policy.idle_timeout_seconds.reset();
  }
  ~Bench() { std::filesystem::remove_all(dir); }
};

// One tick pass while tracking, between saves: what happens 29 seconds out of 30.
void BM_TickWhileTracking(benchmark::State& st) {
  Bench b;
  (void)start_timer(*b.engine, "p1", std::nullopt);
  std::uint64_t passes = 0;
  std::uint64_t allocations = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // Stay inside one stretch between saves and inside one slot.
    if (passes % 25 == 0) {
      (void)stop_timer(*b.engine);
      b.host->advance_ms(600 * 1000);
      (void)start_timer(*b.engine, "p1", std::nullopt);
    }
    b.host->advance_ms(1000);
    const auto before = g_allocations.load();
    st.ResumeTiming();
    tick_once(*b.engine);
    st.PauseTiming();
    allocations += g_allocations.load() - before;
    ++passes;
    b.host->clear_events();
    st.ResumeTiming();
  }
  st.counters["allocs/pass"] = static_cast<double>(allocations) / static_cast<double>(passes);
}
BENCHMARK(BM_TickWhileTracking)->Unit(benchmark::kMicrosecond);

// The snapshot alone, the part of a pass that builds JSON.
void BM_Snapshot(benchmark::State& st) {
  Bench b;
  (void)start_timer(*b.engine, "p1", std::nullopt);
  std::uint64_t passes = 0, allocations = 0;
  for (auto _ : st) {
    const auto before = g_allocations.load();
    benchmark::DoNotOptimize(b.engine->snapshot().dump());
    allocations += g_allocations.load() - before;
    ++passes;
  }
  st.counters["allocs/pass"] = static_cast<double>(allocations) / static_cast<double>(passes);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

// Today's closed total and the limit windows over 100 000 closed rows of one employee.
void BM_RefreshCounts(benchmark::State& st) {
  Bench b;
  b.engine->queue().with_connection([](db::Connection& db) {
    (void)db.exec_script("BEGIN");
    for (int i = 0; i < 100000; ++i) {
      const std::int64_t start = kStartMs - (static_cast<std::int64_t>(i) * 600 * 1000) % (60LL * 86400 * 1000);
      (void)db.execute(
          "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, ended_at, "
          "total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, synced, created_at) VALUES "
          "(?1, 'u-bench', 'org', 'p1', ?2, ?3, 600, 300, 300, 50, 0, ?4, 0)",
          {new_uuid_v4(), start, start + 600000, std::int64_t{i % 2}});
    }
    (void)db.exec_script("COMMIT");
    return 0;
  });
  tick_loop_start(*b.engine);  // what the loop does first: statistics, then the counts
  for (auto _ : st) {
    auto held = b.engine->lock_state();
    benchmark::DoNotOptimize(refresh_counts(*b.engine, b.engine->state(held)));
  }
}
BENCHMARK(BM_RefreshCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantore
