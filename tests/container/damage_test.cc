// A two-block container damaged one way per test.
#include <gtest/gtest.h>

#include <cstring>

#include "partexa/container/plx_stream.h"
#include "partexa/platform/file.h"
#include "test_util.h"

namespace partexa {
namespace {

using testing_util::MakeContainer;
using testing_util::ReadAll;
using testing_util::TextBytes;

// Plain bytes in a full block at clZlibFast, so kFast + 3000 bytes make one full block and a last
// one of 3000.
constexpr int32_t kFast = 524288;

// Holds a good container and where its second block lies, so that a test can change one field and
// compare the error text. A record is 16 bytes: stored size at 0, plain size at 4, crc at 8, and
// at 12 the link to the next record; the payload follows.
class DamageTest : public ::testing::Test {
 protected:
  // Fixed seeds make this repeatable, so a test may call it again to get the undamaged bytes back.
  void SetUp() override {
    plain_ = TextBytes(kFast + 3000, 21);
    bytes_ = MakeContainer(plain_, clZlibFast).Data();
    TPLXContainerInfo info;
    MemoryStream ms(bytes_);
    info = ReadContainerInfo(ms);
    ASSERT_EQ(info.records.size(), 2u);
    rec1_ = info.offsets[1];
    payload1_ = rec1_ + 16;
    stored1_ = info.records[1].storedSize;
  }
  // Copied with memcpy because fields such as the one at 23 are not aligned.
  void PutI32(size_t at, int32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
  int32_t GetI32(size_t at) const {
    int32_t v;
    std::memcpy(&v, bytes_.data() + at, 4);
    return v;
  }
  // Opens the damaged bytes and reads everything; gives the error text.
  std::string OpenAndReadAll() {
    MemoryStream ms(bytes_);
    try {
      // Opened with clNone although the data is packed: the level comes from the header. Both
      // opening and reading sit inside the try, so the text may come from either.
      TPLXStream s(&ms, false, "", clNone, 0);
      MemoryStream out;
      s.SaveToStream(&out);
      return "";
    } catch (const EPLXStreamError& e) {
      // A container error must be of the DamagedData kind here; other exceptions, such as a short
      // read, give just their text.
      EXPECT_EQ(e.GetKind(), EPLXStreamError::Kind::DamagedData) << e.what();
      return e.what();
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::vector<uint8_t> plain_;
  std::vector<uint8_t> bytes_;
  size_t rec1_ = 0, payload1_ = 0;
  int32_t stored1_ = 0;
};

TEST_F(DamageTest, Intact) { EXPECT_EQ(OpenAndReadAll(), ""); }

TEST_F(DamageTest, FlippedPayloadByte) {
  bytes_[payload1_ + static_cast<size_t>(stored1_) / 2] ^= 0x10;
  EXPECT_EQ(OpenAndReadAll(), "TPLXStream.LoadBlock - decompression error.");
}

TEST_F(DamageTest, FlippedRecordCrc) {
  // The payload stays whole, so it unpacks in full and just the comparison with the stored crc
  // fails.
  bytes_[rec1_ + 8] ^= 0x01;
  EXPECT_EQ(OpenAndReadAll(), "TPLXStream.LoadBlock - decompression crc error.");
}

TEST_F(DamageTest, RecordPlainSizeAboveWhatThePayloadHolds) {
  // The payload unpacks to 3000 bytes, one short of the 3001 claimed, so the size check catches
  // it. Claiming 2999 fails earlier, inside the decompression, as the output does not fit.
  PutI32(rec1_ + 4, 3001);
  EXPECT_EQ(OpenAndReadAll(), "TPLXStream.LoadBlock - decompression error, invalid size.");
}

TEST_F(DamageTest, RecordPlainSizeBelowWhatThePayloadHolds) {
  PutI32(rec1_ + 4, 2999);
  EXPECT_EQ(OpenAndReadAll(), "TPLXStream.LoadBlock - decompression error.");
}

TEST_F(DamageTest, RecordSizesOutOfRange) {
  const std::vector<uint8_t> good = bytes_;
  // The last case shortens the record of block 0, which starts right after the 128-byte header: a
  // block that is not the last must be exactly full, so even kFast - 1 is refused there.
  struct Case {
    size_t at;
    int32_t value;
  } cases[] = {
      {rec1_, 0}, {rec1_, -7}, {rec1_ + 4, 0}, {rec1_ + 4, -1}, {rec1_ + 4, kFast + 1}, {128 + 4, kFast - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at << " = " << c.value);
    bytes_ = good;
    PutI32(c.at, c.value);
    EXPECT_EQ(OpenAndReadAll(), "TPLXStream.LoadHeaders - invalid block record.");
  }
}

TEST_F(DamageTest, StoredSizeBeyondTheDataLeftStopsTheRead) {
  // The oversized length gets through the loading of the headers; the failure comes when the
  // payload is read.
  PutI32(rec1_, 0x7FFFFF00);
  PutI32(rec1_ + 12, static_cast<int32_t>(bytes_.size()));
  EXPECT_EQ(OpenAndReadAll(), "Stream read error");
}

TEST_F(DamageTest, HeaderFieldsOutOfRange) {
  const std::vector<uint8_t> good = bytes_;
  // The last case claims size - 127 reserved bytes where size - 128 follow the header, one too
  // many.
  struct Case {
    size_t at;
    int32_t value;
    const char* text;
  } cases[] = {
      {4, 0, "TPLXStream.LoadHeaders - invalid block size."},
      {4, -kFast, "TPLXStream.LoadHeaders - invalid block size."},
      {4, 4, "TPLXStream.LoadHeaders - invalid block size."},
      {4, 0x7FFFFFFF, "TPLXStream.LoadHeaders - invalid block size."},
      {12, -1, "TPLXStream.LoadHeaders - invalid block count."},
      {23, -1, "TPLXStream.LoadHeaders - invalid reserved size."},
      {23, 0x7FFFFFF0, "TPLXStream.LoadHeaders - invalid reserved size."},
      {23, static_cast<int32_t>(bytes_.size()) - 127, "TPLXStream.LoadHeaders - invalid reserved size."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bytes_ = good;
    PutI32(c.at, c.value);
    EXPECT_EQ(OpenAndReadAll(), c.text);
  }
}

TEST_F(DamageTest, UnknownLevelFailsEachBlock) {
  // The level byte is not checked on opening, so the error comes from the first block read.
  bytes_[20] = 12;
  EXPECT_EQ(OpenAndReadAll(), "TPLXStream.LoadBlock - decompression error.");
}

TEST_F(DamageTest, HugeBlockCountEndsWithTheData) {
  // The claimed count is an upper limit: the chain ends where the data does, with two blocks
  // found.
  PutI32(12, 0x7FFFFFFF);
  MemoryStream ms(bytes_);
  TPLXStream s(&ms, false, "", clNone, 0);
  EXPECT_EQ(s.Headers().Count(), 2);
  EXPECT_EQ(ReadAll(s), plain_);
}

TEST_F(DamageTest, LinkBackwardsEndsTheChainThere) {
  // The links point at the header's start, inside the header, at the record itself, which would
  // loop for ever, and at the last byte of its own payload. A link must reach at least the end of
  // that payload.
  for (int32_t link : {0, 100, static_cast<int32_t>(rec1_), static_cast<int32_t>(rec1_) + 16 + stored1_ - 1}) {
    SCOPED_TRACE(link);
    // Each round needs undamaged bytes, since the last one changed the count and the link.
    SetUp();
    PutI32(12, 3);  // a third block is claimed after block 1
    PutI32(rec1_ + 12, link);
    MemoryStream ms(bytes_);
    TPLXStream s(&ms, false, "", clNone, 0);
    EXPECT_EQ(s.Headers().Count(), 2);
    EXPECT_EQ(ms.Data(), bytes_);  // nothing written
    EXPECT_EQ(ReadAll(s), plain_);
  }
}

TEST_F(DamageTest, LinkBeyondTheEndEndsTheChainThere) {
  PutI32(12, 3);
  PutI32(rec1_ + 12, static_cast<int32_t>(bytes_.size()) + 1);
  MemoryStream ms(bytes_);
  TPLXStream s(&ms, false, "", clNone, 0);
  EXPECT_EQ(s.Headers().Count(), 2);
  EXPECT_EQ(ms.Data(), bytes_);
  // Appending lays the new block right after the last payload.
  s.Seek(0, SeekOrigin::End);
  s.WriteBuffer("more", 4);
  plain_.insert(plain_.end(), {'m', 'o', 'r', 'e'});
  // Opening the same bytes a second time shows that the count and links written by the append
  // stand on their own.
  TPLXStream again(&ms, false, "", clNone, 0);
  EXPECT_EQ(ReadAll(again), plain_);
}

// 128 times 16777216 is 2147483648, one more than a signed 32-bit size can hold. The sum is
// refused while the headers load, before a payload is unpacked.
TEST_F(DamageTest, PlainSizesReachingTwoGibibytes) {
  // 128 records of 16 MB plain bytes each, 1 stored byte each.
  bytes_.assign(128, 0);
  std::memcpy(bytes_.data(), "AACS", 4);
  PutI32(4, kMaxBlockSize);
  PutI32(12, 128);
  bytes_[20] = clZlibFast;
  for (int i = 0; i < 128; ++i) {
    size_t at = bytes_.size();
    // A 16-byte record and its single payload byte; the link below leads to the next record.
    bytes_.resize(at + 17, 0);
    PutI32(at, 1);
    PutI32(at + 4, kMaxBlockSize);
    PutI32(at + 12, static_cast<int32_t>(at + 17));
  }
  EXPECT_EQ(OpenAndReadAll(), "TPLXStream.LoadHeaders - plain size too large.");
}

TEST_F(DamageTest, CutInsideARecordIsRepaired) {
  // Leaves 10 of the record's 16 bytes. Opening drops the fragment, cuts the data back to where
  // the record began and lowers the stored count to 1.
  bytes_.resize(rec1_ + 10);
  MemoryStream ms(bytes_);
  TPLXStream s(&ms, false, "", clNone, 0);
  EXPECT_EQ(s.GetSize(), kFast);
  EXPECT_EQ(ms.Data().size(), rec1_);
  EXPECT_EQ(testing_util::HeaderOf(ms).blockCount, 1);
  plain_.resize(kFast);
  EXPECT_EQ(ReadAll(s), plain_);
}

TEST_F(DamageTest, CutShortChainIsRepairedInMemoryOnlyWhenReadOnly) {
  char dir[] = "/tmp/partexa-container-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/cut.bin";
  bytes_.resize(rec1_ + 10);
  {
    FileStream f(path, fmCreate);
    f.WriteBuffer(bytes_.data(), static_cast<int32_t>(bytes_.size()));
  }
  {
    FileStream f(path, fmOpenRead | fmShareDenyWrite);
    TPLXStream s(&f, false, "", clNone, 0);
    EXPECT_EQ(s.GetSize(), kFast);
  }
  // The stream showed the repaired size, but the file keeps its 10 stray bytes because it was
  // opened for reading.
  EXPECT_EQ(FileSizeOf(path), static_cast<int64_t>(bytes_.size()));
  DeleteFile(path);
  rmdir(dir);
}

TEST_F(DamageTest, CutInsideTheLastPayload) {
  // The record is whole, so opening succeeds and the full plain size is reported; the missing
  // payload shows up when block 1 is read.
  bytes_.resize(payload1_ + 10);
  EXPECT_EQ(OpenAndReadAll(), "Stream read error");
  // A write that must rewrite that block fails before writing anything.
  MemoryStream ms(bytes_);
  TPLXStream s(&ms, false, "", clNone, 0);
  // Position kFast + 5 is inside block 1, so changing one byte there means unpacking the old block
  // first. Shrinking to kFast + 5 needs the same.
  s.Seek(kFast + 5, SeekOrigin::Beginning);
  EXPECT_CONTAINER_ERROR(s.Write("x", 1), DamagedData,
                    "TPLXStream.Write - block cannot be read from the data stream.");
  EXPECT_CONTAINER_ERROR(s.SetSize(kFast + 5), DamagedData,
                    "TPLXStream.SetSize - block cannot be read from the data stream.");
  EXPECT_EQ(ms.Data(), bytes_);
  EXPECT_EQ(s.GetSize(), kFast + 3000);
  // Block 0 still reads.
  std::vector<uint8_t> first(kFast);
  s.Seek(0, SeekOrigin::Beginning);
  EXPECT_EQ(s.Read(first.data(), kFast), kFast);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), plain_.begin()));
}

TEST_F(DamageTest, AppendAfterACutPayloadIsRefused) {
  // One full block whose payload is cut: a new block would land past the end.
  auto full = MakeContainer(TextBytes(kFast, 22), clZlibFast).Data();
  full.resize(full.size() - 5);
  MemoryStream ms(full);
  TPLXStream s(&ms, false, "", clNone, 0);
  s.Seek(0, SeekOrigin::End);
  // Block 0 is full, so one more byte needs a new block. Its place follows from the recorded
  // stored size, 5 bytes past the real end, and writing there would leave a gap.
  EXPECT_CONTAINER_ERROR(s.Write("x", 1), DamagedData, "TPLXStream.Write - the data stream ends before the block.");
  EXPECT_EQ(ms.Data(), full);
  EXPECT_EQ(s.GetSize(), kFast);
}

TEST_F(DamageTest, IgnoreErrorsReadsDamagedBlocksAsZeros) {
  bytes_[payload1_ + static_cast<size_t>(stored1_) / 2] ^= 0x10;
  MemoryStream ms(bytes_);
  TPLXStream s(&ms, false, "", clNone, 0);
  MemoryStream out;
  // The output keeps its full length, so the bytes after a damaged block stay at their right
  // offsets. The flag holds for this call and is off again afterwards.
  s.SaveToStream(&out, true);
  ASSERT_EQ(out.Data().size(), plain_.size());
  EXPECT_TRUE(std::equal(plain_.begin(), plain_.begin() + kFast, out.Data().begin()));
  EXPECT_FALSE(s.IgnoreErrors());
}

}  // namespace
}  // namespace partexa
