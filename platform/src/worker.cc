/*
 * Runs posted jobs, started in posting order, on a set of threads fixed at construction, or inside
 * the waiting call when there are none. Workers and waiters both take jobs through RunFirst, which
 * releases mutex_ while a job runs. The first exception is held until a wait finds the pool idle
 * and rethrows it.
 */
#include "partexa/platform/worker.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace partexa {

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) throw;
      break;  // fewer threads than asked: those started share the work
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    // Jobs not yet started are dropped; running ones finish before the join.
    jobs_.clear();
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

void WorkerPool::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty()) {
    while (!jobs_.empty()) RunFirst(lock);
  }
  // A job leaves the queue before it runs, so an empty queue alone does not mean idle.
  idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

bool WorkerPool::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty()) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Runs one queued job even with a zero timeout; the deadline is checked only between jobs.
    do {
      if (!jobs_.empty()) RunFirst(lock);
    } while (!jobs_.empty() && std::chrono::steady_clock::now() < until);
    if (!jobs_.empty()) return false;
  } else if (!idle_.wait_for(lock, timeout, [&] { return jobs_.empty() && running_ == 0; })) {
    return false;
  }
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return true;
}

unsigned WorkerPool::CoreCount(unsigned limit) {
  // An unknown core count (0) becomes 1; 16 cores with limit 8 give 8.
  return std::clamp(std::thread::hardware_concurrency(), 1u, std::max(limit, 1u));
}

void WorkerPool::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    RunFirst(lock);
  }
}

// Needs the lock held and jobs_ non-empty; returns with the lock held again.
void WorkerPool::RunFirst(std::unique_lock<std::mutex>& lock) {
  std::function<void()> job = std::move(jobs_.front());
  jobs_.pop_front();
  ++running_;
  lock.unlock();
  std::exception_ptr failure;
  try {
    job();
  } catch (...) {
    failure = std::current_exception();
  }
  job = nullptr;  // what the job holds goes before it counts as done
  lock.lock();
  if (failure && !failure_) failure_ = failure;
  --running_;
  if (jobs_.empty() && running_ == 0) idle_.notify_all();
}

}  // namespace partexa
