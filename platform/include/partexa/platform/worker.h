// A thread of its own that runs jobs one after the other, in the order they
// were posted: work handed off beside the caller's, awaited when its result
// is needed.
//
//   Worker side;
//   side.Post([&] { digest = HashOf(part); });
//   ...                    // the caller's own share of the work
//   side.Wait();           // the job is done; its failure, if any, is raised
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace partexa {

class Worker {
 public:
  // Starts the thread (std::system_error when the system has none to give).
  Worker();
  // Drops the jobs that have not started and waits for the one running.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Post(std::function<void()> job);
  // Waits until every job posted so far has run, then raises the first
  // failure among them (once: the next Wait starts afresh).
  void Wait();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // a job is being run
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: started once everything above is ready
};

}  // namespace partexa
