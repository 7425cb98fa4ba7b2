// Test tool: commits a stream of small transactions through the encryption VFS and prints each
// committed counter on its own line, until it is killed. Usage: <db path> <64 hex key> <journal mode>
#include "vexa/store/cipher_vfs.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace {
// Opens or creates the database, resumes counting after the highest stored counter, then loops
// with one transaction per counter. A number is printed only once its COMMIT has succeeded, so a
// reader can demand that every printed counter survives a kill. Any SQLite failure ends the loop
// through fail() with exit code 1.
int fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vexa::store::cipher_vfs_name()) !=
      SQLITE_OK)
    return fail(db, "open");
  // The key must come first; the count then reads page 1, so a wrong key fails here, before any
  // write.
  const std::string setup = std::string("PRAGMA key = \"x'") + argv[2] + "'\"; SELECT count(*) FROM sqlite_master;" +
                            "PRAGMA journal_mode = " + argv[3] +
                            "; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY;"
                            // A tiny cache makes transactions spill and rewrite pages before commit.
                            "PRAGMA cache_size = 4;"
                            "CREATE TABLE IF NOT EXISTS counters(n INTEGER PRIMARY KEY, pad BLOB);"
                            "CREATE TABLE IF NOT EXISTS hot(id INTEGER PRIMARY KEY, v BLOB);";
  if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "setup");
  sqlite3_stmt* next = nullptr;
  // An empty table yields 1; after a kill at 150 the next run starts at 151.
  sqlite3_prepare_v2(db, "SELECT coalesce(max(n), 0) + 1 FROM counters", -1, &next, nullptr);
  if (sqlite3_step(next) != SQLITE_ROW) return fail(db, "max");
  sqlite3_int64 n = sqlite3_column_int64(next, 0);
  sqlite3_finalize(next);

  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO counters(n, pad) VALUES (?1, randomblob(300))", -1, &insert, nullptr);
  // For n = 10 the ids are 2, 5 and 2 again, so the third row replaces the first within one
  // statement.
  sqlite3_prepare_v2(db,
                     "INSERT OR REPLACE INTO hot(id, v) VALUES (?1 % 8, randomblob(3000)), ((?1 + 3) % 8, randomblob(2000)),"
                     "(?1 % 8, randomblob(2500))",
                     -1, &update, nullptr);
  for (;; ++n) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "begin");
    for (sqlite3_stmt* stmt : {insert, update}) {
      sqlite3_bind_int64(stmt, 1, n);
      if (sqlite3_step(stmt) != SQLITE_DONE) return fail(db, "write");
      // Without the reset, the next round's bind would be refused.
      sqlite3_reset(stmt);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "commit");
    std::printf("%lld\n", static_cast<long long>(n));
    // A pipe is fully buffered, so unflushed lines would die with the process.
    std::fflush(stdout);
  }
}
