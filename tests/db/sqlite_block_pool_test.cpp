#include "db/sqlite_block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "temp_dir.h"

namespace vantore::db {
namespace {

// The allocator below the pool: the C library's, counting what reaches it, and failing on
// request as memory that is not there would.
std::atomic<int> g_below_mallocs{0};
std::atomic<int> g_below_frees{0};
std::atomic<int> g_below_reallocs{0};
std::atomic<bool> g_below_fails{false};

void* below_malloc(int bytes) {
  if (g_below_fails) return nullptr;
  ++g_below_mallocs;
  return std::malloc(static_cast<std::size_t>(bytes));
}
void below_free(void* p) {
  ++g_below_frees;
  std::free(p);
}
void* below_realloc(void* p, int bytes) {
  if (g_below_fails) return nullptr;
  ++g_below_reallocs;
  return std::realloc(p, static_cast<std::size_t>(bytes));
}
int below_size(void*) { return 0; }  // the pool keeps sizes itself
int below_roundup(int bytes) { return (bytes + 7) & ~7; }

constexpr sqlite3_mem_methods kBelow{below_malloc,  below_free, below_realloc, below_size,
                                     below_roundup, nullptr,    nullptr,       nullptr};

class SqliteBlockPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_below_mallocs = 0;
    g_below_frees = 0;
    g_below_reallocs = 0;
    g_below_fails = false;
  }
  // Nothing kept or handed out is lost: every block taken from below went back.
  static void expect_all_returned(SqliteBlockPool& pool) {
    pool.release_kept();
    EXPECT_EQ(pool.kept_bytes(), 0u);
    EXPECT_EQ(g_below_mallocs.load(), g_below_frees.load());
  }
};

bool aligned8(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 8 == 0; }

void fill(void* p, int bytes, unsigned char seed) {
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
}

::testing::AssertionResult holds(const void* p, int bytes, unsigned char seed) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (int i = 0; i < bytes; ++i)
    if (b[i] != static_cast<unsigned char>(seed + i * 7))
      return ::testing::AssertionFailure() << "byte " << i << " differs";
  return ::testing::AssertionSuccess();
}

TEST_F(SqliteBlockPoolTest, SizesAtTheClassBoundsAndBeyond) {
  struct Case {
    int asked;
    int given;  // 0: refused
  };
  const std::vector<Case> cases = {
      {1, 16},          {8, 16},    {16, 16},     {17, 32},     {128, 128},       {129, 160},
      {448, 448},       {449, 512}, {2047, 2048}, {2048, 2048}, {2049, 2056},     {4096, 4096},
      {100001, 100008}, {0, 0},     {-1, 0},      {INT_MAX, 0}, {INT_MAX - 8, 0},
  };
  SqliteBlockPool pool(kBelow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(SqliteBlockPool::round_up(c.asked), c.given);
    void* p = pool.allocate(c.asked);
    if (c.given == 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned8(p));
    EXPECT_EQ(SqliteBlockPool::size_of(p), c.given);
    fill(p, c.given, 3);  // every byte of the size given is usable
    EXPECT_TRUE(holds(p, c.given, 3));
    pool.release(p);
  }
  expect_all_returned(pool);
}

TEST_F(SqliteBlockPoolTest, FreedSmallBlocksAreHandedOutAgainLargeOnesGoBelow) {
  SqliteBlockPool pool(kBelow);
  void* small = pool.allocate(440);
  pool.release(small);
  EXPECT_EQ(pool.kept_bytes(), 448u);
  const int mallocs = g_below_mallocs;
  EXPECT_EQ(pool.allocate(430), small) << "the same class takes the kept block";
  EXPECT_EQ(g_below_mallocs, mallocs);
  EXPECT_EQ(pool.kept_bytes(), 0u);
  void* other = pool.allocate(460);  // another class: a new block
  EXPECT_NE(other, small);
  EXPECT_EQ(g_below_mallocs, mallocs + 1);

  void* large = pool.allocate(SqliteBlockPool::kLargestKept + 1);
  const int frees = g_below_frees;
  pool.release(large);
  EXPECT_EQ(g_below_frees, frees + 1);
  EXPECT_EQ(pool.kept_bytes(), 0u);
  pool.release(small);
  pool.release(other);
  pool.release(nullptr);
  expect_all_returned(pool);
}

TEST_F(SqliteBlockPoolTest, BlocksBeyondTheCapGoBelow) {
  SqliteBlockPool pool(kBelow, 1024);
  std::vector<void*> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(pool.allocate(256));
  for (void* p : blocks) pool.release(p);
  EXPECT_EQ(pool.kept_bytes(), 1024u);
  EXPECT_EQ(g_below_frees, 6);
  // A block of another class that would pass the cap goes below as well.
  void* p = pool.allocate(32);
  const int frees = g_below_frees;
  pool.release(p);
  EXPECT_EQ(g_below_frees, frees + 1);
  EXPECT_EQ(pool.kept_bytes(), 1024u);
  expect_all_returned(pool);
}

TEST_F(SqliteBlockPoolTest, ResizeKeepsTheContentAcrossClasses) {
  // Where the block ends up; between two blocks below, the system's realloc decides.
  enum class Block { same, moved, either };
  struct Case {
    int from, to;
    Block block;
  };
  constexpr int kLarge = SqliteBlockPool::kLargestKept;
  const std::vector<Case> cases = {
      {100, 110, Block::same},             // within one class
      {100, 300, Block::moved},            // to a larger class
      {300, 100, Block::moved},            // to a smaller class
      {kLarge, kLarge + 1, Block::moved},  // from the largest class to below
      {100, 50000, Block::moved},          // from a class to below
      {50000, 100, Block::moved},          // from below into a class
      {5000, 90000, Block::either},        // below to below, grown
      {90000, 5000, Block::either},        // below to below, shrunk
  };
  SqliteBlockPool pool(kBelow);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    void* p = pool.allocate(c.from);
    ASSERT_NE(p, nullptr);
    fill(p, c.from, 11);
    const int given = SqliteBlockPool::round_up(c.to);
    void* q = pool.resize(p, given);  // SQLite passes what xRoundup gave
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(aligned8(q));
    if (c.block != Block::either) {
      EXPECT_EQ(q == p, c.block == Block::same);
    }
    EXPECT_EQ(SqliteBlockPool::size_of(q), given);
    EXPECT_TRUE(holds(q, c.from < c.to ? c.from : c.to, 11));
    fill(q, given, 5);
    pool.release(q);
  }
  expect_all_returned(pool);
}

TEST_F(SqliteBlockPoolTest, MemoryNotThereFailsAndLeavesTheBlockAsItWas) {
  SqliteBlockPool pool(kBelow);
  void* small = pool.allocate(64);
  void* large = pool.allocate(10000);
  fill(small, 64, 1);
  fill(large, 10000, 2);
  g_below_fails = true;
  EXPECT_EQ(pool.allocate(3000), nullptr);
  EXPECT_EQ(pool.resize(small, SqliteBlockPool::round_up(20000)), nullptr);
  EXPECT_EQ(pool.resize(large, SqliteBlockPool::round_up(20000)), nullptr);
  EXPECT_EQ(pool.resize(large, SqliteBlockPool::round_up(100)), nullptr);
  EXPECT_TRUE(holds(small, 64, 1));
  EXPECT_TRUE(holds(large, 10000, 2));
  // A kept block needs nothing from below.
  pool.release(small);
  EXPECT_EQ(pool.allocate(64), small);
  g_below_fails = false;
  pool.release(small);
  pool.release(large);
  expect_all_returned(pool);
}

// A kept block never reaches free(), so AddressSanitizer would not see a use after free by
// itself: the pool poisons the block while it is kept.
TEST_F(SqliteBlockPoolTest, AKeptBlockIsPoisonedUnderAddressSanitizer) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "built without AddressSanitizer";
#else
  SqliteBlockPool pool(kBelow);
  auto* block = static_cast<char*>(pool.allocate(100));
  pool.release(block);
  volatile char* stale = block;
  EXPECT_DEATH(stale[50] = 1, "use-after-poison");
  EXPECT_EQ(pool.allocate(100), block);
  stale[50] = 1;  // handed out again: usable
  pool.release(block);
  expect_all_returned(pool);
#endif
}

// Threads allocating, resizing and freeing at once through one pool with a small cap, so that
// the free lists fill, empty and overflow under contention (ThreadSanitizer runs this too).
TEST_F(SqliteBlockPoolTest, ThreadsShareOnePool) {
  SqliteBlockPool pool(kBelow, 16 * 1024);
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  std::atomic<int> damaged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &damaged, t] {
      struct Held {
        void* block;
        int bytes;
        unsigned char seed;
      };
      std::vector<Held> held;
      unsigned state = 12345u + static_cast<unsigned>(t);
      const auto next = [&state] { return state = state * 1103515245u + 12345u; };
      // A block is checked when it is freed: another thread writing into it would show.
      const auto release_oldest = [&] {
        const Held oldest = held.front();
        if (!holds(oldest.block, oldest.bytes, oldest.seed)) ++damaged;
        pool.release(oldest.block);
        held.erase(held.begin());
      };
      for (int round = 0; round < kRounds; ++round) {
        const auto seed = static_cast<unsigned char>(t * 31 + round);
        const int bytes = 1 + static_cast<int>((next() >> 8) % 3000);
        void* p = pool.allocate(bytes);
        fill(p, bytes, seed);
        int size = bytes;
        if (next() % 3 == 0) {
          size = SqliteBlockPool::round_up(bytes + static_cast<int>((next() >> 8) % 1500));
          p = pool.resize(p, size);
          if (!holds(p, bytes, seed)) ++damaged;
          fill(p, size, seed);
        }
        held.push_back({p, size, seed});
        if (held.size() > 20 || next() % 2 == 0) release_oldest();
      }
      while (!held.empty()) release_oldest();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_LE(pool.kept_bytes(), 16u * 1024u);
  expect_all_returned(pool);
}

// Every connection of the program runs on the pool: SQLite's allocations are sized by its
// classes, and a freed block comes back on the next request of its class.
TEST(SqliteBlockPoolInstalled, ConnectionsUseIt) {
  vantore::testing::TempDir dir;
  auto db = Connection::open((dir / "pool.sqlite3").string());
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->exec_script("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);"));
  const SqliteBlockPool* pool = installed_sqlite_block_pool();
  ASSERT_NE(pool, nullptr);
  EXPECT_GT(pool->kept_bytes(), 0u) << "the statements' cursors were freed onto the free lists";
  void* p = sqlite3_malloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sqlite3_msize(p), static_cast<sqlite3_uint64>(SqliteBlockPool::round_up(100)));
  sqlite3_free(p);
  void* again = sqlite3_malloc(100);
  EXPECT_EQ(again, p);
  sqlite3_free(again);
}

}  // namespace
}  // namespace vantore::db
