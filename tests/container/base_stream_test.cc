/*
 * Exercises the copy loop, change flag and positions of TPLXBaseStream over in-memory streams. A
 * test wraps a MemoryStream, may shrink the copy buffer so that a small input takes several
 * chunks, and hooks a ProgressLog into OnProgress to compare the percentages. Both copy directions
 * take the whole source wherever it stands and put both positions back afterwards. The last test
 * pins the answers of TPLXBaseCompressedStream when used by itself.
 */
#include "partexa/container/base_stream.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace partexa {
namespace {

using testing_util::RandomBytes;

struct ProgressLog {
  std::vector<double> values;
  // The handler keeps a pointer to this log, so the log must outlive the calls the stream makes to
  // it.
  TPLXProgressEvent Handler() {
    return [this](TPLXBaseStream*, double pct) { values.push_back(pct); };
  }
};

TEST(TPLXBaseStreamTest, NullStreamIsRefused) {
  EXPECT_CONTAINER_ERROR(TPLXBaseStream(nullptr), Refused, "TPLXBaseStream.Create - Stream = nil.");
}

TEST(TPLXBaseStreamTest, ModifiedOnlyByRealChanges) {
  MemoryStream ms(std::vector<uint8_t>(10, 1));
  TPLXBaseStream s(&ms);
  EXPECT_EQ(s.CopyBufferSize(), 1048576);
  // Neither an empty write nor setting the size the stream already has counts as a change.
  s.Write("x", 0);
  s.SetSize(10);
  EXPECT_FALSE(s.Modified());
  s.SetSize(11);
  EXPECT_TRUE(s.Modified());
  s.SetModified(false);
  s.Write("x", 1);
  EXPECT_TRUE(s.Modified());
}

TEST(TPLXBaseStreamTest, SaveToStreamOfEmptyStreamReportsZeroThenHundred) {
  MemoryStream src, dst;
  TPLXBaseStream s(&src);
  ProgressLog log;
  s.OnProgress = log.Handler();
  s.SaveToStream(&dst);
  EXPECT_EQ(log.values, (std::vector<double>{0, 100}));
  EXPECT_EQ(dst.GetSize(), 0);
}

TEST(TPLXBaseStreamTest, SaveToStreamCopiesInChunksAndRestoresPositions) {
  auto data = RandomBytes(250, 1);
  MemoryStream src(data), dst(std::vector<uint8_t>(3, 0xEE));
  TPLXBaseStream s(&src);
  s.SetCopyBufferSize(100);
  ProgressLog log;
  s.OnProgress = log.Handler();
  s.Seek(17, SeekOrigin::Beginning);
  dst.Seek(3, SeekOrigin::Beginning);
  s.SaveToStream(&dst);
  // 250 bytes in chunks of 100 end at 100, 200 and 250, giving 40, 80 and 100; the closing 100
  // comes on top.
  EXPECT_EQ(log.values, (std::vector<double>{0, 40, 80, 100, 100}));
  EXPECT_EQ(s.Position(), 17);
  EXPECT_EQ(dst.Position(), 3);
  ASSERT_EQ(dst.Data().size(), 253u);
  EXPECT_EQ(dst.Data()[2], 0xEE);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), dst.Data().begin() + 3));
}

TEST(TPLXBaseStreamTest, LoadFromStreamReplacesContentAndRestoresPositions) {
  auto data = RandomBytes(250, 2);
  MemoryStream src(data), dst(std::vector<uint8_t>(1000, 7));
  TPLXBaseStream s(&dst);
  s.SetCopyBufferSize(100);
  ProgressLog log;
  s.OnProgress = log.Handler();
  src.Seek(5, SeekOrigin::Beginning);
  s.Seek(9, SeekOrigin::Beginning);
  s.LoadFromStream(&src);
  EXPECT_EQ(dst.Data(), data);
  EXPECT_EQ(log.values, (std::vector<double>{0, 40, 80, 100, 100}));
  EXPECT_EQ(src.Position(), 5);
  EXPECT_EQ(s.Position(), 9);
  EXPECT_TRUE(s.Modified());
}

// A stream that fails after a number of bytes have been read.
class FailingStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  // Hands out at most the first 100 bytes: with chunks of 80 a copy gets 80, then a short 20, then
  // 0.
  int32_t Read(void* buffer, int32_t count) override {
    if (Position() >= 100) return 0;
    return MemoryStream::Read(buffer, std::min<int32_t>(count, 100 - static_cast<int32_t>(Position())));
  }
};

TEST(TPLXBaseStreamTest, SaveToStreamFailureStillRestoresAndReportsHundred) {
  FailingStream src(RandomBytes(250, 3));
  MemoryStream dst;
  TPLXBaseStream s(&src);
  s.SetCopyBufferSize(80);
  ProgressLog log;
  s.OnProgress = log.Handler();
  s.Seek(4, SeekOrigin::Beginning);
  // The failed read throws even with errors ignored for this call, and the flag, the muting and
  // the position must be put back all the same.
  EXPECT_THROW(s.SaveToStream(&dst, true), StreamReadError);
  EXPECT_FALSE(s.IgnoreErrors());
  EXPECT_FALSE(s.ProgressMuted());
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(log.values.back(), 100);
}

TEST(TPLXBaseCompressedStreamTest, BaseInterfaceDefaults) {
  MemoryStream ms;
  TPLXBaseCompressedStream s(&ms);
  EXPECT_FALSE(s.IsProtected());
  EXPECT_EQ(s.GetDataStream(), nullptr);
  EXPECT_EQ(s.GetCompressedSize(), 0);
  EXPECT_EQ(s.GetCompressionRate(), 0.0);
  s.SetCompressionLevel(7);
  EXPECT_EQ(s.CompressionLevel(), 7);
  s.SetProtected(true);
  EXPECT_FALSE(s.IsProtected());
}

}  // namespace
}  // namespace partexa
