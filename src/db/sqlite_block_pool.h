#pragma once
// SQLite's memory, with small blocks kept for reuse. The system's SQLite is built without its
// own small-block memory (lookaside), so every statement run allocates its cursors and
// expression nodes from the heap; keeping freed small blocks on free lists and handing them
// out again lets the passes that run every second touch the heap not at all.

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <mutex>

namespace vantore::db {

class SqliteBlockPool {
 public:
  // The largest request kept for reuse: it covers the cursors, statements and expression nodes
  // of the queue's statements (up to about 2 KB); pages and page buffers (4 KB and more) go to
  // the allocator below, and SQLite's page cache keeps those itself.
  static constexpr int kLargestKept = 2048;
  // What the free lists may hold in all: far above what the agent's statements have in use at
  // once, small beside the page cache (2 MB per connection).
  static constexpr std::size_t kDefaultKeptCap = 256 * 1024;

  // `below` serves what the pool does not keep: larger blocks, blocks beyond the cap, and the
  // memory of kept blocks when a free list is empty.
  explicit SqliteBlockPool(const sqlite3_mem_methods& below, std::size_t kept_cap = kDefaultKeptCap);
  ~SqliteBlockPool();
  SqliteBlockPool(const SqliteBlockPool&) = delete;
  SqliteBlockPool& operator=(const SqliteBlockPool&) = delete;

  // As sqlite3_mem_methods asks: like malloc, free and realloc, 8-byte aligned; null when the
  // memory is not there (then a resized block stays as it was).
  void* allocate(int bytes);
  void release(void* block);
  void* resize(void* block, int bytes);
  // The usable size of a block: round_up of what it was last asked to hold.
  static int size_of(const void* block);
  // What a request of `bytes` is given; 0 for a request too large to serve.
  static int round_up(int bytes);

  // Hands every kept block back below (SQLite's shutdown, or memory wanted back).
  void release_kept();
  std::size_t kept_bytes() const;

 private:
  static constexpr int kClasses = 24;
  struct FreeBlock {
    FreeBlock* next;
  };

  void* allocate_below(int capacity);
  void release_below(void* block);

  sqlite3_mem_methods below_;
  std::size_t kept_cap_;
  mutable std::mutex mutex_;
  std::array<FreeBlock*, kClasses> free_{};
  std::size_t kept_bytes_ = 0;
};

// Makes one process-wide pool SQLite's allocator, over the allocator configured before it.
// Runs once, whatever the number of calls; the first connection opens after it. False when
// SQLite was initialised before (it then keeps its own allocator, which works the same).
bool install_sqlite_block_pool();
// The pool installed by install_sqlite_block_pool, or null.
const SqliteBlockPool* installed_sqlite_block_pool();

}  // namespace vantore::db
