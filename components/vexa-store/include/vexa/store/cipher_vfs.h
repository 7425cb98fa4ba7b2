// The page-encryption SQLite VFS ("vexa-cipher"): SQLCipher 4's file format over the default unix VFS.
//
// Owns: encryption and authentication of every page of the main database, its WAL and its rollback
// journal. Invariants: nothing reaches the disk in plaintext (a file without a key refuses writes);
// a page whose HMAC does not verify is an I/O error (SQLITE_IOERR_DATA), never data; a wrong key
// makes the first read of the database fail with SQLITE_NOTADB ("file is not a database") and
// leaves the files as they were.
//
// Use, in this order, on one connection:
//   sqlite3_open_v2(path, &db, flags, vexa::store::cipher_vfs_name());
//   PRAGMA key = "x'<64 hex digits>'";   -- first statement; answers one row "ok"
//   SELECT count(*) FROM sqlite_master;   -- the key check: SQLITE_NOTADB for a wrong key
//   PRAGMA journal_mode = WAL; PRAGMA temp_store = MEMORY; ...
// "PRAGMA key" accepts only the raw 32-byte blob form, wipes its text inside SQLite, and reserves
// the 80 bytes per page the format needs; it must come before anything reads or writes the file, and
// a second key on the same connection is refused. Pages are 4096 bytes ("PRAGMA page_size" must not
// change that). Temporary files are refused, so keep temp_store = MEMORY. The shm file passes through.
#pragma once

namespace vexa::store {

// Registers the VFS once (thread-safe; it is not made the default VFS) and returns its name.
// Returns nullptr only if registration failed (no default VFS); sqlite3_open_v2 then fails.
const char* cipher_vfs_name();

}  // namespace vexa::store
