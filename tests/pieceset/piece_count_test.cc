// split --pieces N: the block that cuts a file into exactly N pieces of one
// size, the first piece's header counted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "partexa/container/levels.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

TEST(BlockForPiecesTest, TheSmallestBlockThatGivesTheCount) {
  struct Case {
    int64_t cut, header, pieces;
    PieceCountFit fit;
  };
  for (const Case& c : std::vector<Case>{
           {1000, 17, 1, {true, 1017, 0, 0}},    // one piece holds everything
           {1000, 17, 3, {true, 339, 0, 0}},     // 1017 = 3 x 339
           {1000, 17, 7, {true, 146, 0, 0}},     // six of 146, the last 141
           {0, 17, 1, {true, 18, 0, 0}},         // an empty file: the header alone
           {5, 17, 10, {false, 18, 2, 0}},       // 22 bytes make two pieces at most
           {344, 17, 20, {false, 19, 19, 21}},   // 361 bytes: 19 of 19, or 21 of 18
           {1000, 52, 4, {true, 263, 0, 0}},     // the extended header counts as well
       }) {
    const PieceCountFit fit = BlockForPieces(c.cut, c.header, c.pieces);
    EXPECT_EQ(fit.Exact, c.fit.Exact) << c.cut << " " << c.pieces;
    EXPECT_EQ(fit.Block, c.fit.Block) << c.cut << " " << c.pieces;
    EXPECT_EQ(fit.Fewer, c.fit.Fewer) << c.cut << " " << c.pieces;
    EXPECT_EQ(fit.More, c.fit.More) << c.cut << " " << c.pieces;
  }
}

class PieceCountTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  PieceCountTest() : ScratchDir("piece-count-test") {}

  static std::string Random(std::size_t n) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() % 7);  // packs a little
    return s;
  }
  SplitOutcome Split(const std::string& content, int32_t pieces, int level = -1) {
    Put("f", content);
    SplitRequest r;
    r.SourcePath = Path("f");
    r.PieceCount = pieces;
    r.AllowSmallSet = true;
    r.Compress = level >= 0;
    r.LevelIndex = static_cast<uint8_t>(level < 0 ? 0 : level);
    return SplitFile(r, nullptr);
  }
};

// N = 1, a file that does not divide evenly, a packed set, an extended
// header: exactly N pieces, all but the last one block long (the first
// with its header), and the set joins back.
TEST_F(PieceCountTest, CutsIntoExactlyThatManyPieces) {
  struct Case {
    const char* what;
    std::size_t size;
    int32_t pieces;
    int level;
    int64_t extendedFrom;  // the source size from which the extended header is used
  };
  for (const Case& c : std::vector<Case>{
           {"one piece", 1000, 1, -1, int64_t{1} << 31},
           {"three even pieces", 1000, 3, -1, int64_t{1} << 31},
           {"seven uneven pieces", 1000, 7, -1, int64_t{1} << 31},
           {"a packed set", 300000, 4, StagingLevelIndex(clZlibFast), int64_t{1} << 31},
           {"stored as it is", 5000, 5, StagingLevelIndex(clNone), int64_t{1} << 31},
           {"the extended header", 100000, 6, -1, 50000},
       }) {
    SCOPED_TRACE(c.what);
    const LargeSetLimits saved = CurrentLargeSetLimits();
    CurrentLargeSetLimits().ExtendedFrom = c.extendedFrom;
    const std::string content = Random(c.size);
    const SplitOutcome out = Split(content, c.pieces, c.level);
    CurrentLargeSetLimits() = saved;
    ASSERT_EQ(out.Result, SplitOk);
    ASSERT_EQ(out.Pieces.size(), static_cast<std::size_t>(c.pieces));
    EXPECT_EQ(out.Header.PieceCount, c.pieces);
    for (std::size_t i = 0; i + 1 < out.Pieces.size(); ++i) EXPECT_EQ(out.Pieces[i].Size, out.BlockSize) << i;
    EXPECT_GE(out.Pieces.back().Size, 1);
    EXPECT_LE(out.Pieces.back().Size, out.BlockSize);
    EXPECT_EQ(out.Header.Extended, c.extendedFrom < (int64_t{1} << 31));
    // The smallest such block: one byte less makes more pieces.
    const int64_t total = out.Header.CutSize + out.Header.Length;
    EXPECT_GT((total - 1) / (out.BlockSize - 1) + 1, c.pieces);
    ::unlink(Path("f").c_str());
    EXPECT_EQ(JoinPieceSet(Path("f.D01"), nullptr).Result, JoinOk);
    EXPECT_TRUE(Get("f") == content);
    for (int32_t i = 1; i <= c.pieces; ++i) ::unlink(Path(PieceName("f", i)).c_str());
  }
}

// More pieces than the bytes can fill, and a count no block gives: refused
// before anything is written, naming the counts that can be had.
TEST_F(PieceCountTest, RefusesCountsNoBlockGives) {
  struct Case {
    std::size_t size;
    int32_t pieces;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {5, 10, "cannot be cut into 10 pieces: every piece holds a byte at least, and the first also the 17-byte "
                   "header, so it makes 2 pieces at most"},
           {0, 2, "so it makes 1 piece at most"},
           {344, 20, "cannot be cut into exactly 20 pieces of one size (the first holding the 17-byte header, the "
                     "last what is left); the nearest counts are 19 and 21"},
       }) {
    try {
      Split(std::string(c.size, 'x'), c.pieces);
      ADD_FAILURE() << c.pieces << " pieces of " << c.size << " bytes";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), PieceSetError::Kind::Refused);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(FileExists(Path("f.D01"))) << c.pieces;
  }
}

}  // namespace
}  // namespace partexa
