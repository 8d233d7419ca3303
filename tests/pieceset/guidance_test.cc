// Where a set starts, given a later piece, and which pieces it lacks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "partexa/pieceset/guidance.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

TEST(GuidanceTest, LaterPieceNames) {
  test_support::ScratchDir dir("guidance");
  dir.Put("set.bin.D01", "first");
  dir.Put("lower.bin.d01", "first");
  struct Case {
    const char* name;
    bool later;
    bool recovery;
    int number;
    const char* first;  // as found or looked for
    bool found;
  };
  // Piece .D01 is not a later piece, since it is the start itself, while recovery file .R01 counts
  // as one. Number 0, trailing letters and a missing number are all turned down, and the letter
  // may be in either case.
  const Case cases[] = {
      {"set.bin.D02", true, false, 2, "set.bin.D01", true},
      {"set.bin.d117", true, false, 117, "set.bin.D01", true},
      {"set.bin.R01", true, true, 1, "set.bin.D01", true},
      {"LOWER.BIN.D03", true, false, 3, "lower.bin.d01", true},  // found without regard to case
      {"gone.bin.D04", true, false, 4, "gone.bin.D01", false},
      {"set.bin.D01", false, false, 0, "", false},
      {"set.bin.R00", false, false, 0, "", false},
      {"set.bin.D2x", false, false, 0, "", false},
      {"set.bin.txt", false, false, 0, "", false},
      {"set.bin.D", false, false, 0, "", false},
  };
  for (const Case& c : cases) {
    const std::optional<LaterPiece> later = AsLaterPiece(dir.Path(c.name));
    ASSERT_EQ(later.has_value(), c.later) << c.name;
    if (!later) continue;
    EXPECT_EQ(later->Recovery, c.recovery) << c.name;
    EXPECT_EQ(later->Number, c.number) << c.name;
    // When nothing is found, the path still names the .D01 that was looked for, so that a message
    // can mention it.
    EXPECT_EQ(later->FirstPiece, dir.Path(c.first)) << c.name;
    EXPECT_EQ(later->FirstPieceFound, c.found) << c.name;
  }
}

TEST(GuidanceTest, MissingPiecesAreNamedUpToTheLimit) {
  test_support::ScratchDir dir("guidance");
  dir.Put("f", std::string(1000, 'x'));
  SplitRequest split;
  split.SourcePath = dir.Path("f");
  // 1000 bytes and the 17-byte header at 200 a piece make six pieces. Removing 2, 4 and 5 leaves a
  // gap between present pieces, so the search cannot stop at the first one missing.
  split.BlockSize = 200;
  ASSERT_EQ(SplitFile(split, nullptr).Result, SplitOk);
  for (const char* piece : {"f.D02", "f.D04", "f.D05"}) ASSERT_EQ(::unlink(dir.Path(piece).c_str()), 0);
  int total = 0;
  // The limit of 2 shortens the list but not the total, which still counts all three.
  EXPECT_EQ(MissingPieces(dir.Path("f.D01"), 2, total), (std::vector<std::string>{dir.Path("f.D02"), dir.Path("f.D04")}));
  EXPECT_EQ(total, 3);
  EXPECT_TRUE(MissingPieces(dir.Path("f"), 2, total).empty());  // not a first piece
  // The total is reset from 3, not left over from the call before.
  EXPECT_EQ(total, 0);
}

}  // namespace
}  // namespace partexa
