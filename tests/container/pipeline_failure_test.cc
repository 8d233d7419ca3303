// Failures on the block pipeline: the first damaged block in file order is
// the one reported, whatever the thread count, and nothing hangs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "partexa/container/plx_stream.h"
#include "test_util.h"

namespace partexa {
namespace {

using testing_util::RandomBytes;
using testing_util::TextBytes;

constexpr int32_t kFast = 524288;

// 12 zlib-fast blocks, text and noise in turn.
std::vector<uint8_t> ManyBlocks() {
  std::vector<uint8_t> v;
  for (uint32_t i = 0; i < 12; ++i) {
    std::vector<uint8_t> b = i % 2 ? RandomBytes(kFast, i) : TextBytes(kFast, i);
    v.insert(v.end(), b.begin(), b.end());
  }
  v.resize(v.size() - 1234);
  return v;
}

// Flips a payload byte of each of `blocks`.
std::vector<uint8_t> Damaged(std::vector<uint8_t> c, std::initializer_list<int> blocks) {
  MemoryStream ms(c);
  const TPLXContainerInfo info = ReadContainerInfo(ms);
  for (int b : blocks) c[info.offsets[static_cast<size_t>(b)] + 16 + 40] ^= 0x08;
  return c;
}

struct Outcome {
  std::vector<std::vector<uint8_t>> blocks;  // delivered before the failure
  std::string error;
  int32_t failedAt = -1;
};

Outcome ReadAllBlocks(const std::vector<uint8_t>& container, int threads) {
  MemoryStream ms(container);
  TPLXStream s(&ms, false, "", clNone, 0);
  s.SetThreads(threads);
  TPLXBlockReader reader(s);
  Outcome o;
  std::vector<uint8_t> plain;
  for (int32_t i = 0; i < s.Headers().Count(); ++i) {
    try {
      if (!reader.Next(plain)) {
        o.error = "not loaded";
        o.failedAt = i;
        break;
      }
    } catch (const EPLXStreamError& e) {
      o.error = e.what();
      o.failedAt = i;
      break;
    }
    o.blocks.push_back(plain);
  }
  return o;
}

TEST(PipelineFailureTest, FirstDamagedBlockIsReportedAtEveryThreadCount) {
  const std::vector<uint8_t> plain = ManyBlocks();
  const std::vector<uint8_t> sound = testing_util::MakeContainer(plain, clZlibFast).Data();
  // Block 2 damaged while the blocks after it, one of them damaged too, are
  // being decoded.
  const std::vector<uint8_t> broken = Damaged(sound, {9, 2});
  const Outcome serial = ReadAllBlocks(broken, 1);
  ASSERT_EQ(serial.failedAt, 2);
  EXPECT_EQ(serial.error.rfind("TPLXStream.LoadBlock - decompression", 0), 0u) << serial.error;
  for (int threads : {2, 7}) {
    SCOPED_TRACE(threads);
    const Outcome parallel = ReadAllBlocks(broken, threads);
    EXPECT_EQ(parallel.failedAt, serial.failedAt);
    EXPECT_EQ(parallel.error, serial.error);
    EXPECT_TRUE(parallel.blocks == serial.blocks);
  }
  // The same through the whole-content copy, which names its block no more
  // than Read does.
  for (int threads : {1, 2}) {
    MemoryStream ms(broken);
    TPLXStream s(&ms, false, "", clNone, 0);
    s.SetThreads(threads);
    MemoryStream out;
    EXPECT_THROW_TEXT(s.SaveToStream(&out), EPLXStreamError, serial.error);
  }
}

// A source that fails once `limit` bytes have been read.
class FailingSource : public MemoryStream {
 public:
  FailingSource(std::vector<uint8_t> data, int64_t limit) : MemoryStream(std::move(data)), limit_(limit) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (Position() + count > limit_) return 0;
    return MemoryStream::Read(buffer, count);
  }

 private:
  int64_t limit_;
};

TEST(PipelineFailureTest, SourceFailingMidwayLeavesASoundShorterContainer) {
  const std::vector<uint8_t> plain = ManyBlocks();
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    MemoryStream out;
    {
      TPLXStream s(&out, true, "", clZlibFast, 0);
      s.SetThreads(threads);
      FailingSource source(plain, int64_t{7} * kFast + 10);
      EXPECT_THROW(s.LoadFromStream(&source), StreamReadError);
    }
    // What was written is a container of whole blocks, each of them sound.
    MemoryStream back(out.Data());
    TPLXStream s(&back, false, "", clNone, 0);
    EXPECT_LE(s.Headers().Count(), 7);
    std::vector<uint8_t> got(static_cast<size_t>(s.PlainSize()));
    if (!got.empty()) s.ReadBuffer(got.data(), static_cast<int32_t>(got.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
  }
}

TEST(PipelineFailureTest, ProgressRunsInOrderToTheEnd) {
  const std::vector<uint8_t> plain = ManyBlocks();
  std::vector<double> events[2];
  for (int threads : {1, 2}) {
    MemoryStream out;
    TPLXStream s(&out, true, "", clZlibFast, 0);
    s.SetThreads(threads);
    s.OnProgress = [&](TPLXBaseStream*, double p) { events[threads - 1].push_back(p); };
    MemoryStream source(plain);
    s.LoadFromStream(&source);
  }
  EXPECT_EQ(events[0], events[1]);
  EXPECT_TRUE(std::is_sorted(events[1].begin(), events[1].end()));
  ASSERT_FALSE(events[1].empty());
  EXPECT_EQ(events[1].back(), 100.0);
}

}  // namespace
}  // namespace partexa
