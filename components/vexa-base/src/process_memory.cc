#include "vexa/base/process_memory.h"

#include <malloc.h>

namespace vexa::base {

bool return_large_blocks_when_freed() {
  constexpr int kLargeBlockBytes = 1 << 20;
  // Fixing the threshold also stops glibc from raising its trim threshold with it; left at its
  // default of 128 KiB the heap would be given back and faulted in again on every burst of
  // small allocations (a pull ran a quarter slower), so the heap keeps up to 32 MiB of free top.
  constexpr int kKeptHeapTopBytes = 32 << 20;
  return ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes) == 1 && ::mallopt(M_TRIM_THRESHOLD, kKeptHeapTopBytes) == 1;
}

}  // namespace vexa::base
