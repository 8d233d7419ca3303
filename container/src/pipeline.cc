/*
 * Runs block work on several threads while one calling thread keeps the order. The caller fills
 * the slot after the last one in flight and submits its index; a worker takes the index from the
 * queue, works on the slot outside the lock and marks it done; the caller waits for the oldest
 * slot and releases it. The queue, done flags, stop flag and failure mark are shared under one
 * mutex, while the ring position belongs to the caller.
 */
#include "pipeline.h"

#include <algorithm>
#include <utility>

#include "partexa/platform/memory.h"

namespace partexa::container_detail {

BlockPipeline::BlockPipeline(int workers, Work work, bool secret) : work_(std::move(work)), secret_(secret) {
  workers = std::max(workers, 1);
  slots_.resize(static_cast<size_t>(workers) * 2);
  done_.assign(slots_.size(), 0);
  try {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Run(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    // Threads already started must be joined before the exception leaves, because destroying a
    // joinable std::thread ends the process.
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

BlockPipeline::~BlockPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
  if (!secret_) return;
  for (BlockSlot& s : slots_) {
    SecureWipeBuffer(s.input);
    SecureWipeBuffer(s.output);
  }
}

BlockSlot& BlockPipeline::Free() { return slots_[(oldest_ + inFlight_) % slots_.size()]; }

void BlockPipeline::Submit() {
  // With 4 slots, oldest_ at 3 and two in flight, this is (3 + 2) % 4 = 1.
  const size_t k = (oldest_ + inFlight_) % slots_.size();
  ++inFlight_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slots_[k].error) {
      done_[k] = 1;  // failed before any work: nothing for a worker to do
      return;
    }
    done_[k] = 0;
    queue_.push_back(k);
  }
  queued_.notify_one();
}

BlockSlot& BlockPipeline::Oldest() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return done_[oldest_] != 0; });
  return slots_[oldest_];
}

void BlockPipeline::Release() {
  BlockSlot& s = slots_[oldest_];
  s.error = nullptr;
  s.loaded = true;
  oldest_ = (oldest_ + 1) % slots_.size();
  --inFlight_;
}

void BlockPipeline::Run() {
  for (;;) {
    size_t k;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      k = queue_.front();
      queue_.pop_front();
      // Past a failed block nothing will be used: leave it undone cheaply.
      if (slots_[k].index > failedAt_) {
        done_[k] = 1;
        finished_.notify_all();
        continue;
      }
    }
    BlockSlot& slot = slots_[k];
    try {
      work_(slot);
    } catch (...) {
      slot.error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Keeping the lowest failing index lets earlier blocks still be worked on, so the caller
      // meets failures in block order.
      if (slot.error) failedAt_ = std::min(failedAt_, slot.index);
      done_[k] = 1;
    }
    finished_.notify_all();
  }
}

}  // namespace partexa::container_detail
