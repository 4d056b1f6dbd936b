#include "db/sqlite_block_pool.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vantore::db {

namespace {

// Every block carries its usable size in the 8 bytes before it: xSize must answer for any
// block, and the size says which free list a freed block goes back to. 8 bytes keep the block
// as aligned as the memory below gives it (8 bytes at least, as SQLite requires).
using Header = std::int64_t;
constexpr int kHeader = sizeof(Header);

// Sizes of the kept blocks: steps of 16 bytes up to 128, then four steps per doubling, so
// that a block wastes at most a quarter of itself.
constexpr std::array<int, 24> kClassSizes = {16,  32,  48,  64,  80,  96,  112, 128,  160,  192,  224,  256,
                                             320, 384, 448, 512, 640, 768, 896, 1024, 1280, 1536, 1792, 2048};
static_assert(kClassSizes.back() == SqliteBlockPool::kLargestKept);

// The class of a request, by its size in 16-byte steps: one look-up on every allocation.
constexpr auto kClassOfSteps = [] {
  std::array<std::uint8_t, SqliteBlockPool::kLargestKept / 16 + 1> table{};
  std::size_t cls = 0;
  for (std::size_t steps = 0; steps < table.size(); ++steps) {
    while (kClassSizes[cls] < static_cast<int>(steps * 16)) ++cls;
    table[steps] = static_cast<std::uint8_t>(cls);
  }
  return table;
}();

int class_of(int bytes) { return kClassOfSteps[static_cast<std::size_t>(bytes + 15) / 16]; }

// Larger than this, the block and its header could overflow an int.
constexpr int kLargestRequest = INT_MAX - 2 * kHeader;

Header& header_of(void* block) { return *(static_cast<Header*>(block) - 1); }

// Under AddressSanitizer a kept block is poisoned but for its link, so that a use after free
// is still caught though the memory never reaches the real free.
#if defined(__SANITIZE_ADDRESS__)
void poison_kept(void* block, int capacity) {
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(void*),
                            static_cast<std::size_t>(capacity) - sizeof(void*));
}
void unpoison_kept(void* block, int capacity) {
  ASAN_UNPOISON_MEMORY_REGION(block, static_cast<std::size_t>(capacity));
}
#else
void poison_kept(void*, int) {}
void unpoison_kept(void*, int) {}
#endif

}  // namespace

SqliteBlockPool::SqliteBlockPool(const sqlite3_mem_methods& below, std::size_t kept_cap)
    : below_(below), kept_cap_(kept_cap) {
  static_assert(kClasses == kClassSizes.size());
}

SqliteBlockPool::~SqliteBlockPool() { release_kept(); }

int SqliteBlockPool::round_up(int bytes) {
  if (bytes <= 0 || bytes > kLargestRequest) return 0;
  if (bytes <= kLargestKept) return kClassSizes[class_of(bytes)];
  return (bytes + 7) & ~7;
}

int SqliteBlockPool::size_of(const void* block) {
  return block != nullptr ? static_cast<int>(*(static_cast<const Header*>(block) - 1)) : 0;
}

void* SqliteBlockPool::allocate_below(int capacity) {
  void* base = below_.xMalloc(capacity + kHeader);
  if (base == nullptr) return nullptr;
  void* block = static_cast<char*>(base) + kHeader;
  header_of(block) = capacity;
  return block;
}

void SqliteBlockPool::release_below(void* block) { below_.xFree(static_cast<char*>(block) - kHeader); }

void* SqliteBlockPool::allocate(int bytes) {
  const int capacity = round_up(bytes);
  if (capacity == 0) return nullptr;
  if (capacity <= kLargestKept) {
    const std::lock_guard lock(mutex_);
    FreeBlock*& head = free_[static_cast<std::size_t>(class_of(capacity))];
    if (FreeBlock* kept = head) {
      unpoison_kept(kept, capacity);
      head = kept->next;
      kept_bytes_ -= static_cast<std::size_t>(capacity);
      return kept;
    }
  }
  return allocate_below(capacity);
}

void SqliteBlockPool::release(void* block) {
  if (block == nullptr) return;
  const int capacity = size_of(block);
  if (capacity <= kLargestKept) {
    const std::lock_guard lock(mutex_);
    if (kept_bytes_ + static_cast<std::size_t>(capacity) <= kept_cap_) {
      FreeBlock*& head = free_[static_cast<std::size_t>(class_of(capacity))];
      head = ::new (block) FreeBlock{head};
      poison_kept(block, capacity);
      kept_bytes_ += static_cast<std::size_t>(capacity);
      return;
    }
  }
  release_below(block);
}

void* SqliteBlockPool::resize(void* block, int bytes) {
  if (block == nullptr) return allocate(bytes);
  const int capacity = round_up(bytes);
  if (capacity == 0) return nullptr;
  const int old_capacity = size_of(block);
  if (capacity == old_capacity) return block;
  if (capacity > kLargestKept && old_capacity > kLargestKept) {
    // Both outside the classes: the allocator below may grow the block in place.
    void* base = below_.xRealloc(static_cast<char*>(block) - kHeader, below_.xRoundup(capacity + kHeader));
    if (base == nullptr) return nullptr;
    void* moved = static_cast<char*>(base) + kHeader;
    header_of(moved) = capacity;
    return moved;
  }
  // Into another class, or between a class and the allocator below: a new block with the
  // content that fits, then the old one freed.
  void* moved = allocate(bytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, static_cast<std::size_t>(capacity < old_capacity ? capacity : old_capacity));
  release(block);
  return moved;
}

void SqliteBlockPool::release_kept() {
  const std::lock_guard lock(mutex_);
  for (std::size_t cls = 0; cls < free_.size(); ++cls) {
    while (FreeBlock* kept = free_[cls]) {
      unpoison_kept(kept, kClassSizes[cls]);
      free_[cls] = kept->next;
      release_below(kept);
    }
  }
  kept_bytes_ = 0;
}

std::size_t SqliteBlockPool::kept_bytes() const {
  const std::lock_guard lock(mutex_);
  return kept_bytes_;
}

namespace {

// The process-wide pool behind SQLite's function pointers, which carry no context. It is
// never destroyed: SQLite may free memory until the very end of the process.
SqliteBlockPool* g_installed = nullptr;

void* pool_malloc(int bytes) { return g_installed->allocate(bytes); }
void pool_free(void* block) { g_installed->release(block); }
void* pool_realloc(void* block, int bytes) { return g_installed->resize(block, bytes); }
int pool_size(void* block) { return SqliteBlockPool::size_of(block); }
int pool_roundup(int bytes) { return SqliteBlockPool::round_up(bytes); }

// SQLite calls these with its main mutex held, around its first use and its shutdown: the
// allocator below starts and stops with it, and a shutdown hands the kept blocks back.
sqlite3_mem_methods g_below{};
int pool_init(void*) { return g_below.xInit != nullptr ? g_below.xInit(g_below.pAppData) : SQLITE_OK; }
void pool_shutdown(void*) {
  g_installed->release_kept();
  if (g_below.xShutdown != nullptr) g_below.xShutdown(g_below.pAppData);
}

}  // namespace

bool install_sqlite_block_pool() {
  // sqlite3_config must not run beside any other use of SQLite: the first connection of the
  // process waits here until the pool is in place.
  static const bool installed = [] {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_below) != SQLITE_OK) return false;
    auto* pool = new SqliteBlockPool(g_below);
    g_installed = pool;
    const sqlite3_mem_methods methods{pool_malloc,  pool_free, pool_realloc,  pool_size,
                                      pool_roundup, pool_init, pool_shutdown, nullptr};
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) {
      g_installed = nullptr;
      delete pool;
      return false;
    }
    return true;
  }();
  return installed;
}

const SqliteBlockPool* installed_sqlite_block_pool() { return g_installed; }

}  // namespace vantore::db
