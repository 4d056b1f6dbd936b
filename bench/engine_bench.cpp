// Cost of the engine's once-a-second pass while tracking, and of re-reading today's totals
// from a large queue.
//
//   build/release/bench/engine_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "db/local_queue.h"
#include "db/sqlite_block_pool.h"
#include "engine/engine.h"
#include "engine/segments.h"
#include "engine/tick_loop.h"
#include "engine/timer.h"
#include "host/simulated_host.h"
#include "shell/startup.h"
#include "support/log.h"
#include "support/uuid.h"

namespace {

// Allocations are counted on the threads that ask for it: the one running the measured work.
// A screenshot moment hands its capture to a worker thread (capture_bench measures that), whose
// allocations would otherwise land in whichever pass runs beside it.
thread_local bool t_counting = false;
std::atomic<std::uint64_t> g_allocations{0};

// SQLite's own allocations, which bypass operator new, counted twice: what SQLite asks of its
// allocator (the program's block pool), and what of it reaches the system allocator below the
// pool. The library of this system is built without lookaside memory (SQLITE_OMIT_LOOKASIDE),
// so each run of a statement asks for its cursors; the pool serves those from blocks freed
// before, and only the second count is an allocation from the heap.
struct CountedAllocator {
  std::atomic<std::uint64_t> calls{0};
  sqlite3_mem_methods wrapped{};
};
CountedAllocator g_sqlite_system;
CountedAllocator g_sqlite_pool;

template <CountedAllocator& counted>
void* counted_malloc(int bytes) {
  if (t_counting) counted.calls.fetch_add(1, std::memory_order_relaxed);
  return counted.wrapped.xMalloc(bytes);
}
template <CountedAllocator& counted>
void* counted_realloc(void* p, int bytes) {
  if (t_counting) counted.calls.fetch_add(1, std::memory_order_relaxed);
  return counted.wrapped.xRealloc(p, bytes);
}

// Wraps SQLite's allocator of the moment with counting functions.
template <CountedAllocator& counted>
bool count_sqlite_allocator() {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &counted.wrapped) != SQLITE_OK) return false;
  sqlite3_mem_methods methods = counted.wrapped;
  methods.xMalloc = counted_malloc<counted>;
  methods.xRealloc = counted_realloc<counted>;
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

// Before main, so before SQLite initialises itself (it takes no allocator after that): the
// system allocator counted, the pool over it as the program installs it, and that counted.
const bool g_sqlite_counted = count_sqlite_allocator<g_sqlite_system>() && vantore::db::install_sqlite_block_pool() &&
                              count_sqlite_allocator<g_sqlite_pool>();

}  // namespace

// Both ends use malloc and free; GCC, seeing an operator new and a free, warns of a mismatch
// that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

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

// One tick pass while tracking, between saves: what happens 29 seconds out of 30. The argument
// says whether someone watches the ticks (the window shown, or the headless driver asked for
// them); only then is the snapshot built and sent.
//
// Every 25 passes the timer is stopped and started again 600 s later (no save falls inside a
// stretch); the first pass after that sees the gap as a sleep and cuts the segment (a close
// and an open, the work of a slot end), and the next count refresh reads the figures again
// after those writes. Besides, every thirtieth pass checks the disk, a slot end falls once per
// 600 passes, and a planned screenshot moment starts a capture.
//
// Over every pass and on the thread that runs it: allocs/pass counts operator new, sqlite
// heap/pass SQLite's allocations that reach the system allocator (the block pool's misses),
// sqlite asked/pass what SQLite asks of the pool; no-alloc passes is the share of passes with
// neither kind of heap allocation. pool kept KiB is what the pool's free lists hold at the end.
//
//   engine_bench --benchmark_filter=BM_TickWhileTracking
void BM_TickWhileTracking(benchmark::State& st) {
  if (!g_sqlite_counted) {
    st.SkipWithError("cannot count SQLite's allocations");
    return;
  }
  t_counting = true;
  Bench b;
  TickListeners::Guard watching;
  if (st.range(0) != 0) watching = b.engine->listen_ticks();
  (void)start_timer(*b.engine, "p1", std::nullopt);
  std::uint64_t passes = 0;
  std::uint64_t allocations = 0;
  std::uint64_t sqlite_heap_allocations = 0;
  std::uint64_t sqlite_requests = 0;
  std::uint64_t passes_without_allocation = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // Stay inside one stretch between saves.
    if (passes % 25 == 0) {
      (void)stop_timer(*b.engine);
      b.host->advance_ms(600 * 1000);
      (void)start_timer(*b.engine, "p1", std::nullopt);
    }
    b.host->advance_ms(1000);
    const auto before = g_allocations.load();
    const auto sqlite_before = g_sqlite_system.calls.load();
    const auto requests_before = g_sqlite_pool.calls.load();
    st.ResumeTiming();
    tick_once(*b.engine);
    st.PauseTiming();
    const auto allocated = g_allocations.load() - before;
    const auto sqlite_heap_allocated = g_sqlite_system.calls.load() - sqlite_before;
    sqlite_requests += g_sqlite_pool.calls.load() - requests_before;
    allocations += allocated;
    sqlite_heap_allocations += sqlite_heap_allocated;
    passes_without_allocation += allocated == 0 && sqlite_heap_allocated == 0 ? 1 : 0;
    ++passes;
    b.host->clear_events();
    st.ResumeTiming();
  }
  const auto per_pass = [passes](std::uint64_t n) { return static_cast<double>(n) / static_cast<double>(passes); };
  st.counters["allocs/pass"] = per_pass(allocations);
  st.counters["sqlite heap/pass"] = per_pass(sqlite_heap_allocations);
  st.counters["sqlite asked/pass"] = per_pass(sqlite_requests);
  st.counters["pool kept KiB"] = static_cast<double>(db::installed_sqlite_block_pool()->kept_bytes()) / 1024.0;
  st.counters["no-alloc passes"] = per_pass(passes_without_allocation);
}
BENCHMARK(BM_TickWhileTracking)->ArgName("listener")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The snapshot alone, the part of a pass that builds JSON.
void BM_Snapshot(benchmark::State& st) {
  t_counting = true;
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

// Today's closed total, the limit windows and the queue figures over a backlog of closed rows
// of one employee (the argument: how many), half of them not uploaded, each with a screenshot,
// some held, failing or given up.
//
//   engine_bench --benchmark_filter=BM_RefreshCounts
void BM_RefreshCounts(benchmark::State& st) {
  Bench b;
  const int rows = static_cast<int>(st.range(0));
  b.engine->queue().with_connection([rows](db::Connection& db) {
    (void)db.exec_script("BEGIN");
    for (int i = 0; i < rows; ++i) {
      const std::int64_t start = kStartMs - (static_cast<std::int64_t>(i) * 600 * 1000) % (60LL * 86400 * 1000);
      const std::string id = new_uuid_v4();
      const bool synced = i % 2 == 1;
      const bool failed = !synced && i % 40 == 0;
      (void)db.execute(
          "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, ended_at, "
          "total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, synced, held, sync_attempts, "
          "failed, failed_at, last_error, created_at) VALUES "
          "(?1, 'u-bench', 'org', 'p1', ?2, ?3, 600, 300, 300, 50, 0, ?4, ?5, ?6, ?7, ?8, ?9, 0)",
          {id, start, start + 600000, std::int64_t{synced}, std::int64_t{i % 100 == 2}, std::int64_t{i % 7},
           std::int64_t{failed}, failed ? db::SqlValue{std::int64_t{i}} : db::SqlValue{nullptr},
           failed ? db::SqlValue{"rejected " + std::to_string(i)} : db::SqlValue{nullptr}});
      (void)db.execute(
          "INSERT INTO local_screenshots (screenshot_id, interval_id, captured_at, monitor_index, file_path, width, "
          "height, file_size_bytes) VALUES (?1, ?2, ?3, 0, '/nowhere.webp', 1920, 1080, 100000)",
          {new_uuid_v4(), id, start});
    }
    (void)db.exec_script("COMMIT");
    return 0;
  });
  tick_loop_start(*b.engine);  // what the loop does first: statistics, then the counts
  for (auto _ : st) {
    auto held = b.engine->lock_state();
    // Every call reads the figures again, as after a write (without one, a refresh reads only
    // the file's stamp).
    b.engine->state(held).sync.figures_reading.complete = false;
    benchmark::DoNotOptimize(refresh_counts(*b.engine, b.engine->state(held)));
  }
}
BENCHMARK(BM_RefreshCounts)->ArgName("rows")->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantore
