// How many worker threads a copy starts: never more than it has blocks to
// work on, and none for a container of one block. A small container opened
// again and again (a join of a small packed set, a fuzz input) would
// otherwise pay for a whole pool of threads each time.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "partexa/container/plx_stream.h"
#include "test_util.h"

namespace partexa {
namespace {

using testing_util::TextBytes;

constexpr int32_t kFast = 524288;  // zlib-fast's block size
constexpr int kAsked = 8;

// The threads of this process now.
int ThreadsNow() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The threads a finished copy joined may take a moment to leave the list.
int SettledThreads(int expected) {
  for (int i = 0; i < 200 && ThreadsNow() > expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ThreadsNow();
}

// The most threads seen beside `baseline` while `stream` reported progress.
struct PeakWatch {
  explicit PeakWatch(TPLXBaseStream& stream, int baseline) : base(baseline) {
    stream.OnProgress = [this](TPLXBaseStream*, double) { peak = std::max(peak, ThreadsNow() - base); };
  }
  int base;
  int peak = 0;
};

TEST(PipelineWorkersTest, ACopyStartsNoMoreWorkersThanItHasBlocks) {
  if (ThreadsNow() == 0) GTEST_SKIP() << "no /proc/self/task";
  const int baseline = ThreadsNow();
  for (int blocks : {1, 3}) {
    SCOPED_TRACE(blocks);
    const std::vector<uint8_t> plain = TextBytes(static_cast<size_t>(kFast) * (blocks - 1) + 1000, 7);
    const int allowed = blocks == 1 ? 0 : blocks;

    ASSERT_EQ(SettledThreads(baseline), baseline);
    MemoryStream packed;
    {
      TPLXStream s(&packed, true, "", clZlibFast, 0);
      s.SetThreads(kAsked);
      PeakWatch watch(s, baseline);
      MemoryStream source(plain);
      s.LoadFromStream(&source);
      EXPECT_LE(watch.peak, allowed) << "packing";
    }
    ASSERT_EQ(SettledThreads(baseline), baseline);
    {
      TPLXStream s(&packed, false, "", clNone, 0);
      ASSERT_EQ(s.Headers().Count(), blocks);
      s.SetThreads(kAsked);
      PeakWatch watch(s, baseline);
      MemoryStream out;
      s.SaveToStream(&out);
      EXPECT_LE(watch.peak, allowed) << "unpacking";
      EXPECT_TRUE(out.Data() == plain);
    }
    // The same bytes as the one-thread path.
    MemoryStream serial;
    TPLXStream s(&serial, true, "", clZlibFast, 0);
    s.SetThreads(1);
    MemoryStream source(plain);
    s.LoadFromStream(&source);
    EXPECT_TRUE(serial.Data() == packed.Data());
  }
}

}  // namespace
}  // namespace partexa
