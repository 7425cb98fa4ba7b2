#include "vexa/store/connection.h"

#include "vexa/base/try.h"
#include "vexa/store/cipher_vfs.h"
#include "vexa/store/store.h"
#include "vexa/records/dart_time.h"

#include <openssl/crypto.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace vexa::store {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;
// More distinct texts than any caller runs repeatedly; past it, released statements are finalised.
constexpr std::size_t kMaxCachedStatements = 64;
constexpr const char* kKeyCheck = "SELECT count(*) FROM sqlite_master";
// Before the first read of the file: the store thread is the database's only connection, so it
// holds the file's lock for its whole life and SQLite keeps the WAL index in the connection's own
// memory. No "-shm" file then holds SQLite's checksums of plaintext pages.
constexpr const char* kLockingPragma = "PRAGMA locking_mode = EXCLUSIVE;";
constexpr const char* kConnectionPragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = OFF;"
    "PRAGMA temp_store = MEMORY;";
// After the connection pragmas: a 16 MiB page cache instead of SQLite's 2 MiB. Every page read from
// the file is decrypted and authenticated, so cache hits matter; the store benchmark's point reads
// run about 30% faster with it.
constexpr const char* kPageCachePragma = "PRAGMA cache_size = -16384;";
// Debian's SQLite overwrites every freed page with zeros (secure_delete on), so rewriting a record
// that spills onto overflow pages writes each of those pages twice: zeros for the old chain, then
// the new one (a 48 KB quiz mirror row: 27 log pages instead of 15). FAST still clears deleted
// content inside b-tree pages, which costs no extra write; a freed overflow page keeps its old
// content, encrypted like every page of the file, until it is reused.
constexpr const char* kSecureDeletePragma = "PRAGMA secure_delete = FAST;";
// The log is copied back into the database inside the commit that crosses 4,000 frames, so that
// commit's caller pays for it (a copy of up to 16 MB, pages travelling as they are, and a sync of
// the database). The store thread checkpoints while no job waits, so commits spaced by a user's
// actions never do; only a burst of jobs with no pause between them, such as a first sync's pages,
// reaches this length. Against SQLite's usual 1,000 frames, a burst copies each page it keeps
// rewriting (index pages above all) a quarter as often: a first sync runs about a tenth faster.
constexpr int kWalCommitCheckpointFrames = 4000;
// Texts from this length on are bound NUL-terminated (Statement::bind); shorter ones are cheap to
// copy and go through SQLite's own copy.
constexpr std::size_t kTerminatedTextBytes = 4096;

std::uint64_t os_random_seed() {
  std::uint64_t seed = 0;
  auto* out = reinterpret_cast<unsigned char*>(&seed);
  std::size_t filled = 0;
  while (filled < sizeof seed) {
    ssize_t n = getrandom(out + filled, sizeof seed - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // no kernel source: fall back to the C++ library's
    }
    filled += static_cast<std::size_t>(n);
  }
  if (filled < sizeof seed) seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  return seed;
}

// Runs the key statement without prepare_v2, which would keep a copy of the statement text (and
// so of the key) inside the prepared statement.
int run_key_statement(sqlite3* db, const KeyStatement& statement) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare(db, statement.c_str(), static_cast<int>(statement.text().size()), &stmt,
                           nullptr);
  if (rc != SQLITE_OK) return rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  int final_rc = sqlite3_finalize(stmt);
  // Legacy prepare reports a generic SQLITE_ERROR from step; finalize has the real code.
  return rc == SQLITE_DONE ? SQLITE_OK : final_rc != SQLITE_OK ? final_rc : rc;
}

// vexa_fixed_time_ms(x): a stored time member as milliseconds when its instant does not depend on
// this machine's zone rules: a number (cut toward zero, saturated), a text with a zone by the phone
// app's grammar; NULL for NULL, a local wall-clock text, a text that does not read and a blob.
// Derived tables store it so that SQL can order rows by time; a NULL for a present member tells
// their readers to judge that row in C++ instead.
void fixed_time_ms(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_value* v = args[0];
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: sqlite3_result_int64(context, sqlite3_value_int64(v)); return;
    case SQLITE_FLOAT: sqlite3_result_int64(context, records::saturating_int64(sqlite3_value_double(v))); return;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      const std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
      if (auto ms = records::parse_zoned_dart_time_text(text)) {
        sqlite3_result_int64(context, *ms);
        return;
      }
      sqlite3_result_null(context);
      return;
    }
    default: sqlite3_result_null(context); return;
  }
}

std::filesystem::path sidecar(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

// The database file is the owner's alone (0600) whatever the umask, made so before SQLite opens
// it: SQLite gives its journal and WAL the database file's mode. Files an earlier version left
// with wider modes are tightened.
StoreResult<void> make_private_files(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(StoreError::conversion("cannot create the database file " + path.string() + ": " +
                                                  std::strerror(error)));
  }
  ::close(fd);
  for (const char* suffix : {"-wal", "-journal"}) (void)::chmod(sidecar(path, suffix).c_str(), 0600);
  return {};
}

}  // namespace

// ---- KeyStatement ----

KeyStatement::KeyStatement(std::span<const std::uint8_t, 32> key) noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  static constexpr std::string_view kHead = "PRAGMA key = \"x'";
  static constexpr std::string_view kTail = "'\";";
  static_assert(kHead.size() + 64 + kTail.size() < kCapacity);
  std::memset(buffer_, 0, kCapacity);
  char* out = buffer_;
  out = std::copy(kHead.begin(), kHead.end(), out);
  for (std::uint8_t byte : key) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0f];
  }
  out = std::copy(kTail.begin(), kTail.end(), out);
  length_ = static_cast<std::size_t>(out - buffer_);
}

void KeyStatement::wipe() noexcept {
  OPENSSL_cleanse(buffer_, kCapacity);
  length_ = 0;
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

StoreError Statement::error(int rc) const { return StoreError::from_sqlite(db_, rc); }

StoreError Statement::type_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return StoreError::conversion(std::string("column ") + std::to_string(column) + " (" +
                                (name ? name : "?") + ") is not " + wanted);
}

StoreResult<void> Statement::check_parameter_count(int given) const {
  int wanted = parameter_count();
  if (given == wanted) return {};
  return std::unexpected(StoreError::conversion("statement takes " + std::to_string(wanted) +
                                                " parameters, " + std::to_string(given) + " given"));
}

StoreResult<void> Statement::bind(int index, std::string_view text) {
  // SQLite marks a bound text as NUL-terminated only when it measures the text itself (a negative
  // length). Unmarked, every SQL function that reads it (each json_extract of an expression index
  // or of the generated deleted_at column) first makes its own terminated copy in its argument
  // register, held until the statement is reset: a 16 MiB row cost seven more copies of itself. A
  // long text without an inner NUL is therefore handed over terminated, in a buffer SQLite takes
  // over (one copy, as before).
  if (text.size() >= kTerminatedTextBytes && text.size() < static_cast<std::size_t>(INT_MAX) &&
      text.find('\0') == std::string_view::npos) {
    auto* copy = static_cast<char*>(sqlite3_malloc64(text.size() + 1));
    if (copy == nullptr) return std::unexpected(error(SQLITE_NOMEM));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    // SQLite frees the buffer, also when the bind fails (every failure path of 3.40 does).
    int rc = sqlite3_bind_text(stmt_, index, copy, -1, sqlite3_free);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
  }
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

StoreResult<void> Statement::bind_borrowed(int index, const std::string& text) {
  // Marked terminated as bind() marks a long text (std::string keeps a NUL after its bytes).
  const bool terminated = text.size() >= kTerminatedTextBytes && text.size() < static_cast<std::size_t>(INT_MAX) &&
                          text.find('\0') == std::string::npos;
  int rc = terminated ? sqlite3_bind_text(stmt_, index, text.c_str(), -1, SQLITE_STATIC)
                      : sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

StoreResult<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

StoreResult<void> Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

StoreResult<void> Statement::bind(int index, std::nullopt_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

StoreResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

StoreResult<void> Statement::run() {
  for (;;) {
    VEXA_TRY_ASSIGN(auto more, step());
    if (!more) return {};
  }
}

StoreResult<void> Statement::step_row() {
  VEXA_TRY_ASSIGN(auto row, step());
  if (!row) return std::unexpected(StoreError::conversion("query returned no rows"));
  return {};
}

StoreResult<void> Statement::reset() {
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

StoreResult<std::int64_t> Statement::column_int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    return std::unexpected(type_error(column, "an integer"));
  }
  return sqlite3_column_int64(stmt_, column);
}

StoreResult<std::optional<std::int64_t>> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::optional<std::int64_t>{};
  VEXA_TRY_ASSIGN(auto value, column_int64(column));
  return std::optional<std::int64_t>{value};
}

StoreResult<double> Statement::column_double(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) return sqlite3_column_double(stmt_, column);
  return std::unexpected(type_error(column, "a number"));
}

StoreResult<std::string_view> Statement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return std::unexpected(type_error(column, "text"));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  if (!text) return std::unexpected(error(SQLITE_NOMEM));
  return std::string_view(text, static_cast<std::size_t>(size));
}

StoreResult<std::optional<std::string>> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::optional<std::string>{};
  VEXA_TRY_ASSIGN(auto text, column_text(column));
  return std::optional<std::string>{std::string(text)};
}

// ---- CachedStatement ----

CachedStatement::~CachedStatement() {
  if (owner_ && node_) owner_->give_back(std::move(node_));
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      rng_(other.rng_),
      wal_(std::move(other.wal_)),
      idle_statements_(std::move(other.idle_statements_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    idle_statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    rng_ = other.rng_;
    wal_ = std::move(other.wal_);
    idle_statements_ = std::move(other.idle_statements_);
  }
  return *this;
}

Connection::~Connection() {
  idle_statements_.clear();
  if (db_) sqlite3_close_v2(db_);
}

StoreResult<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  if (auto idle = idle_statements_.find(sql); idle != idle_statements_.end()) {
    return CachedStatement(this, idle_statements_.extract(idle));
  }
  VEXA_TRY_ASSIGN(auto statement, prepare(sql));
  // A node of its own, so that giving it back needs no allocation.
  std::map<std::string, Statement, std::less<>> holder;
  holder.emplace(std::string(sql), std::move(statement));
  return CachedStatement(this, holder.extract(holder.begin()));
}

int Connection::on_wal_commit(void* state, sqlite3* db, const char* schema, int frames) {
  auto* wal = static_cast<WalState*>(state);
  wal->frames = frames;
  if (frames >= kWalCommitCheckpointFrames) {
    int log = 0, copied = 0;
    if (sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) ==
            SQLITE_OK &&
        log == copied) {
      wal->frames = 0;
    }
  }
  return SQLITE_OK;
}

void Connection::checkpoint_wal() noexcept {
  int log = 0, copied = 0;
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  // A checkpoint that could not copy everything (another connection reading) is retried at the
  // next idle moment; only a complete one lets the next writer start the log over.
  if (rc == SQLITE_OK && log == copied) wal_->frames = 0;
}

void Connection::give_back(CachedStatement::Node node) noexcept {
  sqlite3_stmt* stmt = node.mapped().raw();
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (idle_statements_.size() >= kMaxCachedStatements) return;  // finalised with the node
  idle_statements_.insert(std::move(node));  // a duplicate text is finalised with the node
}

StoreResult<Connection> Connection::open(const std::filesystem::path& path,
                                         std::span<const std::uint8_t, 32> key,
                                         const StoreOptions& options) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(StoreError::conversion("database path holds a NUL character"));
  }
  const char* vfs = nullptr;
  if (!options.unencrypted) {
    vfs = cipher_vfs_name();
    if (!vfs) return std::unexpected(StoreError::conversion("the cipher VFS is not available"));
  }

  VEXA_TRY(make_private_files(path));

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, kOpenFlags, vfs);
  // From here the Connection owns the handle and closes it on every failure path.
  Connection connection(db, options.seed ? *options.seed : os_random_seed());
  if (rc != SQLITE_OK) return std::unexpected(StoreError::from_sqlite(db, rc));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Before the first statement: triggers of the derived tables call it.
  rc = sqlite3_create_function_v2(db, "vexa_fixed_time_ms", 1,
                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, &fixed_time_ms,
                                  nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(StoreError::from_sqlite(db, rc));

  if (!options.unencrypted) {
    KeyStatement statement(key);
    rc = run_key_statement(db, statement);
    statement.wipe();
    if (rc != SQLITE_OK) return std::unexpected(StoreError::from_sqlite(db, rc));
  }

  VEXA_TRY(connection.exec(kLockingPragma));

  // The key check: the first read of the file. A key that does not decrypt page 1 makes SQLite
  // report "file is not a database", at prepare (schema load) or at the step.
  auto checked = [&]() -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto statement, connection.prepare(kKeyCheck));
    return statement.step_row();
  }();
  if (!checked) {
    if (checked.error().code == SQLITE_NOTADB) return std::unexpected(StoreError::wrong_key());
    return std::unexpected(checked.error());
  }

  VEXA_TRY(connection.exec(kConnectionPragmas));
  VEXA_TRY(connection.exec(kPageCachePragma));
  VEXA_TRY(connection.exec(kSecureDeletePragma));
  // The database is in WAL mode and this connection holds its lock: an index file an earlier
  // version left beside it is nobody's and goes.
  std::error_code ignored;
  std::filesystem::remove(sidecar(path, "-shm"), ignored);
  // Replaces SQLite's own commit-time checkpointing (which is itself a log hook).
  sqlite3_wal_hook(db, &Connection::on_wal_commit, connection.wal_.get());
  return connection;
}

StoreResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(StoreError::from_sqlite(db_, rc));
  if (!stmt) return std::unexpected(StoreError::conversion("empty statement"));
  return Statement(db_, stmt);
}

StoreResult<void> Connection::exec(std::string_view sql_batch) {
  const char* next = sql_batch.data();
  const char* end = sql_batch.data() + sql_batch.size();
  while (next < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(StoreError::from_sqlite(db_, rc));
    next = tail ? tail : end;
    if (!stmt) continue;  // whitespace or a comment
    Statement statement(db_, stmt);
    if (auto ran = statement.run(); !ran) return ran;
  }
  return {};
}

bool Connection::in_transaction() const noexcept {
  return db_ && sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

}  // namespace vexa::store
