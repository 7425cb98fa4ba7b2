// The encryption VFS against whatever the disk may hold: pages of a real encrypted database
// overwritten with random bytes, random database files, WAL files and hot journals (the files
// held in memory underneath it). Opening, checking and writing must end in a result code, never a
// crash, and no page that fails its authentication may ever be read as data.
#include "vexa/store/cipher_vfs.h"
#include "recycled_sqlite_memory.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr char kKey[] = "PRAGMA key = \"x'00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978'\";";
constexpr std::size_t kPage = 4096;
constexpr std::uint8_t kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

sqlite3* open_keyed(const fs::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vexa::store::cipher_vfs_name());
  sqlite3_exec(db, kKey, nullptr, nullptr, nullptr);
  return db;
}


// The files live in memory: a VFS registered as "unix" before the cipher VFS looks its base up,
// so every page still goes through the cipher VFS exactly as on disk, without system calls.
// One connection at a time (the target's), so locks are no-ops; no shared memory (the
// connections use exclusive locking, which keeps the WAL index on the heap).
// A removed file keeps its buffer (only `exists` goes): large buffers allocated anew for every
// input would cost more than everything else the target does.
struct MemoryFile {
  Bytes bytes;
  bool exists = false;
};
struct MemoryFiles {
  std::map<std::string, MemoryFile> files;
};
MemoryFiles& memory() {
  static MemoryFiles* m = new MemoryFiles;
  return *m;
}

struct MemFile {
  sqlite3_file base;
  Bytes* data;
};

int mem_close(sqlite3_file*) { return SQLITE_OK; }
int mem_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  const Bytes& d = *reinterpret_cast<MemFile*>(f)->data;
  const auto o = static_cast<std::size_t>(off);
  const std::size_t have = o < d.size() ? std::min<std::size_t>(n, d.size() - o) : 0;
  if (have > 0) std::memcpy(buf, d.data() + o, have);
  if (have < static_cast<std::size_t>(n)) {
    std::memset(static_cast<char*>(buf) + have, 0, n - have);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}
// A forged journal header may ask for a database of any size (a sparse file on disk): the
// memory files stop at this size, as a full disk would.
constexpr sqlite3_int64 kMaxFileBytes = 2 << 20;

int mem_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (off < 0 || off + n > kMaxFileBytes) return SQLITE_FULL;
  Bytes& d = *reinterpret_cast<MemFile*>(f)->data;
  const auto o = static_cast<std::size_t>(off);
  if (d.size() < o + n) d.resize(o + n);
  std::memcpy(d.data() + o, buf, n);
  return SQLITE_OK;
}
int mem_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (size < 0 || size > kMaxFileBytes) return SQLITE_FULL;
  reinterpret_cast<MemFile*>(f)->data->resize(static_cast<std::size_t>(size));
  return SQLITE_OK;
}
int mem_sync(sqlite3_file*, int) { return SQLITE_OK; }
int mem_size(sqlite3_file* f, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(reinterpret_cast<MemFile*>(f)->data->size());
  return SQLITE_OK;
}
int mem_lock(sqlite3_file*, int) { return SQLITE_OK; }
int mem_reserved(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int mem_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int mem_sector(sqlite3_file*) { return 4096; }
int mem_characteristics(sqlite3_file*) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }  // as "unix" answers

const sqlite3_io_methods kMemMethods = {1, mem_close, mem_read, mem_write, mem_truncate, mem_sync, mem_size,
                                        mem_lock, mem_lock, mem_reserved, mem_control, mem_sector,
                                        mem_characteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int mem_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  if (!name) return SQLITE_CANTOPEN;
  MemoryFile& file = memory().files[name];
  if (!file.exists) {
    if (!(flags & SQLITE_OPEN_CREATE)) return SQLITE_CANTOPEN;
    file.exists = true;
    file.bytes.clear();
  }
  auto* open = reinterpret_cast<MemFile*>(f);
  open->base.pMethods = &kMemMethods;
  open->data = &file.bytes;
  if (out_flags) *out_flags = flags;
  return SQLITE_OK;
}
int mem_delete(sqlite3_vfs*, const char* name, int) {
  MemoryFile& file = memory().files[name];
  file.exists = false;
  file.bytes.clear();
  return SQLITE_OK;
}
int mem_access(sqlite3_vfs*, const char* name, int, int* out) {
  auto it = memory().files.find(name);
  *out = it != memory().files.end() && it->second.exists ? 1 : 0;
  return SQLITE_OK;
}
int mem_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  sqlite3_snprintf(n, out, "%s", name);
  return SQLITE_OK;
}
int mem_randomness(sqlite3_vfs*, int n, char* out) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(i * 131 + 7);
  return n;
}
int mem_sleep(sqlite3_vfs*, int micros) { return micros; }
int mem_time(sqlite3_vfs*, double* out) {
  *out = 2460000.5;
  return SQLITE_OK;
}

void register_memory_vfs() {
  vexa_fuzz::use_recycled_sqlite_memory();
  static sqlite3_vfs vfs{};
  vfs.iVersion = 1;
  vfs.szOsFile = sizeof(MemFile);
  vfs.mxPathname = 512;
  vfs.zName = "unix";
  vfs.xOpen = mem_open;
  vfs.xDelete = mem_delete;
  vfs.xAccess = mem_access;
  vfs.xFullPathname = mem_full_pathname;
  vfs.xRandomness = mem_randomness;
  vfs.xSleep = mem_sleep;
  vfs.xCurrentTime = mem_time;
  if (std::getenv("VEXA_FUZZ_SQLITE_LOG")) {
    sqlite3_config(SQLITE_CONFIG_LOG, +[](void*, int rc, const char* text) { std::fprintf(stderr, "sqlite %d: %s\n", rc, text); }, nullptr);
  }
  sqlite3_initialize();
  if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK || vexa::store::cipher_vfs_name() == nullptr) std::abort();
}

Bytes slurp(const fs::path& path) {
  auto it = memory().files.find(path.string());
  return it == memory().files.end() || !it->second.exists ? Bytes{} : it->second.bytes;
}

void spit(const fs::path& path, const Bytes& bytes) {
  MemoryFile& file = memory().files[path.string()];
  file.exists = true;
  file.bytes.assign(bytes.begin(), bytes.end());  // keeps the buffer it has
}

void remove_files(const fs::path& db) {
  for (const char* suffix : {"", "-wal", "-journal"}) {
    MemoryFile& file = memory().files[db.string() + suffix];
    file.exists = false;
    file.bytes.clear();
  }
}

// A small database in WAL mode: its checkpointed file and a WAL of later changes, as a crash
// would leave them.
struct Reference {
  fs::path dir;
  Bytes database;
  Bytes wal;

  Reference() {
    register_memory_vfs();
    dir = "/vexa-fuzz";
    const fs::path path = dir / "reference.db";
    sqlite3* db = open_keyed(path);
    if (sqlite3_exec(db,
                     "PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                     "PRAGMA temp_store = MEMORY; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                     "CREATE INDEX tv ON t(v);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
                     "  INSERT INTO t SELECT i, printf('%.*c', i * 37, 'x') FROM n;"
                     "PRAGMA wal_checkpoint(TRUNCATE);"
                     "UPDATE t SET v = 'changed' || v WHERE id % 3 = 0;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "reference database: %s\n", sqlite3_errmsg(db));
      std::abort();
    }
    database = slurp(path);
    wal = slurp(path.string() + "-wal");
    sqlite3_close_v2(db);
    remove_files(path);
    if (database.size() < 4 * kPage || wal.empty()) std::abort();
  }
};

const Reference& reference() {
  static const Reference* r = new Reference;
  return *r;
}

void overlay(Bytes& target, std::size_t at, const std::uint8_t* data, std::size_t size) {
  if (at > target.size()) at = target.size();
  if (target.size() < at + size) target.resize(at + size);
  std::memcpy(target.data() + at, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const Reference& ref = reference();
  const std::uint8_t mode = (data[0] & 0x7f) % 5;
  const std::size_t where = static_cast<std::size_t>(data[1]) << 8 | data[2];
  const std::uint8_t* payload = data + 3;
  const std::size_t n = size - 3;

  // Scratch buffers that keep their capacity from input to input.
  static Bytes database, wal, journal;
  database.assign(ref.database.begin(), ref.database.end());
  wal.clear();
  journal.clear();
  switch (mode) {
    case 0:  // bytes written over the checkpointed database (the WAL as it was)
      overlay(database, where % database.size(), payload, n);
      wal.assign(ref.wal.begin(), ref.wal.end());
      break;
    case 1:  // bytes written over the WAL
      wal.assign(ref.wal.begin(), ref.wal.end());
      overlay(wal, where % wal.size(), payload, n);
      break;
    case 2:  // a whole random database file
      database.assign(payload, payload + n);
      break;
    case 3:  // a hot journal beside the database
      journal.assign(std::begin(kJournalMagic), std::end(kJournalMagic));
      journal.insert(journal.end(), payload, payload + n);
      break;
    case 4:  // the database cut short, with its WAL
      database.resize(where % (database.size() + 1));
      wal.assign(ref.wal.begin(), ref.wal.end());
      break;
  }

  const fs::path path = ref.dir / "fuzz.db";
  remove_files(path);
  spit(path, database);
  if (!wal.empty()) spit(path.string() + "-wal", wal);
  if (!journal.empty()) spit(path.string() + "-journal", journal);

  sqlite3* db = open_keyed(path);
  sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA integrity_check; SELECT sum(length(v)) FROM t;", nullptr, nullptr, nullptr);
  // Rows read back are either the reference's own or an error: never bytes of a forged page.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* v = sqlite3_column_text(stmt, 0);
      const int len = sqlite3_column_bytes(stmt, 0);
      for (int i = 0; v && i < len; ++i) {
        if (v[i] != 'x' && std::strchr("changed", v[i]) == nullptr) std::abort();
      }
    }
  }
  sqlite3_finalize(stmt);
  // Writing too (encryption of new pages, journal or WAL frames, a checkpoint) for some inputs.
  if (data[0] & 0x80) {
    sqlite3_exec(db, "INSERT INTO t(v) VALUES ('xx'); PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
  return 0;
}
