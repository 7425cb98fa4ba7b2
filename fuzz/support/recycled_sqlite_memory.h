// SQLite's own allocations, recycled by size for the fuzz targets that open databases.
//
// Under AddressSanitizer a freed block waits in a quarantine before its memory is handed out
// again, so every connection's page cache, lookaside and WAL index land on fresh pages: page
// faults, fills and allocator work that cost more than everything else a target does with its
// input. SQLite is a system library built without the sanitizer, so the quarantine finds nothing
// inside it; our own code keeps the sanitizer's allocator and its quarantine. Each block still
// comes from malloc, at its exact size (rounded to 8 bytes, as SQLite rounds), so a write past
// its end by our code is caught as before.
//
// use_recycled_sqlite_memory() must run before anything else touches SQLite.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vexa_fuzz {

namespace recycled_sqlite_memory_detail {

inline constexpr std::size_t kHeader = 16;              // the block's size, keeping 16-byte alignment
inline constexpr std::size_t kKeptBytes = 64u << 20;    // freed blocks kept for reuse, at most
inline constexpr std::size_t kLargestKept = 1u << 20;   // larger blocks go back to malloc

struct Pool {
  std::mutex mutex;  // SQLite may call from several threads (the store thread, the test's own)
  std::unordered_map<std::size_t, std::vector<void*>> free_blocks;
  std::size_t kept = 0;
};
inline Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: connections may close during exit
  return *p;
}

inline std::size_t rounded(int n) { return (static_cast<std::size_t>(n) + 7) & ~std::size_t{7}; }
inline std::size_t& size_of(void* p) { return *reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kHeader); }

inline void* allocate(int n) {
  if (n <= 0) return nullptr;
  const std::size_t size = rounded(n);
  {
    Pool& pl = pool();
    std::lock_guard lock(pl.mutex);
    if (auto it = pl.free_blocks.find(size); it != pl.free_blocks.end() && !it->second.empty()) {
      void* block = it->second.back();
      it->second.pop_back();
      pl.kept -= size;
      return block;
    }
  }
  auto* raw = static_cast<char*>(std::malloc(kHeader + size));
  if (!raw) return nullptr;
  *reinterpret_cast<std::size_t*>(raw) = size;
  return raw + kHeader;
}

inline void release(void* block) {
  if (!block) return;
  const std::size_t size = size_of(block);
  if (size <= kLargestKept) {
    Pool& pl = pool();
    std::lock_guard lock(pl.mutex);
    if (pl.kept + size <= kKeptBytes) {
      pl.free_blocks[size].push_back(block);
      pl.kept += size;
      return;
    }
  }
  std::free(static_cast<char*>(block) - kHeader);
}

inline int block_size(void* block) { return block ? static_cast<int>(size_of(block)) : 0; }

inline void* reallocate(void* block, int n) {
  if (block && n > 0 && rounded(n) == size_of(block)) return block;
  void* grown = allocate(n);
  if (!grown) return nullptr;
  if (block) {
    std::memcpy(grown, block, std::min(size_of(block), rounded(n)));
    release(block);
  }
  return grown;
}

inline int round_up(int n) { return static_cast<int>(rounded(n)); }
inline int start(void*) { return SQLITE_OK; }
inline void stop(void*) {}

}  // namespace recycled_sqlite_memory_detail

inline void use_recycled_sqlite_memory() {
  namespace d = recycled_sqlite_memory_detail;
  static const sqlite3_mem_methods methods{d::allocate, d::release, d::reallocate, d::block_size,
                                           d::round_up, d::start, d::stop, nullptr};
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) std::abort();
}

}  // namespace vexa_fuzz
