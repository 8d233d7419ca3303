// The block pipeline: a fixed ring of block slots, a queue of slots waiting
// for a worker, and N worker threads. The calling thread fills slots in
// block order, hands them over, and takes the results back in the same
// order, so whatever it writes comes out as the one-thread path writes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "partexa/container/format.h"

namespace partexa::container_detail {

struct BlockSlot {
  int32_t index = 0;
  std::vector<uint8_t> input;   // plain bytes to pack, or a payload to unpack
  std::vector<uint8_t> output;  // the payload packed, or the plain bytes unpacked
  TPLXBlockRecord record;
  int64_t sourcePosition = 0;   // where the source stood after this block
  bool loaded = true;           // the payload could be read in full
  std::exception_ptr error;     // what the work (or the reading) raised
};

class BlockPipeline {
 public:
  using Work = std::function<void(BlockSlot&)>;

  // Starts `workers` threads (at least 1) over a ring of 2 x workers slots.
  // `secret`: the slots hold plain bytes of a protected container, and are
  // wiped when the pipeline ends.
  BlockPipeline(int workers, Work work, bool secret = false);
  // Tells the workers to leave queued slots alone and waits for them: a
  // slot being worked on is finished first.
  ~BlockPipeline();
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  bool Full() const { return inFlight_ == slots_.size(); }
  bool Empty() const { return inFlight_ == 0; }
  // The next free slot in block order (only when not Full()), then Submit()
  // hands it to the workers. A slot with an error set is not worked on.
  BlockSlot& Free();
  void Submit();
  // Waits until the oldest slot handed over is done (only when not Empty()),
  // then Release() frees it for reuse.
  BlockSlot& Oldest();
  void Release();

 private:
  void Run();

  Work work_;
  std::vector<BlockSlot> slots_;
  std::vector<char> done_;  // under mutex_
  size_t oldest_ = 0;       // calling thread only
  size_t inFlight_ = 0;     // calling thread only
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<size_t> queue_;                          // under mutex_
  int32_t failedAt_ = INT32_MAX;                      // under mutex_: first block whose work failed
  bool stop_ = false;                                 // under mutex_
  bool secret_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace partexa::container_detail
