// The block pipeline: containers packed and unpacked on several threads are
// the very bytes the one-thread path gives, block for block.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "partexa/container/levels.h"
#include "partexa/container/plx_stream.h"
#include "test_util.h"

namespace partexa {
namespace {

using testing_util::RandomBytes;
using testing_util::TextBytes;
using testing_util::TrickleStream;

// Two full blocks and a third of one, each block a different mix: text,
// text with random runs, then mostly random bytes.
std::vector<uint8_t> Corpus(uint8_t level) {
  const size_t bs = static_cast<size_t>(BlockSizeForLevel(level));
  std::vector<uint8_t> v = TextBytes(bs, 1);
  std::vector<uint8_t> mixed = TextBytes(bs, 2);
  for (size_t at = 0; at + 4096 <= mixed.size(); at += 65536) {
    std::vector<uint8_t> r = RandomBytes(4096, static_cast<uint32_t>(at));
    std::copy(r.begin(), r.end(), mixed.begin() + static_cast<std::ptrdiff_t>(at));
  }
  v.insert(v.end(), mixed.begin(), mixed.end());
  std::vector<uint8_t> tail = RandomBytes(bs / 3, 3);
  std::copy_n(TextBytes(bs / 12, 4).begin(), bs / 12, tail.begin());
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// A container of `plain` packed through LoadFromStream, as staging packs.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& plain, uint8_t level, const std::string& password,
                          int threads) {
  MemoryStream out;
  TPLXStream s(&out, true, password, level, 0);
  s.SetThreads(threads);
  MemoryStream source(plain);
  s.LoadFromStream(&source);
  return out.Data();
}

// FNV-1a, 64 bits: a pin for a whole stream.
uint64_t Digest(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Pin {
  uint8_t level;
  size_t size;          // container size
  uint64_t plain;       // digest of the whole container, no password
  uint64_t protectedTail;  // digest past the header with the password (its check block is random)
};

// Taken from the one-thread path before the pipeline existed.
constexpr Pin kPins[] = {
    {1, 368440, 0x11e7c73427f76a9cull, 0x1f4554e84e38b52eull},
    {2, 636557, 0x436bbd653f42c8edull, 0x2ae1b105b2199957ull},
    {5, 866741, 0x093fb13c25682a36ull, 0xe43288022053d322ull},
    {7, 253300, 0x3be73a4de3addd92ull, 0xb6c0449d64c4ae24ull},
    {8, 502528, 0x684110d02ba2678bull, 0xa852c76d0e69c624ull},
    {9, 751944, 0xf3000dc06568cb33ull, 0x67a87693a124c9b3ull},
    {6, 254275, 0x2853e547f0bcf32full, 0xadf70f96fb5bfc56ull},
    {3, 484764, 0xe54fa972c072fee4ull, 0x63df02d6fb1870ebull},
    {4, 729661, 0xd3dee61b68b5ce8eull, 0x5be9c033857adb24ull},
};

void PrintTo(const Pin& pin, std::ostream* os) { *os << "level " << static_cast<int>(pin.level); }

constexpr char kPassword[] = "s3cret pw";

class PipelinePinTest : public ::testing::TestWithParam<Pin> {};

TEST_P(PipelinePinTest, EveryThreadCountGivesThePinnedStream) {
  const Pin& pin = GetParam();
  const std::vector<uint8_t> plain = Corpus(pin.level);
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::vector<uint8_t> open = Pack(plain, pin.level, "", threads);
    const std::vector<uint8_t> locked = Pack(plain, pin.level, kPassword, threads);
    const uint64_t openDigest = Digest(open.data(), open.size());
    const uint64_t lockedDigest = Digest(locked.data() + 128, locked.size() - 128);
    EXPECT_EQ(open.size(), pin.size);
    EXPECT_EQ(locked.size(), pin.size);
    EXPECT_EQ(openDigest, pin.plain);
    EXPECT_EQ(lockedDigest, pin.protectedTail);
    // The same blocks from a source of unknown length read as a pipe gives it.
    MemoryStream appended;
    TPLXStream a(&appended, true, "", pin.level, 0);
    a.SetThreads(threads);
    TrickleStream trickle(plain);
    EXPECT_EQ(a.AppendFromStream(&trickle, INT64_MAX), static_cast<int64_t>(plain.size()));
    EXPECT_TRUE(appended.Data() == open);

    // And back, at every thread count, with and without the password (the
    // streams being the same, once is enough).
    if (threads != 1) continue;
    for (int readers : {1, 2, 7}) {
      MemoryStream a(open), b(locked);
      TPLXStream sa(&a, false, "", clNone, 0), sb(&b, false, kPassword, clNone, 0);
      sa.SetThreads(readers);
      sb.SetThreads(readers);
      MemoryStream da, db;
      sa.SaveToStream(&da);
      sb.SaveToStream(&db);
      EXPECT_TRUE(da.Data() == plain) << "readers " << readers;
      EXPECT_TRUE(db.Data() == plain) << "readers " << readers;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, PipelinePinTest, ::testing::ValuesIn(kPins),
                         [](const ::testing::TestParamInfo<Pin>& i) { return "level" + std::to_string(i.param.level); });

}  // namespace
}  // namespace partexa
