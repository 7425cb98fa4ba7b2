// The page-encryption SQLite VFS ("vexa-cipher"): SQLCipher 4's file format over the default unix VFS.
//
// Owns: encryption and authentication of every page of the main database, its WAL and its rollback
// journal. Invariants: nothing reaches the disk in plaintext (a file without a key refuses writes);
// a page whose HMAC does not verify is an I/O error, never data; a wrong key makes the first read of
// the database fail, so SQLite reports SQLITE_NOTADB.
//
// Use: open with sqlite3_open_v2(path, &db, flags, vexa::engine::cipher_vfs_name()), then run
//   PRAGMA key = "x'<64 lower-case hex digits>'";
// as the first statement. The pragma answers one row "ok" and reserves the 80 bytes per page the
// format needs; only the raw 32-byte blob form is accepted. The shm file passes through unchanged;
// temporary files must stay in memory (PRAGMA temp_store = MEMORY).
#pragma once

namespace vexa::engine {

// Registers the VFS once (thread-safe; it is not made the default VFS) and returns its name.
// Returns nullptr only if registration failed (no default VFS); sqlite3_open_v2 then fails.
const char* cipher_vfs_name();

}  // namespace vexa::engine
