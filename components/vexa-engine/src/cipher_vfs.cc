// Temporary pass-through registration; encryption follows.
#include "vexa/engine/cipher_vfs.h"

#include <sqlite3.h>

#include <mutex>

namespace vexa::engine {
namespace {
// SQLite keeps the pointer it is given at registration, so this object must have static lifetime.
sqlite3_vfs g_vfs;
const char* g_name = nullptr;
}  // namespace

const char* cipher_vfs_name() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base) return;
    g_vfs = *base;
    g_vfs.zName = "vexa-cipher";
    g_vfs.pNext = nullptr;
    // On failure g_name stays null, and later calls return null too, since call_once does not
    // retry.
    if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK) g_name = g_vfs.zName;
  });
  return g_name;
}

}  // namespace vexa::engine
