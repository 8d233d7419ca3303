/*
 * Creates, reopens, rewrites and resizes containers held in memory, and compares both their plain
 * content and their stored layout with exact values. Tests act through a TPLXStream and check from
 * two sides: ReadAll goes through the engine, while ReadContainerInfo, HeaderOf and RecordAt parse
 * the raw bytes. The engine works directly on the MemoryStream it was given, so the raw checks can
 * run while it is still open, and that stream has to outlive the engine.
 */
#include "partexa/container/plx_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_util.h"

namespace partexa {
namespace {

using testing_util::HeaderOf;
using testing_util::MakeContainer;
using testing_util::RandomBytes;
using testing_util::ReadAll;
using testing_util::RecordAt;
using testing_util::TextBytes;

// Sizes counted in this unit put the block boundaries where a test wants them: 3 * kFast + 10
// bytes are three full blocks and one of 10.
constexpr int32_t kFast = 524288;  // block size of the fast levels

TEST(TPLXHeadersArrayTest, GrowsInDoublingStepsAndKeepsEntries) {
  TPLXHeadersArray a;
  std::vector<int32_t> capacities;
  for (int32_t i = 0; i < 1500; ++i) {
    TPLXBlockRecord r;
    r.plainSize = i;
    a.Add(r, static_cast<uint32_t>(i * 3));
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  // It is the step that doubles, not the capacity: 200, then 400, 800 and 1600 more, which gives
  // 200, 600, 1400 and 3000. Entry number 1401 forces the last step.
  EXPECT_EQ(capacities, (std::vector<int32_t>{200, 600, 1400, 3000}));
  EXPECT_EQ(a.Count(), 1500);
  EXPECT_EQ(a.Record(1234).plainSize, 1234);
  EXPECT_EQ(a.Offset(1499), 4497u);
  a.SetCount(10);  // far below the capacity: cut
  EXPECT_EQ(a.Capacity(), 10);
  EXPECT_EQ(a.Record(9).plainSize, 9);
  a.SetCount(0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Count(), 0);
}

TEST(TPLXStreamTest, NullDataStreamIsRefused) {
  EXPECT_CONTAINER_ERROR(TPLXStream(nullptr, true, "", clZlibNormal, 0), Refused,
                    "TPLXStream.Create - data stream = nil.");
}

// A data stream that takes at most 100 bytes per write.
class ShortWriteStream : public MemoryStream {
 public:
  // The return value is the count really taken. A 128-byte header offered in one call comes back
  // as 100, and the constructor has to notice the difference.
  int32_t Write(const void* buffer, int32_t count) override {
    return MemoryStream::Write(buffer, std::min(count, 100));
  }
};

TEST(TPLXStreamTest, HeaderThatCannotBeWrittenIsRefused) {
  ShortWriteStream ms;
  EXPECT_CONTAINER_ERROR(TPLXStream(&ms, true, "", clZlibNormal, 0), Io,
                    "TPLXStream.Create - error writing to data stream. May be data stream in read only mode.");
}

TEST(TPLXStreamTest, NewContainerIsTheBareHeader) {
  MemoryStream ms;
  TPLXStream s(&ms, true, "", clZlibNormal, 0);
  const uint8_t expected[28] = {0x41, 0x41, 0x43, 0x53, 0x00, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0,
                                0,    0,    0x85, 0xEB, 0x61, 0x40, 0x02, 0,    0, 0, 0, 0, 0, 0};
  ASSERT_EQ(ms.Data().size(), 128u);
  EXPECT_EQ(std::memcmp(ms.Data().data(), expected, 28), 0);
  EXPECT_TRUE(std::all_of(ms.Data().begin() + 28, ms.Data().end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(s.GetSize(), 0);
  uint8_t buf[4];
  EXPECT_EQ(s.Read(buf, 4), 0);
  // With no plain bytes the rate is 0 by definition; the formula at the end of this test would
  // divide by zero.
  EXPECT_EQ(s.GetCompressionRate(), 0.0);
  EXPECT_EQ(s.GetCompressedSize(), 128);
  EXPECT_EQ(s.CopyBufferSize(), 1048576);
  EXPECT_FALSE(s.IsProtected());

  s.WriteBuffer("hello", 5);
  // The count is already in the raw header while the stream is still open: a write updates the
  // header before it returns.
  EXPECT_EQ(HeaderOf(ms).blockCount, 1);
  TPLXBlockRecord r = RecordAt(ms, 128);
  EXPECT_EQ(r.plainSize, 5);
  EXPECT_EQ(r.plainCrc, Crc32Update(0, "hello", 5));
  // Offsets count from the start of the data stream: 128 for the header, 16 for the record, then
  // the payload. With five plain bytes the rate below is negative, since the header alone
  // outweighs them.
  EXPECT_EQ(r.nextOffset, 128 + 16 + r.storedSize);
  EXPECT_EQ(ms.Data().size(), static_cast<size_t>(r.nextOffset));
  // Rate follows the stored sizes: (1 - (128 + stored) / plain) * 100.
  EXPECT_DOUBLE_EQ(s.GetCompressionRate(), (1.0 - (128.0 + r.storedSize) / 5.0) * 100.0);
}

TEST(TPLXStreamTest, OneWriteOfThreeBlocksAndTenBytesMakesFourChainedBlocks) {
  auto data = TextBytes(3 * kFast + 10, 1);
  MemoryStream ms = MakeContainer(data, clZlibFast);
  TPLXContainerInfo info = ReadContainerInfo(ms);
  ASSERT_TRUE(info.isContainer);
  EXPECT_EQ(info.header.blockCount, 4);
  ASSERT_EQ(info.records.size(), 4u);
  const int32_t sizes[] = {kFast, kFast, kFast, 10};
  uint32_t offset = 128;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(info.offsets[static_cast<size_t>(i)], offset);
    EXPECT_EQ(info.records[static_cast<size_t>(i)].plainSize, sizes[i]);
    EXPECT_EQ(info.records[static_cast<size_t>(i)].nextOffset,
              static_cast<int32_t>(offset) + 16 + info.records[static_cast<size_t>(i)].storedSize);
    offset = static_cast<uint32_t>(info.records[static_cast<size_t>(i)].nextOffset);
  }
  EXPECT_EQ(ms.Data().size(), offset);
  EXPECT_FALSE(info.chainShort);
  TPLXStream s(&ms, false, "", clNone, 0);
  EXPECT_EQ(s.CompressionLevel(), clZlibFast);
  EXPECT_EQ(ReadAll(s), data);
}

TEST(TPLXStreamTest, WriteBeyondTheEndFillsTheGapWithZeros) {
  MemoryStream ms;
  TPLXStream s(&ms, true, "", clBzip2Fast, 0);
  s.Seek(5, SeekOrigin::Beginning);
  s.WriteBuffer("0123456789", 10);
  // The write began at position 5 of an empty container, so five zeros come first and the ten
  // digits follow: 15 for both size and position.
  EXPECT_EQ(s.GetSize(), 15);
  EXPECT_EQ(s.Position(), 15);
  std::vector<uint8_t> expected(5, 0);
  expected.insert(expected.end(), {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  EXPECT_EQ(ReadAll(s), expected);
}

TEST(TPLXStreamTest, ReadAndSeekBounds) {
  auto data = TextBytes(kFast + 100, 2);
  MemoryStream ms = MakeContainer(data, clZlibFast);
  TPLXStream s(&ms, false, "", clNone, 0);
  EXPECT_EQ(s.Seek(-5, SeekOrigin::Beginning), 0);
  // Starting 50 bytes before the boundary, the read takes 50 bytes from block 0 and the 100 of
  // block 1, so asking for 1000 gives 150.
  s.Seek(kFast - 50, SeekOrigin::Beginning);
  std::vector<uint8_t> buf(1000);
  EXPECT_EQ(s.Read(buf.data(), 1000), 150);  // across the block boundary, up to the end
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 150, data.end() - 150));
  EXPECT_EQ(s.Seek(100, SeekOrigin::End), kFast + 200);
  // A position past the end is kept, unlike one before the start, which becomes 0. Reading there
  // gives nothing and moves nothing, so one step back is kFast + 199.
  EXPECT_EQ(s.Read(buf.data(), 10), 0);
  EXPECT_EQ(s.Seek(-1, SeekOrigin::Current), kFast + 199);
}

// Three blocks; block 0 is rewritten in the middle.
class OverwriteTest : public ::testing::Test {
 protected:
  // The caller has to pass exactly kFast bytes, or the text added here would not fall on blocks 1
  // and 2. The layout is recorded before any overwrite, for comparison.
  void Build(const std::vector<uint8_t>& block0) {
    data_ = block0;
    auto rest = TextBytes(2 * kFast, 3);
    data_.insert(data_.end(), rest.begin(), rest.end());
    ms_ = std::make_unique<MemoryStream>(MakeContainer(data_, clZlibFast).Data());
    before_ = ReadContainerInfo(*ms_);
  }
  // Makes the same change in the container and in data_, which stays the expected content. The
  // range has to lie inside data_, as the copy does not extend it. The engine is gone on return,
  // so callers reopen from the stored bytes alone.
  void Overwrite(int32_t at, const std::vector<uint8_t>& bytes) {
    TPLXStream s(ms_.get(), false, "", clNone, 0);
    s.Seek(at, SeekOrigin::Beginning);
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), data_.begin() + at);
    EXPECT_EQ(ReadAll(s), data_);
  }
  std::vector<uint8_t> data_;
  std::unique_ptr<MemoryStream> ms_;
  TPLXContainerInfo before_;
};

TEST_F(OverwriteTest, SmallerPayloadLeavesLaterBlocksInPlaceWithSlack) {
  Build(RandomBytes(kFast, 4));
  Overwrite(1000, std::vector<uint8_t>(200000, 'z'));
  TPLXContainerInfo after = ReadContainerInfo(*ms_);
  EXPECT_LT(after.records[0].storedSize, before_.records[0].storedSize);
  // The link keeps its old value, which leaves unused bytes between the shorter payload and block
  // 1. A reader has to follow nextOffset, because offset + 16 + storedSize would land in that gap.
  EXPECT_EQ(after.records[0].nextOffset, before_.records[0].nextOffset);
  EXPECT_EQ(after.offsets, before_.offsets);
  EXPECT_EQ(after.dataSize, before_.dataSize);
  TPLXStream reopened(ms_.get(), false, "", clNone, 0);
  EXPECT_EQ(ReadAll(reopened), data_);
}

TEST_F(OverwriteTest, LargerPayloadMovesLaterBlocks) {
  Build(TextBytes(kFast, 5));
  // Random bytes in place of text make the payload outgrow its room, so blocks 1 and 2 have to
  // move and the links be rewritten.
  Overwrite(1000, RandomBytes(200000, 6));
  TPLXContainerInfo after = ReadContainerInfo(*ms_);
  EXPECT_GT(after.records[0].storedSize, before_.records[0].storedSize);
  ASSERT_EQ(after.records.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(after.offsets[i], static_cast<uint32_t>(after.records[i - 1].nextOffset));
    EXPECT_EQ(after.offsets[i], after.offsets[i - 1] + 16 + static_cast<uint32_t>(after.records[i - 1].storedSize));
  }
  EXPECT_GT(after.offsets[1], before_.offsets[1]);
  TPLXStream reopened(ms_.get(), false, "", clNone, 0);
  EXPECT_EQ(ReadAll(reopened), data_);
}

TEST(TPLXStreamTest, ShrinkToOneAndAHalfBlocksCutsTheDataStream) {
  auto data = TextBytes(3 * kFast, 7);
  MemoryStream ms = MakeContainer(data, clZlibFast);
  TPLXStream s(&ms, false, "", clNone, 0);
  s.Seek(0, SeekOrigin::End);
  s.SetSize(kFast + kFast / 2);
  EXPECT_EQ(s.Position(), kFast + kFast / 2);
  TPLXContainerInfo info = ReadContainerInfo(ms);
  ASSERT_EQ(info.header.blockCount, 2);
  // The cut falls inside block 1, which has to be packed again with its first 262144 plain bytes;
  // the data stream then ends at its payload.
  EXPECT_EQ(info.records[1].plainSize, kFast / 2);
  EXPECT_EQ(info.dataSize, info.records[1].nextOffset);
  data.resize(kFast + kFast / 2);
  EXPECT_EQ(ReadAll(s), data);
}

TEST(TPLXStreamTest, ShrinkToWholeBlocksLeavesTrailingBytes) {
  auto data = TextBytes(3 * kFast, 8);
  MemoryStream ms = MakeContainer(data, clZlibFast);
  const size_t sizeBefore = ms.Data().size();
  {
    TPLXStream s(&ms, false, "", clNone, 0);
    // This cut falls on a block boundary, so no block needs packing again: the count drops from 3
    // to 2 and the bytes of the third block stay. The count, not the size of the data, tells a
    // reader where to stop.
    s.SetSize(2 * kFast);
  }
  EXPECT_EQ(ms.Data().size(), sizeBefore);
  EXPECT_EQ(HeaderOf(ms).blockCount, 2);
  TPLXStream reopened(&ms, false, "", clNone, 0);
  data.resize(2 * kFast);
  EXPECT_EQ(ReadAll(reopened), data);
  // Appending after trailing bytes overwrites them in place.
  reopened.Seek(0, SeekOrigin::End);
  reopened.WriteBuffer("tail", 4);
  data.insert(data.end(), {'t', 'a', 'i', 'l'});
  TPLXStream again(&ms, false, "", clNone, 0);
  EXPECT_EQ(ReadAll(again), data);
}

TEST(TPLXStreamTest, GrowBySetSizeAppendsZeros) {
  auto data = TextBytes(1000, 9);
  MemoryStream ms = MakeContainer(data, clZlibFast);
  TPLXStream s(&ms, false, "", clNone, 0);
  // The short block of 1000 bytes has to be filled up to 524288 first; one full block and one of
  // 77 bytes follow, which makes three.
  s.SetSize(2 * kFast + 77);
  EXPECT_EQ(s.Position(), 2 * kFast + 77);
  data.resize(2 * kFast + 77, 0);
  EXPECT_EQ(ReadAll(s), data);
  EXPECT_EQ(ReadContainerInfo(ms).header.blockCount, 3);
}

TEST(TPLXStreamTest, WritingThroughTheDataStreamMakesTheEngineReload) {
  auto first = TextBytes(5000, 10);
  auto second = TextBytes(9000, 11);
  MemoryStream ms = MakeContainer(first, clZlibNormal);
  MemoryStream other = MakeContainer(second, clBzip2Normal);
  TPLXStream s(&ms, false, "", clNone, 0);
  // Makes the engine answer from the first container before the swap, so that 9000 and the new
  // level later on can only come from a reload.
  EXPECT_EQ(s.GetSize(), 5000);
  TPLXBaseStream* raw = s.GetDataStream();
  ASSERT_NE(raw, nullptr);
  raw->SetSize(0);
  raw->Seek(0, SeekOrigin::Beginning);
  raw->WriteBuffer(other.Data().data(), static_cast<int32_t>(other.Data().size()));
  EXPECT_EQ(s.GetSize(), 9000);
  EXPECT_EQ(s.CompressionLevel(), clBzip2Normal);
  EXPECT_EQ(ReadAll(s), second);
}

// Streams that are not containers pass straight through, unchanged by opening.
TEST(TPLXStreamTest, PlainDataPassesThrough) {
  // Three ways to fail as a container: a header start that is one byte short of 128, text with no
  // such start, and a real container whose level, the byte at 20, is set to 0.
  std::vector<uint8_t> aacsShort(127, 0);
  std::memcpy(aacsShort.data(), "AACS", 4);
  std::vector<uint8_t> other = TextBytes(300, 12);
  std::vector<uint8_t> levelZero = MakeContainer(TextBytes(100, 13), clZlibFast).Data();
  levelZero[20] = 0;
  for (const auto& content : {aacsShort, other, levelZero}) {
    SCOPED_TRACE(content.size());
    MemoryStream ms(content);
    TPLXStream s(&ms, false, "", clZlibNormal, 0);
    // The level given to the constructor has no effect on opening existing data; it would apply to
    // a new container.
    EXPECT_EQ(s.CompressionLevel(), clNone);
    EXPECT_EQ(ms.Data(), content);
    EXPECT_EQ(ReadAll(s), content);
    EXPECT_EQ(s.GetCompressionRate(), 0.0);
    EXPECT_EQ(s.CopyBufferSize(), 1048576);
    s.Seek(0, SeekOrigin::End);
    s.WriteBuffer("xy", 2);
    EXPECT_EQ(ms.Data().size(), content.size() + 2);
    EXPECT_EQ(s.CompressionLevel(), clNone);
  }
  MemoryStream empty;
  TPLXStream created(&empty, true, "", clNone, 0);
  created.WriteBuffer("abc", 3);
  EXPECT_EQ(empty.Data(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(TPLXStreamTest, StoredBlockSizeWinsOverTheLevel) {
  auto data = TextBytes(1048576 + 5, 14);
  MemoryStream ms = MakeContainer(data, clZlibNormal);  // 1 MB blocks
  ms.Data()[20] = clZlibFast;                           // whose own size would be 512 KB
  TPLXStream s(&ms, false, "", clNone, 0);
  EXPECT_EQ(s.CopyBufferSize(), 1048576);
  EXPECT_EQ(ReadAll(s), data);
}

TEST(TPLXStreamTest, EngineRefusesALevelChange) {
  MemoryStream ms;
  TPLXStream s(&ms, true, "", clZlibFast, 0);
  // Setting the level it already has is accepted; a different one throws and leaves the old level
  // in force.
  EXPECT_NO_THROW(s.SetCompressionLevel(clZlibFast));
  EXPECT_THROW(s.SetCompressionLevel(clBzip2Max), EPLXStreamError);
  EXPECT_EQ(s.CompressionLevel(), clZlibFast);
}

TEST(TPLXStreamTest, ReservedAreaIsSkipped) {
  MemoryStream ms;
  auto data = TextBytes(kFast + 3, 15);
  {
    TPLXStream s(&ms, true, "", clZlibFast, 40);
    EXPECT_EQ(ms.Data().size(), 168u);
    EXPECT_EQ(s.GetSize(), 0);
    s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  }
  TPLXContainerInfo info = ReadContainerInfo(ms);
  EXPECT_EQ(info.offsets[0], 168u);
  // Nothing is said about the 40 reserved bytes on reopening, so the engine has to find the first
  // block at 128 + 40 = 168 from what is stored.
  TPLXStream s(&ms, false, "", clNone, 0);
  EXPECT_EQ(ReadAll(s), data);
}

TEST(TPLXStreamTest, ProgressOfAWriteRunsFromZeroToHundred) {
  MemoryStream ms;
  TPLXStream s(&ms, true, "", clZlibFast, 0);
  std::vector<double> seen;
  s.OnProgress = [&](TPLXBaseStream* sender, double pct) {
    EXPECT_EQ(sender, &s);
    seen.push_back(pct);
  };
  auto data = TextBytes(2 * kFast, 16);
  s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Appending from a stream stops at its limit, on the blocks a whole copy of
// those bytes makes, and the stream goes on from there.
TEST(TPLXStreamTest, AppendFromStreamStopsAtTheLimit) {
  const std::vector<uint8_t> plain = testing_util::TextBytes(3 * 524288 + 1000, 5);
  // Two full blocks and 17 bytes of a third, hence the three headers expected below.
  const int64_t limit = 2 * 524288 + 17;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    MemoryStream out;
    TPLXStream s(&out, true, "pw", clZlibFast, 0);
    s.SetThreads(threads);
    testing_util::TrickleStream source(plain);
    EXPECT_EQ(s.AppendFromStream(&source, limit), limit);
    EXPECT_EQ(s.PlainSize(), limit);
    EXPECT_EQ(s.Headers().Count(), 3);
    // The source has to stand exactly at the limit, even with three threads: bytes read ahead and
    // dropped would be missing from these 525271, since the source cannot seek back.
    std::vector<uint8_t> rest(plain.size() - static_cast<size_t>(limit));
    source.ReadBuffer(rest.data(), static_cast<int32_t>(rest.size()));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), plain.begin() + limit));
    // What it holds reads back, and nothing more can be appended after a short block.
    MemoryStream copy(out.Data());
    TPLXStream back(&copy, false, "pw", clNone, 0);
    EXPECT_TRUE(testing_util::ReadAll(back) == std::vector<uint8_t>(plain.begin(), plain.begin() + limit));
    EXPECT_CONTAINER_ERROR(s.AppendFromStream(&source, 1), Refused,
                           "TPLXStream.AppendFromStream - the content does not end on a block boundary.");
  }
}

}  // namespace
}  // namespace partexa
