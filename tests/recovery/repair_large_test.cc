// Checksums and recovery pieces of a multi-GiB set on a sparse file (ctest
// label `large`; about 5 GiB of free disk space for a moment).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

class RepairLargeTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  RepairLargeTest() : ScratchDir("repair-large-test") {}
};

// Sizes past 32 bits in every record; a group whose recovery data does not
// fit in memory, so it is made in stripes after the cut; a lost piece of
// 1 GiB rebuilt to its recorded SHA-256.
TEST_F(RepairLargeTest, TwoGiBSourceInOneGiBPieces) {
  const int64_t size = 2 * kGiB + 12345;
  {
    FileStream f(Path("big.img"), fmCreate);
    f.SetSize64(size);
    for (int64_t at : {int64_t{0}, kGiB + 77, 2 * kGiB + 100}) {
      const std::string mark = "region at " + std::to_string(at);
      f.Seek64(at, SeekOrigin::Beginning);
      f.WriteBuffer(mark.data(), static_cast<int32_t>(mark.size()));
    }
  }
  SplitRequest r;
  r.SourcePath = Path("big.img");
  r.BlockSize = kGiB;
  SetProtector protector(r.SourcePath, RecoveryAmount{RecoveryAmount::Kind::Count, 1});
  r.Observer = &protector;
  const SplitOutcome split = SplitFile(r, nullptr);
  ASSERT_EQ(split.Result, SplitOk);
  ASSERT_EQ(split.Pieces.size(), 3u);
  const ProtectOutcome o = protector.Finish(Path("big.img.D01"), nullptr);
  ASSERT_EQ(o.RecoveryPaths.size(), 1u);
  EXPECT_EQ(FileSizeOf(o.RecoveryPaths.front()) % kGiB, int64_t{128 + 32 * 5});  // header, then one piece's size
  ::unlink(Path("big.img").c_str());
  ::unlink(Path("big.img.D02").c_str());
  const RepairOutcome repaired = RepairPieceSet(Path("big.img.D01"), nullptr);
  ASSERT_EQ(repaired.Rebuilt.size(), 1u);
  EXPECT_EQ(ExtractFileName(repaired.Rebuilt.front()), "big.img.D02");
  EXPECT_TRUE(repaired.After.AllGood());
  ASSERT_EQ(JoinPieceSet(Path("big.img.D01"), nullptr).Result, JoinOk);
  EXPECT_EQ(FileSizeOf(Path("big.img")), size);
}

}  // namespace
}  // namespace partexa
