// The worker thread that runs jobs beside the caller's own work.
#include "partexa/platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace partexa {
namespace {

TEST(WorkerTest, RunsJobsInOrderAndWaitSeesThemAll) {
  Worker w;
  std::vector<int> seen;  // written by the worker only, read after Wait
  for (int i = 0; i < 100; ++i) w.Post([&seen, i] { seen.push_back(i); });
  w.Wait();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  w.Wait();  // nothing pending: returns at once
}

// The first failure is raised once; the jobs after it still run.
TEST(WorkerTest, WaitRaisesTheFirstFailureOnce) {
  Worker w;
  std::atomic<int> ran{0};
  w.Post([] { throw std::runtime_error("first"); });
  w.Post([] { throw std::runtime_error("second"); });
  w.Post([&] { ++ran; });
  try {
    w.Wait();
    ADD_FAILURE() << "no failure raised";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "first");
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_NO_THROW(w.Wait());
}

// Destroyed while busy: the running job ends, the ones not started never
// run. The running job is let go only when a job not started is dropped.
TEST(WorkerTest, DestructorDropsJobsNotStarted) {
  struct LetGo {
    explicit LetGo(std::promise<void>& p) : release(p) {}
    ~LetGo() { release.set_value(); }
    std::promise<void>& release;
  };
  std::atomic<int> ran{0};
  std::promise<void> started, release;
  {
    Worker w;
    w.Post([&] {
      started.set_value();
      release.get_future().wait();
      ++ran;
    });
    auto letGo = std::make_shared<LetGo>(release);
    w.Post([&ran, letGo] { ran += 100; });
    letGo.reset();
    for (int i = 0; i < 10; ++i) w.Post([&] { ran += 100; });
    started.get_future().wait();
  }
  EXPECT_EQ(ran.load(), 1);
}

// Without threads the waiting thread runs the jobs, in the order posted; a
// failure is raised as with threads, and WaitFor runs at least one job
// before it gives up.
TEST(WorkerTest, PoolWithoutThreadsRunsJobsInTheWaitingThread) {
  WorkerPool pool(0);
  EXPECT_EQ(pool.Size(), 1u);
  const auto waiting = std::this_thread::get_id();
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    pool.Post([&, i] {
      EXPECT_EQ(std::this_thread::get_id(), waiting);
      seen.push_back(i);
    });
  }
  pool.Post([] { throw std::runtime_error("failed"); });
  pool.Post([&] { seen.push_back(3); });
  EXPECT_TRUE(seen.empty());  // nothing runs before a wait
  EXPECT_THROW(pool.Wait(), std::runtime_error);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_NO_THROW(pool.Wait());

  pool.Post([&] { seen.push_back(4); });
  pool.Post([&] { seen.push_back(5); });
  EXPECT_FALSE(pool.WaitFor(std::chrono::milliseconds(-1)));
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_TRUE(pool.WaitFor(std::chrono::milliseconds(1000)));
  EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
}  // namespace partexa
