#include "vexa/store/store.h"

#include "vexa/base/try.h"
#include "vexa/store/schema.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

namespace vexa::store {
namespace detail {

// The store thread's job channel: unbounded, many senders (through one shared JobSender), one
// receiver. Closing the sending side lets the receiver drain what is queued and then stop;
// closing the receiving side refuses new jobs and releases queued ones unrun (their callers then
// see their reply channel close).
class JobQueue {
 public:
  bool send(StoreJob job) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
  }

  // Waits up to `patience` for a job (or for the senders to go); false when none came.
  bool wait_for_work(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, patience, [&] { return !jobs_.empty() || senders_gone_; });
  }

  // The next job, or nothing once every sender is gone and the queue is empty.
  std::optional<StoreJob> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !jobs_.empty() || senders_gone_; });
    if (jobs_.empty()) return std::nullopt;
    StoreJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  void close_senders() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    ready_.notify_one();
  }

  void close_receiver() {
    std::deque<StoreJob> unrun;
    {
      std::lock_guard lock(mutex_);
      receiver_gone_ = true;
      unrun.swap(jobs_);
    }
    // Released outside the lock: a job's captures may run arbitrary destructors.
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<StoreJob> jobs_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

JobSender::~JobSender() { queue_->close_senders(); }

// Every running store thread's queue, so that shutdown can ask them all to finish. A queue stays
// alive while it is listed (shutdown signals it after its thread may have let go of it). Never
// destroyed: a store thread may still be ending while the process's static objects go.
class StoreThreads {
 public:
  static StoreThreads& instance() {
    static StoreThreads* threads = new StoreThreads;
    return *threads;
  }

  void started(std::shared_ptr<JobQueue> queue) {
    std::lock_guard lock(mutex_);
    queues_.push_back(std::move(queue));
  }

  void ended(const JobQueue* queue) {
    std::shared_ptr<JobQueue> last;  // released after the lock
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(queues_.begin(), queues_.end(), [&](const auto& q) { return q.get() == queue; });
      if (it != queues_.end()) {
        last = std::move(*it);
        queues_.erase(it);
      }
    }
    ended_.notify_all();
  }

  bool shut_down(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    for (const auto& queue : queues_) queue->close_senders();
    return ended_.wait_for(lock, limit, [&] { return queues_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::shared_ptr<JobQueue>> queues_;
};

bool JobSender::send(StoreJob job) const { return queue_->send(std::move(job)); }

}  // namespace detail

namespace {

constexpr char kThreadName[] = "vexa-store";

// The queue whose jobs this thread serves (set only on store threads).
thread_local const detail::JobQueue* served_queue = nullptr;
constexpr std::size_t kThreadStackBytes = 2 * 1024 * 1024;
// The log is copied back into the database once no job has come for this long, if it holds at
// least this many frames: between a user's actions rather than inside one.
constexpr std::chrono::milliseconds kIdleCheckpointDelay{250};
constexpr int kIdleCheckpointFrames = 64;

// SQLite's memory statistics take a global mutex around every allocation (about a quarter of a
// row write); nothing reads them. Only possible before SQLite initialises; later it is a no-op.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// Owned by the store thread; released when it ends, key overwritten with zeros.
struct StartData {
  std::promise<StoreResult<void>> open_reply;
  std::shared_ptr<detail::JobQueue> jobs;
  std::filesystem::path path;
  std::array<std::uint8_t, 32> key;
  StoreOptions options;

  ~StartData() { wipe_key(); }
  void wipe_key() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Creates the database folder and any missing parent, each owner-only (0700) whatever the umask,
// and tightens the database folder itself if an earlier version left it wider.
std::error_code make_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) {
    if (!folder.empty()) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    return ec;
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    std::filesystem::path parent = folder.parent_path();
    if (!std::filesystem::exists(parent, ec)) {
      if (auto made = make_private_folders(parent)) return made;
    }
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno != EEXIST) return {errno, std::generic_category()};
    if (!std::filesystem::is_directory(folder, ec)) return std::make_error_code(std::errc::not_a_directory);
  }
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  return ec;
}

StoreResult<Connection> open_and_migrate(StartData& start) {
  if (start.path.has_parent_path()) {
    if (std::error_code ec = make_private_folders(start.path.parent_path())) {
      return std::unexpected(StoreError::conversion("cannot create the database folder " +
                                                    start.path.parent_path().string() + ": " +
                                                    ec.message()));
    }
  }
  auto connection = Connection::open(start.path, start.key, start.options);
  if (!connection) return connection;
  VEXA_TRY(migrate(*connection));
  VEXA_TRY(create_extra_indexes(*connection, start.options.extra_indexes));
  return connection;
}

void serve_jobs(Connection& connection, detail::JobQueue& jobs) {
  served_queue = &jobs;
  for (;;) {
    if (connection.wal_frames() >= kIdleCheckpointFrames && !jobs.wait_for_work(kIdleCheckpointDelay)) {
      connection.checkpoint_wal();
    }
    std::optional<StoreJob> job = jobs.receive();
    if (!job) break;
    try {
      (*job)(connection);
    } catch (...) {
      // A job that throws leaves the connection in an unknown state: undo its transaction and
      // end the thread. Its own reply and every queued job's reply close unanswered (Gone).
      job_rollback_guard(connection);
      return;
    }
  }
}

void store_thread_main(std::unique_ptr<StartData> start) {
  auto connection = open_and_migrate(*start);
  start->wipe_key();
  if (!connection) {
    start->jobs->close_receiver();
    start->open_reply.set_value(std::unexpected(connection.error()));
    return;  // the connection, if any, was closed by open_and_migrate's failure path
  }
  start->open_reply.set_value({});
  serve_jobs(*connection, *start->jobs);
  start->jobs->close_receiver();
  // The connection closes as `connection` goes out of scope, after the queue stopped taking jobs.
}

void* store_thread_entry(void* arg) {
  std::unique_ptr<StartData> start(static_cast<StartData*>(arg));
  const detail::JobQueue* queue = start->jobs.get();
  pthread_setname_np(pthread_self(), kThreadName);
  store_thread_main(std::move(start));
  // The connection is closed. This thread's OpenSSL state goes now, not at some point after the
  // process may have ended; then shutdown may go on.
  OPENSSL_thread_stop();
  detail::StoreThreads::instance().ended(queue);
  return nullptr;
}

// Bounds the wait of the exit handler: queued jobs are a user's last actions (each one short).
constexpr std::chrono::seconds kExitWait{10};

// Once per process, after OpenSSL registered its own exit cleanup (exit handlers run in reverse
// order): at exit, store threads finish and close their databases before anything is torn down.
void register_exit_wait_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // With options that are not done yet (no options at all returns early and registers nothing).
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    std::atexit([] {
      if (shut_down_stores(kExitWait)) return;
      // A store thread is still writing: tearing down the process's objects (OpenSSL's among
      // them) under it is not safe, ending at once is (the database survives it as a crash).
      std::fputs("vexa: a database did not close in time; ending without cleanup\n", stderr);
      std::fflush(nullptr);
      _exit(EXIT_FAILURE);
    });
  });
}

// The one place where thread "vexa-store" is created: detached, 2 MiB stack.
bool spawn_store_thread(std::unique_ptr<StartData>& start) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
  const detail::JobQueue* queue = start->jobs.get();
  detail::StoreThreads::instance().started(start->jobs);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, store_thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    detail::StoreThreads::instance().ended(queue);
    return false;
  }
  start.release();  // now owned by the thread
  return true;
}

}  // namespace

// A moved-from handle has no sender: its jobs are Gone like those of an ended thread.
bool StoreHandle::submit(StoreJob job) const { return sender_ && sender_->send(std::move(job)); }

bool StoreHandle::on_store_thread() const noexcept {
  return sender_ && served_queue == sender_->queue();
}

void job_rollback_guard(Connection& connection) {
  if (connection.in_transaction()) (void)connection.exec("ROLLBACK");
}

StoreResult<StoreHandle> open_store(const std::filesystem::path& path,
                                    std::span<const std::uint8_t, 32> key, StoreOptions options) {
  configure_sqlite_once();
  register_exit_wait_once();
  auto jobs = std::make_shared<detail::JobQueue>();
  // Made before the thread starts: if anything below fails, releasing it lets the thread end.
  auto sender = std::make_shared<const detail::JobSender>(jobs);

  auto start = std::make_unique<StartData>();
  std::copy(key.begin(), key.end(), start->key.begin());
  start->jobs = jobs;
  start->path = path;
  start->options = options;
  std::future<StoreResult<void>> opened = start->open_reply.get_future();

  if (!spawn_store_thread(start)) return std::unexpected(StoreError::gone());

  StoreResult<void> result;
  try {
    result = opened.get();
  } catch (const std::future_error&) {
    return std::unexpected(StoreError::gone());
  }
  if (!result) return std::unexpected(result.error());
  return StoreHandle(std::move(sender), path);
}

bool shut_down_stores(std::chrono::milliseconds limit) {
  if (served_queue != nullptr) return false;  // a store thread cannot wait for itself
  return detail::StoreThreads::instance().shut_down(limit);
}

}  // namespace vexa::store
