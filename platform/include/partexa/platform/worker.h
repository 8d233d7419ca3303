// Threads that run jobs beside the caller's own work, awaited when their
// results are needed: a Worker runs them one after the other, in the order
// they were posted; a WorkerPool runs them on several threads at once.
//
//   Worker side;
//   side.Post([&] { digest = HashOf(part); });
//   ...                    // the caller's own share of the work
//   side.Wait();           // the job is done; its failure, if any, is raised
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace partexa {

// Several threads that take jobs from one queue, in no fixed order: work
// spread over the cores (hashing many files, the parts of one stripe).
//
//   WorkerPool pool(4);
//   for (auto& f : files) pool.Post([&f] { f.digest = HashOf(f); });
//   pool.Wait();           // every job is done; the first failure is raised
class WorkerPool {
 public:
  // Starts `threads` threads (at least one; fewer when the system gives
  // fewer, but never none: std::system_error then).
  explicit WorkerPool(unsigned threads);
  // Drops the jobs that have not started and waits for those running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned Size() const { return static_cast<unsigned>(threads_.size()); }
  void Post(std::function<void()> job);
  // Waits until every job posted so far has run, then raises the first
  // failure among them (once: the next Wait starts afresh).
  void Wait();
  // The same, for at most `timeout`: false when jobs are still pending
  // then (nothing is raised yet).
  bool WaitFor(std::chrono::milliseconds timeout);

  // One thread for each online core, at most `limit`.
  static unsigned CoreCount(unsigned limit = 64);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  unsigned running_ = 0;  // jobs being run
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::jthread> threads_;  // last: started once everything above is ready
};

// A thread of its own that runs jobs one after the other, in the order they
// were posted: a pool of one thread.
class Worker {
 public:
  // Starts the thread (std::system_error when the system has none to give).
  Worker() : pool_(1) {}
  // Drops the jobs that have not started and waits for the one running.
  ~Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Post(std::function<void()> job) { pool_.Post(std::move(job)); }
  // Waits until every job posted so far has run, then raises the first
  // failure among them (once: the next Wait starts afresh).
  void Wait() { pool_.Wait(); }

 private:
  WorkerPool pool_;
};

}  // namespace partexa
