// How the process's allocator treats large blocks: a pulled row may carry texts of many MiB,
// held only while the row is written. glibc raises its mmap threshold after the first such block
// is freed, so later ones come from the heap and their memory stays with the process once freed;
// fixing the threshold at 1 MiB returns each large block to the system when it is freed (and
// the heap keeps a free top of up to 32 MiB, so small allocations do not fault pages in again).
#pragma once

namespace vexa::base {

// Call once at start, before other threads run. True when the allocator took the setting.
bool return_large_blocks_when_freed();

}  // namespace vexa::base
