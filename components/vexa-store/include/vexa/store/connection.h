// Connection: the one open connection of an account database, owned by its store thread.
//
// Invariants: exactly one thread uses a Connection (it is opened without SQLite's mutex); jobs get
// it by reference and never keep it. Statements are prepared for each use and finalised when the
// Statement is released. Every failure is reported as a StoreError value.
//
// The connection also carries the store thread's random generator: seeded from the operating
// system (getrandom) unless a fixed seed was given for tests; the seed is never stored.
#pragma once

#include "vexa/store/store_error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vexa::store {

struct StoreOptions;

// One prepared statement. Parameters are 1-based, columns 0-based (as in SQLite). Text handed to
// bind() is copied by SQLite, so temporaries are fine.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  StoreResult<void> bind(int index, std::string_view text);
  // Binds the text without a copy (a long row's JSON text is not held twice). The caller keeps
  // `text` alive and unchanged until the parameter is bound again, the bindings are cleared (as a
  // cached statement's release does) or the statement is finalised.
  StoreResult<void> bind_borrowed(int index, const std::string& text);
  StoreResult<void> bind_borrowed(int index, const std::string&& text) = delete;
  StoreResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  StoreResult<void> bind(int index, std::int64_t value);
  StoreResult<void> bind(int index, int value) { return bind(index, std::int64_t{value}); }
  StoreResult<void> bind(int index, double value);
  StoreResult<void> bind(int index, std::nullopt_t);
  template <class T>
  StoreResult<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }
  // Binds each argument to parameters 1, 2, ... in order; stops at the first failure. The
  // statement must take exactly as many parameters as are given.
  template <class... Args>
  StoreResult<void> bind_all(const Args&... args) {
    StoreResult<void> result = check_parameter_count(static_cast<int>(sizeof...(Args)));
    int index = 0;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // true: a row is ready; false: the statement is done.
  StoreResult<bool> step();
  // Runs the statement to its end (for statements that return no rows).
  StoreResult<void> run();
  // Steps once and requires a row ("query returned no rows" otherwise).
  StoreResult<void> step_row();
  StoreResult<void> reset();

  int parameter_count() const;
  int column_count() const;
  bool column_is_null(int column) const;
  // Typed reads of the current row. A value of another storage class is an Sql error
  // (no silent conversion); the optional forms read NULL as nothing.
  StoreResult<std::int64_t> column_int64(int column) const;
  StoreResult<std::optional<std::int64_t>> column_optional_int64(int column) const;
  StoreResult<double> column_double(int column) const;
  // The view stays valid until the next step/reset/finalise.
  StoreResult<std::string_view> column_text(int column) const;
  StoreResult<std::optional<std::string>> column_optional_text(int column) const;

  sqlite3_stmt* raw() const noexcept { return stmt_; }

 private:
  StoreResult<void> check_parameter_count(int given) const;
  StoreError error(int rc) const;
  StoreError type_error(int column, const char* wanted) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection;

// A statement lent from the connection's cache. Released, it is reset, unbound and kept for the
// next use of the same text. Leases live inside one job and never outlive the connection.
class CachedStatement {
 public:
  using Node = std::map<std::string, Statement, std::less<>>::node_type;

  CachedStatement(Connection* owner, Node node) noexcept
      : owner_(owner), node_(std::move(node)) {}
  CachedStatement(CachedStatement&& other) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() noexcept { return node_.mapped(); }
  Statement* operator->() noexcept { return &node_.mapped(); }

 private:
  Connection* owner_;
  Node node_;
};

class Connection {
 public:
  // Opens and keys the database file: SQLITE_OPEN_READWRITE | CREATE | URI | NOMUTEX | EXRESCODE
  // on the cipher VFS, "PRAGMA key" with the raw key, the key check (WrongKey on
  // "file is not a database"), the connection pragmas and the busy timeout. With
  // options.unencrypted the file is plain SQLite and no key is applied (benchmarks only).
  // Does not create folders and does not migrate; the store thread does both.
  static StoreResult<Connection> open(const std::filesystem::path& path,
                                      std::span<const std::uint8_t, 32> key,
                                      const StoreOptions& options);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();  // closes the database

  sqlite3* raw() const noexcept { return db_; }

  // Runs a batch of statements (separated by ';'), discarding rows.
  StoreResult<void> exec(std::string_view sql_batch);
  StoreResult<Statement> prepare(std::string_view sql);
  // The same statement text prepared once per connection and reused: for statements that run
  // many times (the row store's). While one lease of a text is out, another use prepares afresh.
  StoreResult<CachedStatement> prepare_cached(std::string_view sql);

  // True while a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const noexcept;
  // Rows the last INSERT, UPDATE or DELETE statement changed (not counting its triggers).
  std::int64_t changes() const noexcept;

  // The store thread's random generator (question and option shuffles).
  std::mt19937_64& rng() noexcept { return rng_; }

  // Write-ahead-log frames not yet copied back into the database file, as of the last commit.
  int wal_frames() const noexcept { return wal_->frames; }
  // Copies the log back into the database file without waiting for readers or writers
  // (a passive checkpoint). The store thread runs it while no job waits, so that commits
  // rarely pay for it.
  void checkpoint_wal() noexcept;

 private:
  friend class CachedStatement;
  // Shared with SQLite's commit hook, so it keeps its address when the connection moves.
  struct WalState {
    int frames = 0;
  };

  Connection(sqlite3* db, std::uint64_t seed) : db_(db), rng_(seed), wal_(new WalState) {}
  void give_back(CachedStatement::Node node) noexcept;
  static int on_wal_commit(void* state, sqlite3* db, const char* schema, int frames);

  sqlite3* db_ = nullptr;
  std::mt19937_64 rng_;
  std::unique_ptr<WalState> wal_;
  // Idle cached statements by text. Finalised before the connection closes.
  std::map<std::string, Statement, std::less<>> idle_statements_;
};

// The statement that keys a connection: PRAGMA key = "x'<64 lower-case hex digits>'";
// It lives in a fixed buffer that never reallocates and is overwritten with zeros over its
// whole capacity when the object is released, so no copy of the key text outlives it.
class KeyStatement {
 public:
  static constexpr std::size_t kCapacity = 96;

  explicit KeyStatement(std::span<const std::uint8_t, 32> key) noexcept;
  KeyStatement(const KeyStatement&) = delete;
  KeyStatement& operator=(const KeyStatement&) = delete;
  ~KeyStatement() { wipe(); }

  const char* c_str() const noexcept { return buffer_; }
  std::string_view text() const noexcept { return {buffer_, length_}; }
  void wipe() noexcept;

 private:
  char buffer_[kCapacity];
  std::size_t length_ = 0;
};

}  // namespace vexa::store
