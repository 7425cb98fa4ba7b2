// The store thread and its job protocol.
//
// Owns: thread "vexa-store", the only user of an account database's connection. `open_store`
// starts the thread, which creates the database folder, opens and keys the file, checks the key,
// sets the connection pragmas and migrates the schema before it accepts work; the caller blocks
// until that outcome is known. All database work then travels as a `StoreJob` on an unbounded
// queue and runs on the thread, one job at a time, in queue order, each to its end.
//
// Lifetime: `StoreHandle` is a cheap copyable sender. The thread runs while any handle exists; when
// the last one is released it finishes the jobs already queued, closes the connection and ends.
// A job queued once the thread has ended never runs and yields Gone. A job that throws ends the
// store thread (the connection's state is unknown); its caller and every later caller get Gone.
// Shutdown (`shut_down_stores`, and at process exit): every store thread finishes its queued jobs,
// closes its database (copying the log back) and ends before the process goes on.
//
// Blocking: `open_store`, `run_store_job` and `run_write_job` block the calling thread; call them
// from a blocking-pool worker or an ordinary thread, never from an asynchronous-runtime worker or
// the store thread itself. Queueing never blocks and the store thread never waits for a caller.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <type_traits>
#include <utility>

namespace vexa::store {

struct StoreOptions {
  // Fixed seed of the store thread's random generator (tests, `--seed`); otherwise getrandom.
  std::optional<std::uint64_t> seed;
  // Benchmarks only: plain SQLite on the default VFS, no key.
  bool unencrypted = false;
  // The storage units' extra indexes (static texts), created at every open.
  std::vector<std::string_view> extra_indexes;
};

// One unit of database work: called exactly once on the store thread with exclusive use of the
// connection; it answers through its own reply channel.
using StoreJob = std::move_only_function<void(Connection&)>;

namespace detail {
class JobQueue;
// Closes the queue's sending side when the last StoreHandle copy releases it.
class JobSender {
 public:
  explicit JobSender(std::shared_ptr<JobQueue> queue) noexcept : queue_(std::move(queue)) {}
  JobSender(const JobSender&) = delete;
  JobSender& operator=(const JobSender&) = delete;
  ~JobSender();
  bool send(StoreJob job) const;
  const JobQueue* queue() const noexcept { return queue_.get(); }

 private:
  std::shared_ptr<JobQueue> queue_;
};
}  // namespace detail

class StoreHandle {
 public:
  const std::filesystem::path& path() const noexcept { return path_; }

  // Queues a job. Returns false (the job is released unrun) when the store thread has ended.
  bool submit(StoreJob job) const;

  // True on this store's own thread, where waiting for a job's reply could never end.
  bool on_store_thread() const noexcept;

 private:
  friend StoreResult<StoreHandle> open_store(const std::filesystem::path&,
                                             std::span<const std::uint8_t, 32>, StoreOptions);
  StoreHandle(std::shared_ptr<const detail::JobSender> sender, std::filesystem::path path)
      : sender_(std::move(sender)), path_(std::move(path)) {}

  std::shared_ptr<const detail::JobSender> sender_;
  std::filesystem::path path_;
};

// Starts the store thread for the database at `path` (the key is copied and wiped after use) and
// waits for its open result: the handle, or Sql / WrongKey / Gone.
StoreResult<StoreHandle> open_store(const std::filesystem::path& path,
                                    std::span<const std::uint8_t, 32> key,
                                    StoreOptions options = {});

// Asks every store thread of the process to finish the jobs already queued, close its database and
// end (jobs queued after this are Gone), and waits up to `limit` for them; true when all ended.
// The programs call it at their end; an exit handler calls it once more (bounded to ten seconds),
// so no store thread is left writing while the process's static objects are torn down: when that
// wait runs out, the process ends at once (status 1) without tearing anything down. A store
// thread itself never waits (false).
bool shut_down_stores(std::chrono::milliseconds limit);

// If the connection is inside a transaction, executes "ROLLBACK" and ignores any error.
void job_rollback_guard(Connection& connection);

namespace detail {
template <class R>
struct is_store_result : std::false_type {};
template <class T>
struct is_store_result<StoreResult<T>> : std::true_type {};
}  // namespace detail

// The frame of every job that writes: "BEGIN IMMEDIATE", the work, "COMMIT", then the rollback
// guard, so a job whose work or commit failed leaves nothing behind. For use inside a job.
template <class F>
auto run_in_write_frame(Connection& connection, F&& work) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  static_assert(detail::is_store_result<R>::value, "a job returns StoreResult<T>");
  struct Guard {
    Connection& c;
    ~Guard() { job_rollback_guard(c); }
  } guard{connection};
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  R result = work(connection);
  if (result) {
    if (auto committed = connection.exec("COMMIT"); !committed) {
      return std::unexpected(committed.error());
    }
  }
  return result;
}

// The frame of a write of derived data that a reader may make inside any job, in a transaction or
// not: "SAVEPOINT <name>", the work, "RELEASE"; a failed work is rolled back to the savepoint first.
template <class F>
StoreResult<void> run_in_savepoint(Connection& connection, std::string_view name, F&& work) {
  const std::string savepoint(name);
  if (auto begun = connection.exec("SAVEPOINT " + savepoint); !begun) return begun;
  StoreResult<void> result = work(connection);
  if (!result) {
    (void)connection.exec("ROLLBACK TO " + savepoint + "; RELEASE " + savepoint);
    return result;
  }
  return connection.exec("RELEASE " + savepoint);
}

// Runs `job(Connection&) -> StoreResult<T>` on the store thread and blocks for its reply.
// Gone when the job cannot be queued or its reply never comes.
template <class F>
auto run_store_job(const StoreHandle& handle, F&& job)
    -> std::invoke_result_t<std::decay_t<F>&, Connection&> {
  using R = std::invoke_result_t<std::decay_t<F>&, Connection&>;
  static_assert(detail::is_store_result<R>::value, "a job returns StoreResult<T>");
  if (handle.on_store_thread()) {
    return std::unexpected(StoreError::conversion("a store job cannot wait for its own store"));
  }
  std::promise<R> reply;
  std::future<R> answer = reply.get_future();
  bool queued = handle.submit(
      [reply = std::move(reply), job = std::forward<F>(job)](Connection& connection) mutable {
        reply.set_value(job(connection));
      });
  if (!queued) return std::unexpected(StoreError::gone());
  try {
    return answer.get();
  } catch (const std::future_error&) {  // the job was released without answering
    return std::unexpected(StoreError::gone());
  }
}

// run_store_job with the work inside the write frame.
template <class F>
auto run_write_job(const StoreHandle& handle, F&& work)
    -> std::invoke_result_t<std::decay_t<F>&, Connection&> {
  return run_store_job(handle, [work = std::forward<F>(work)](Connection& connection) mutable {
    return run_in_write_frame(connection, work);
  });
}

}  // namespace vexa::store
