// Multi-GiB sets on sparse files (ctest label `large`): a 5 GiB file in
// 2 GiB pieces, and a 2,500,000,000-byte packed source in three segments (at
// a classic and at a modern level).
// They need about 10 GiB of free disk space for a moment.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "partexa/container/levels.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/file_crc.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

using Kind = PieceSetError::Kind;

constexpr int64_t kGiB = int64_t{1} << 30;

class BigSetTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  BigSetTest() : ScratchDir("big-set-test") {}

  // A sparse file of `size` bytes with a few written regions, so that a
  // misplaced byte anywhere shows in the checksum.
  void MakeSparse(const std::string& name, int64_t size) {
    FileStream f(Path(name), fmCreate);
    f.SetSize64(size);
    for (int64_t at : {int64_t{0}, kGiB - 3, 2 * kGiB - 1, 2 * kGiB + 12345, 4 * kGiB + 7, size - 4096}) {
      if (at < 0 || at >= size) continue;
      std::string mark = "region at " + std::to_string(at) + ";";
      mark.resize(static_cast<std::size_t>(std::min<int64_t>(4096, size - at)), '#');
      f.Seek64(at, SeekOrigin::Beginning);
      f.WriteBuffer(mark.data(), static_cast<int32_t>(mark.size()));
    }
    f.Close();
  }
  uint32_t Checksum(const std::string& name) const { return test_support::FileCrc32(Path(name)); }
};

TEST_F(BigSetTest, FiveGiBInTwoGiBPieces) {
  const int64_t size = 5 * kGiB;
  MakeSparse("disk.img", size);
  const uint32_t before = Checksum("disk.img");
  SplitRequest r;
  r.SourcePath = Path("disk.img");
  r.BlockSize = 2 * kGiB;
  ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
  ASSERT_EQ(::unlink(Path("disk.img").c_str()), 0);
  const int64_t header = ExtendedPieceSetHeader::EncodedLengthFor(0);
  EXPECT_EQ(FileSizeOf(Path("disk.img.D01")), 2 * kGiB);
  EXPECT_EQ(FileSizeOf(Path("disk.img.D02")), 2 * kGiB);
  EXPECT_EQ(FileSizeOf(Path("disk.img.D03")), kGiB + header);

  // Damage that the sizes show is refused before anything is written.
  for (int64_t delta : {int64_t{-1}, int64_t{1}}) {
    ASSERT_EQ(::truncate(Path("disk.img.D02").c_str(), 2 * kGiB + delta), 0);
    try {
      JoinPieceSet(Path("disk.img.D01"), nullptr);
      ADD_FAILURE() << "a piece of the wrong size was joined";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), Kind::DamagedData);
      EXPECT_EQ(e.Path(), Path("disk.img.D02")) << e.what();
    }
    EXPECT_EQ(Listing(), (std::set<std::string>{"disk.img.D01", "disk.img.D02", "disk.img.D03"}));
  }
  ASSERT_EQ(::truncate(Path("disk.img.D02").c_str(), 2 * kGiB), 0);  // back as it was (the end was zeros)
  ASSERT_EQ(::rename(Path("disk.img.D03").c_str(), Path("aside").c_str()), 0);
  EXPECT_EQ(JoinPieceSet(Path("disk.img.D01"), nullptr).Result, JoinPieceMissing);
  ASSERT_EQ(::rename(Path("aside").c_str(), Path("disk.img.D03").c_str()), 0);

  ASSERT_EQ(TestPieceSet(Path("disk.img.D01"), nullptr), JoinOk);
  ASSERT_EQ(JoinPieceSet(Path("disk.img.D01"), nullptr).Result, JoinOk);
  for (const char* piece : {"disk.img.D01", "disk.img.D02", "disk.img.D03"}) ::unlink(Path(piece).c_str());
  EXPECT_EQ(FileSizeOf(Path("disk.img")), size);
  EXPECT_EQ(Checksum("disk.img"), before);
}

// A 2,500,000,000-byte source packed at `level` goes into three segments,
// cut into pieces of `block` bytes.
void PackedSourceInThreeSegments(BigSetTest& t, uint8_t level, int64_t block) {
  const int64_t size = 2500000000;
  t.MakeSparse("zeros.bin", size);
  const uint32_t before = t.Checksum("zeros.bin");
  SplitRequest r;
  r.SourcePath = t.Path("zeros.bin");
  r.BlockSize = block;
  r.Compress = true;
  r.LevelIndex = StagingLevelIndex(level);
  ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
  ASSERT_EQ(::unlink(t.Path("zeros.bin").c_str()), 0);

  PieceSetDescription d;
  ASSERT_EQ(DescribePieceSet(t.Path("zeros.bin.D01"), d), JoinOk);
  ASSERT_EQ(d.Header.Segments.size(), 3u);
  EXPECT_EQ(d.Header.Segments[0].PlainSize, kGiB);
  EXPECT_EQ(d.Header.Segments[1].PlainSize, kGiB);
  EXPECT_EQ(d.Header.Segments[2].PlainSize, size - 2 * kGiB);
  ASSERT_TRUE(d.Container);
  EXPECT_EQ(d.Container->Level, level);

  ASSERT_EQ(JoinPieceSet(t.Path("zeros.bin.D01"), nullptr).Result, JoinOk);
  EXPECT_EQ(FileSizeOf(t.Path("zeros.bin")), size);
  EXPECT_EQ(t.Checksum("zeros.bin"), before);
}

TEST_F(BigSetTest, PackedSourceInThreeSegments) { PackedSourceInThreeSegments(*this, clZlibFast, 1 << 20); }

// zstd packs the zeros into far less: smaller pieces.
TEST_F(BigSetTest, ModernPackedSourceInThreeSegments) { PackedSourceInThreeSegments(*this, clZstdFast, 1 << 14); }

}  // namespace
}  // namespace partexa
