// Threads that run jobs beside the caller's own work, awaited when their
// results are needed: a Worker runs them one after the other, in the order
// they were posted; a WorkerPool runs them on several threads at once.
//
//   Worker side;
//   side.Post([&] { digest = HashOf(part); });
//   ...                    // the caller's own share of the work
//   side.Wait();           // the job is done; its failure, if any, is raised
#pragma once

#include <algorithm>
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
  // Starts `threads` threads (fewer when the system gives fewer, but never
  // none: std::system_error then). With 0, none is started: the thread that
  // waits runs the jobs itself, in the order they were posted (work too
  // small to be worth a thread).
  explicit WorkerPool(unsigned threads);
  // Drops the jobs that have not started and waits for those running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many jobs run at once: the threads, or 1 without any.
  unsigned Size() const { return std::max(static_cast<unsigned>(threads_.size()), 1u); }
  void Post(std::function<void()> job);
  // Waits until every job posted so far has run, then raises the first
  // failure among them (once: the next Wait starts afresh).
  void Wait();
  // The same, for at most `timeout` (without threads: jobs are started
  // until it has passed, at least one): false when jobs are still pending
  // then (nothing is raised yet).
  bool WaitFor(std::chrono::milliseconds timeout);

  // One thread for each online core, at most `limit`.
  static unsigned CoreCount(unsigned limit = 64);

 private:
  void Run();
  // Runs the first job waiting; `lock` holds mutex_ before and after.
  void RunFirst(std::unique_lock<std::mutex>& lock);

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
