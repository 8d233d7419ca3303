// Sets with the extended header, at a small scale: blocks above 7 MB, and
// large sources (with segments) made from small files by lowering the
// limits. The multi-GiB cases are in large_set_big_test.cc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "partexa/container/levels.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/large_limits.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

using Kind = PieceSetError::Kind;

// std::mt19937 is fixed by the standard, so a seed gives the same bytes on every run and platform,
// and a failure can be repeated.
std::string Random(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Text that packs, then noise that does not.
std::string Mixed(std::size_t n) {
  std::string s;
  while (s.size() < n / 2) s += "every piece of a large set, one segment after the other\n";
  // Cuts the last sentence so that the halves are exact. For 1 MiB in 256 KiB segments, the first
  // two segments are text and the last two noise.
  s.resize(n / 2);
  return s + Random(n - n / 2, 7);
}

using test_support::ScopedLimits;

// Gives the same answer however often it is asked, and never declines.
class FixedPrompt : public PasswordPrompt {
 public:
  explicit FixedPrompt(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> Ask() override { return text_; }

 private:
  std::string text_;
};

class LargeSetTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  LargeSetTest() : ScratchDir("large-set-test") {}

  // Writes the content, splits it and deletes the source, so that a later join has to rebuild the
  // file under the same name. A negative level means no packing is asked for; 0 and up ask for it
  // with that level index, so 0 is not the same request as -1.
  SplitOutcome Split(const std::string& name, const std::string& content, int64_t block, int level = -1,
                     const std::string& password = "") {
    Put(name, content);
    SplitRequest r;
    r.SourcePath = Path(name);
    r.BlockSize = block;
    r.Compress = level >= 0;
    r.LevelIndex = static_cast<uint8_t>(level < 0 ? 0 : level);
    r.Password.Assign(password);
    SplitOutcome o = SplitFile(r, nullptr);
    ::unlink(Path(name).c_str());
    return o;
  }
  // The whole piece is handed over, so the decoder has to find the end of the record itself and
  // ignore the data after it. The check is EXPECT because the fatal ASSERT macros cannot be used
  // in a function that returns a value.
  ExtendedPieceSetHeader HeaderOf(const std::string& piece) const {
    const std::string data = Get(piece);
    ExtendedPieceSetHeader h;
    EXPECT_EQ(ExtendedPieceSetHeader::DecodeFrom(reinterpret_cast<const uint8_t*>(data.data()), data.size(), h),
              ExtendedPieceSetHeader::Decoded::Ok);
    return h;
  }
  int64_t SizeOf(const std::string& name) const { return FileSizeOf(Path(name)); }
};

// --- Classic sets stay byte for byte as they were ------------------------------

TEST_F(LargeSetTest, ClassicHeadersArePinned) {
  struct Case {
    const char* name;
    std::size_t size;
    int64_t block;
    int level;
    std::vector<uint8_t> header;
  };
  // The count at offset 3 includes the header's room: 7341032 + 17 bytes at 7340032 give 2 pieces,
  // 20 + 17 at 18 give 3, and 5000 + 17 at 1447 give 4. In the last case the packed flag is 1
  // although source and cut size are both 5000.
  const std::vector<Case> cases = {
      // The largest classic block, exactly 7 MB.
      {"largest-block", 7341032, MaxBlockSize, -1,
       {0x06, 0x09, 0x06, 0x02, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x70, 0x00, 0xE8, 0x03, 0x70, 0x00, 0x00, 0x00}},
      // The smallest block: 17 header bytes and one byte of data.
      {"smallest-block", 20, 18, -1,
       {0x06, 0x09, 0x06, 0x03, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // The window's split without "Comprimir": staged as it is, marked packed.
      {"window-stored", 5000, 1447035 / 1000, 0,
       {0x06, 0x09, 0x06, 0x04, 0x00, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Split(c.name, Random(c.size), c.block, c.level).Result, SplitOk);
    const std::string first = Get(std::string(c.name) + ".D01");
    ASSERT_GE(first.size(), 17u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 17), c.header);
  }
}

// --- Blocks above 7 MB ---------------------------------------------------------

TEST_F(LargeSetTest, BlockAboveSevenMegabytesMakesAnExtendedSetThatJoins) {
  const std::string content = Random(MaxBlockSize + 5000);
  // One byte above the classic maximum is enough to switch to the extended header.
  const int64_t block = MaxBlockSize + 1;
  ASSERT_EQ(Split("big.bin", content, block).Result, SplitOk);
  const ExtendedPieceSetHeader h = HeaderOf("big.bin.D01");
  EXPECT_EQ(h.BlockSize, block);
  EXPECT_EQ(h.SourceSize, static_cast<int64_t>(content.size()));
  EXPECT_EQ(h.PieceCount, 2);
  EXPECT_EQ(SizeOf("big.bin.D01"), block);
  // 7345032 bytes of content plus the 52-byte header, less the 7340033 in the first piece, leave
  // 5051.
  EXPECT_EQ(SizeOf("big.bin.D02"), static_cast<int64_t>(content.size()) + h.EncodedLength() - block);

  ASSERT_EQ(TestPieceSet(Path("big.bin.D01"), nullptr), JoinOk);
  const JoinOutcome join = JoinPieceSet(Path("big.bin.D01"), nullptr);
  ASSERT_EQ(join.Result, JoinOk);
  // Compared as a bool, so that a failure does not print megabytes of noise.
  EXPECT_TRUE(Get("big.bin") == content);
  // The \r ends the number, so that a count such as 20 would not match.
  EXPECT_NE(join.Report.find("NroBloques : 2\r"), std::string::npos) << join.Report;
}

// Describing a set does not fail on a piece of the wrong size. It gives the expected and the
// actual size side by side and leaves the judgement to the caller.
TEST_F(LargeSetTest, DescriptionGivesExpectedSizes) {
  ASSERT_EQ(Split("d.bin", Random(MaxBlockSize + 100), MaxBlockSize + 1).Result, SplitOk);
  ASSERT_EQ(::truncate(Path("d.bin.D02").c_str(), 10), 0);
  PieceSetDescription d;
  ASSERT_EQ(DescribePieceSet(Path("d.bin.D01"), d), JoinOk);
  EXPECT_TRUE(d.Header.Extended);
  EXPECT_EQ(d.Header.Version, 1);
  EXPECT_EQ(d.Header.BlockSize, MaxBlockSize + 1);
  ASSERT_EQ(d.Pieces.size(), 2u);
  EXPECT_EQ(d.Pieces[0].Expected, MaxBlockSize + 1);
  // 100 bytes go beyond the classic maximum and the header adds 52; the first piece takes one of
  // them, as its block is one byte larger. That leaves 151.
  EXPECT_EQ(d.Pieces[1].Expected, 100 + 52 - 1);
  EXPECT_EQ(d.Pieces[1].Size, 10);
}

// --- Large sources, scaled down ------------------------------------------------

// A "large" source of 1 MiB and more, in segments of 256 KiB.
constexpr int64_t kSmallLarge = 1 << 20;
constexpr int64_t kSmallSegment = 256 << 10;

TEST_F(LargeSetTest, PackedLargeSourceGoesThroughSegments) {
  ScopedLimits limits(kSmallLarge, kSmallSegment);
  const std::string content = Mixed(static_cast<std::size_t>(kSmallLarge + 1000));
  for (const uint8_t level : {clZlibFast, clZstdNormal}) {
    SCOPED_TRACE(int{level});
    ::unlink(Path("p.bin").c_str());
    ASSERT_EQ(Split("p.bin", content, 100000, StagingLevelIndex(level), "clave").Result, SplitOk);
    const ExtendedPieceSetHeader h = HeaderOf("p.bin.D01");
    // 1048576 + 1000 bytes at 262144 a segment: four full segments and a rest of 1000.
    ASSERT_EQ(h.Segments.size(), 5u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(h.Segments[k].PlainSize, kSmallSegment);
    EXPECT_EQ(h.Segments[4].PlainSize, 1000);
    EXPECT_TRUE(h.Compressed);
    EXPECT_TRUE(h.HasPassword);

    // The wrong password comes first, while no rebuilt file exists, so the check after it shows
    // that a refused password leaves nothing behind.
    FixedPrompt wrong("otra");
    EXPECT_EQ(JoinPieceSet(Path("p.bin.D01"), &wrong).Result, JoinWrongPassword);
    EXPECT_FALSE(FileExists(Path("p.bin")));
    FixedPrompt right("clave");
    EXPECT_EQ(TestPieceSet(Path("p.bin.D01"), &right), JoinOk);
    ASSERT_EQ(JoinPieceSet(Path("p.bin.D01"), &right).Result, JoinOk);
    EXPECT_TRUE(Get("p.bin") == content);
  }
}

TEST_F(LargeSetTest, DamagedSegmentIsNamedWithItsPiece) {
  ScopedLimits limits(kSmallLarge, kSmallSegment);
  ASSERT_EQ(Split("s.bin", Mixed(static_cast<std::size_t>(kSmallLarge)), 200000, 1).Result, SplitOk);
  const ExtendedPieceSetHeader h = HeaderOf("s.bin.D01");
  ASSERT_EQ(h.Segments.size(), 4u);
  // A byte near the end of segment 3 (its noise does not pack).
  const int64_t at = h.EncodedLength() + h.Segments[0].StoredSize + h.Segments[1].StoredSize +
                     h.Segments[2].StoredSize - 100;
  // Offsets count from the start of the header, which sits in the first piece, and pieces are
  // numbered from 1. With blocks of 200000, offset 450000 is byte 50000 of piece 3.
  const int64_t piece = at / h.BlockSize + 1;
  const std::string name = "s.bin" + PieceSuffix(static_cast<int32_t>(piece));
  std::string data = Get(name);
  data[static_cast<std::size_t>(at % h.BlockSize)] ^= 0x40;
  Put(name, data);
  try {
    JoinPieceSet(Path("s.bin.D01"), nullptr);
    ADD_FAILURE() << "damage not found";
  } catch (const PieceSetError& e) {
    EXPECT_EQ(e.GetKind(), Kind::DamagedData) << e.what();
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
  EXPECT_FALSE(FileExists(Path("s.bin")));
}

// Level index 0 asks for packing without compression. A classic set made this way is marked as
// packed (see window-stored above), but a large source is cut directly and its header says
// unpacked, with no segments.
TEST_F(LargeSetTest, StoredLargeSourceIsCutWithoutStaging) {
  ScopedLimits limits(kSmallLarge, kSmallSegment);
  const std::string content = Random(static_cast<std::size_t>(kSmallLarge + 10));
  ASSERT_EQ(Split("n.bin", content, 300000, /*none*/ 0).Result, SplitOk);
  const ExtendedPieceSetHeader h = HeaderOf("n.bin.D01");
  EXPECT_FALSE(h.Compressed);
  EXPECT_TRUE(h.Segments.empty());
  EXPECT_EQ(h.CutSize, h.SourceSize);
  ASSERT_EQ(JoinPieceSet(Path("n.bin.D01"), nullptr).Result, JoinOk);
  EXPECT_TRUE(Get("n.bin") == content);
}

TEST_F(LargeSetTest, BlockTooSmallForTheExtendedHeaderIsRefused) {
  ScopedLimits limits(kSmallLarge, kSmallSegment);
  Put("t.bin", Random(static_cast<std::size_t>(kSmallLarge)));
  SplitRequest r;
  r.SourcePath = Path("t.bin");
  // The extended header without segments takes 48 + 4 bytes, and the first piece needs at least
  // one byte of data, hence the 53 in the message.
  r.BlockSize = 52;  // the header alone
  try {
    SplitFile(r, nullptr);
    ADD_FAILURE() << "not refused";
  } catch (const PieceSetError& e) {
    EXPECT_EQ(e.GetKind(), Kind::Refused);
    EXPECT_NE(std::string(e.what()).find("53 bytes or more"), std::string::npos) << e.what();
  }
  // The refusal comes before any piece is written, and the source is still there.
  EXPECT_EQ(Listing(), std::set<std::string>{"t.bin"});
}

// --- The join's checks on an extended set ---------------------------------------

// Each failure leaves the folder as it was: an existing file of the
// rebuilt name untouched, no temporary file.
TEST_F(LargeSetTest, DamageFixture) {
  // Either `result` holds the code that must be returned, or it is empty and a PieceSetError must
  // be thrown whose path is the piece in `named`.
  struct Case {
    const char* name;
    std::function<void(LargeSetTest&)> damage;
    std::optional<JoinResult> result;  // none: PieceSetError (DamagedData)
    const char* named;                 // the piece the error names
  };
  // The content of 1048576 bytes and the 52-byte header at 300000 make three full pieces and a
  // last one of 148628. So 299999 and 300001 are each one byte off for x.D02.
  const std::vector<Case> cases = {
      {"piece lost", [](LargeSetTest& t) { ::unlink(t.Path("x.D03").c_str()); }, JoinPieceMissing, ""},
      {"middle piece truncated",
       [](LargeSetTest& t) { ASSERT_EQ(::truncate(t.Path("x.D02").c_str(), 299999), 0); }, std::nullopt, "x.D02"},
      {"middle piece one byte longer",
       [](LargeSetTest& t) { ASSERT_EQ(::truncate(t.Path("x.D02").c_str(), 300001), 0); }, std::nullopt, "x.D02"},
      {"last piece one byte longer",
       [](LargeSetTest& t) { t.Put("x.D04", t.Get("x.D04") + "!"); }, std::nullopt, "x.D04"},
      {"last piece empty", [](LargeSetTest& t) { t.Put("x.D04", ""); }, std::nullopt, "x.D04"},
      {"header byte flipped",
       [](LargeSetTest& t) {
         std::string d = t.Get("x.D01");
         // Byte 30 belongs to the source size, which the CRC covers.
         d[30] ^= 1;
         t.Put("x.D01", d);
       },
       std::nullopt, "x.D01"},
      {"header cut short", [](LargeSetTest& t) { t.Put("x.D01", t.Get("x.D01").substr(0, 40)); }, std::nullopt,
       "x.D01"},
  };
  ScopedLimits limits(kSmallLarge, kSmallSegment);
  const std::string content = Random(static_cast<std::size_t>(kSmallLarge));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so whatever the case before left must go first.
    for (const std::string& n : Listing()) ::unlink(Path(n).c_str());
    ASSERT_EQ(Split("x", content, 300000).Result, SplitOk);
    ASSERT_EQ(Listing(), (std::set<std::string>{"x.D01", "x.D02", "x.D03", "x.D04"}));
    // Put in place after the split, since Split writes and deletes a file of this very name.
    Put("x", "the user's own file");
    c.damage(*this);
    // Taken after the damage, as a lost piece is part of the state that has to be kept.
    const std::set<std::string> before = Listing();
    // Joining runs first, then testing, on the same folder: the second run also shows that the
    // failed join did not change the set.
    for (int test = 0; test < 2; ++test) {
      try {
        const JoinResult r = test ? TestPieceSet(Path("x.D01"), nullptr) : JoinPieceSet(Path("x.D01"), nullptr).Result;
        ASSERT_TRUE(c.result.has_value()) << "not refused";
        EXPECT_EQ(r, *c.result);
      } catch (const PieceSetError& e) {
        ASSERT_FALSE(c.result.has_value()) << e.what();
        EXPECT_EQ(e.GetKind(), Kind::DamagedData) << e.what();
        EXPECT_EQ(e.Path(), Path(c.named)) << e.what();
      }
    }
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Get("x"), "the user's own file");
  }
}

}  // namespace
}  // namespace partexa
