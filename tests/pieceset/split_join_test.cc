/*
 * Splits files into numbered pieces and joins them back, using real files in a scratch folder. The
 * PieceSetTest fixture cuts a set with SplitFile, removes the source so that a join has to rebuild
 * it, and can rewrite the header in a piece to imitate damage. The tests then compare the outcome,
 * the folder listing and the bytes on disk, so leftovers and altered files show up as well as
 * wrong results. Parameterised fixtures repeat one scenario over a table of piece sizes or of
 * injected I/O failures.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

using Kind = PieceSetError::Kind;

using test_support::CountingPrompt;

class PieceSetTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  PieceSetTest() : ScratchDir("pieceset-test") {}

  // The generator is seeded explicitly, so a size and seed give the same bytes on each run. Tests
  // that need two distinguishable files of similar size pass different seeds.
  static std::string Random(std::size_t n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }
  int64_t SizeOf(const std::string& name) const { return FileSizeOf(Path(name)); }

  // Splits a file `name` with `content` into a set and moves the source away,
  // so that a join has to rebuild it.
  SplitOutcome SplitAndSetAside(const std::string& name, const std::string& content, int32_t block) {
    Put(name, content);
    SplitRequest r;
    r.SourcePath = Path(name);
    r.BlockSize = block;
    // The outcome is returned unchecked and the source is unlinked even when the split failed, so
    // callers that depend on the set have to assert SplitOk themselves.
    SplitOutcome o = SplitFile(r, nullptr);
    ::unlink(Path(name).c_str());
    return o;
  }
  // Decodes the header at the front of the piece, lets the caller change fields, and encodes it
  // over the same bytes. The data behind it stays as it was, which is how a test makes header and
  // data disagree. DecodeFrom gets a bare pointer without a length, so the piece must hold at
  // least HeaderSize bytes.
  void PatchHeader(const std::string& piece, const std::function<void(PieceSetHeader&)>& edit) {
    std::string data = Get(piece);
    PieceSetHeader h = PieceSetHeader::DecodeFrom(reinterpret_cast<const uint8_t*>(data.data()));
    edit(h);
    h.EncodeTo(reinterpret_cast<uint8_t*>(data.data()));
    Put(piece, data);
  }
};

// Keeps the positions in the order they arrive, so that a test can check that progress does not
// run backwards and ends at 100. Calls to Show leave no trace here.
class RecordingProgress : public ProgressSink {
 public:
  void SetPosition(int percent) override { positions.push_back(percent); }
  void Show() override {}
  std::vector<int> positions;
};

// --- Distribution -----------------------------------------------------------

struct Distribution {
  const char* what;
  int32_t sourceSize;
  int32_t block;
  // May list fewer sizes than there are pieces: the test checks these from D01 on, and checks the
  // last piece separately through count and lastPiece.
  std::vector<int64_t> firstPieces;  // sizes of the first pieces (header included)
  int32_t count;
  int64_t lastPiece;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Distribution. Without it a failing case would be printed as raw bytes.
void PrintTo(const Distribution& d, std::ostream* os) { *os << d.what; }

class DistributionTest : public PieceSetTest, public ::testing::WithParamInterface<Distribution> {};

// Checks the sizes on disk first, then removes the source and joins, so the final comparison can
// succeed only with a file that the join wrote.
TEST_P(DistributionTest, SplitsAsTheFormatSaysAndJoinsBack) {
  const Distribution& d = GetParam();
  const std::string content = Random(static_cast<std::size_t>(d.sourceSize));
  RecordingProgress progress;
  Put("src.bin", content);
  SplitRequest r;
  r.SourcePath = Path("src.bin");
  r.BlockSize = d.block;
  const SplitOutcome split = SplitFile(r, &progress);
  ASSERT_EQ(split.Result, SplitOk);

  for (std::size_t i = 0; i < d.firstPieces.size(); ++i) {
    EXPECT_EQ(SizeOf("src.bin" + PieceSuffix(static_cast<int32_t>(i + 1))), d.firstPieces[i]) << i + 1;
  }
  EXPECT_EQ(SizeOf("src.bin" + PieceSuffix(d.count)), d.lastPiece);
  // The piece after the last must not exist. This matters most for an exact multiple, where 283 +
  // 17 bytes fill three pieces of 100 and no empty fourth piece may follow.
  EXPECT_FALSE(FileExists(Path("src.bin" + PieceSuffix(d.count + 1))));
  ASSERT_FALSE(progress.positions.empty());
  // Equal neighbours pass this check, so a position may be reported more than once; a step back
  // fails it.
  EXPECT_TRUE(std::is_sorted(progress.positions.begin(), progress.positions.end()));
  EXPECT_EQ(progress.positions.back(), 100);

  ::unlink(Path("src.bin").c_str());
  const JoinOutcome join = JoinPieceSet(Path("src.bin.D01"), nullptr);
  ASSERT_EQ(join.Result, JoinOk);
  // Comparing inside EXPECT_TRUE keeps megabytes of random bytes out of the failure message, which
  // EXPECT_EQ would print.
  EXPECT_TRUE(Get("src.bin") == content);
}

// The 17-byte header counts as part of the first piece, so the sizes come from source + 17. For
// the worked example that is 3,000,017 = 2 * 1,447,035 + 105,947. For 1,784 bytes in blocks of 18
// it is 1,801 = 100 * 18 + 1, hence piece 101 with a single byte. The names become part of the
// test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sets, DistributionTest,
    ::testing::Values(
        Distribution{"worked_example", 3000000, 1447035, {1447035, 1447035}, 3, 105947},
        Distribution{"source_of_one_block", 100, 100, {100}, 2, 17},
        Distribution{"exact_multiple", 283, 100, {100, 100}, 3, 100},
        Distribution{"smallest_block", 18, 18, {18}, 2, 17},
        // 101 pieces: D99, D100 and D101 follow each other.
        Distribution{"over_a_hundred_pieces", 1784, 18, {18, 18, 18}, 101, 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(PieceSetTest, ReportsOfTheWorkedExample) {
  const SplitOutcome split = SplitAndSetAside("video.avi", Random(3000000), 1447035);
  ASSERT_EQ(split.Result, SplitOk);
  // The report text is compared whole, including its bare carriage returns as line ends. Sizes are
  // in units of 1,048,576 bytes with two decimals: 3,000,000 gives 2.86, 1,447,035 gives 1.38 and
  // 105,947 gives 0.10.
  EXPECT_EQ(split.Report,
            "La division concluyo CORRECTAMENTE.\r\rArchivo : video.avi\r"
            "Tamaño :    2.86 MB\rNroBloques : 3\rComprimido : [NO]\rBLOQUES :\r"
            "   Bloque(1) video.avi.D01  Size :    1.38 MB\r"
            "   Bloque(2) video.avi.D02  Size :    1.38 MB\r"
            "   Bloque(3) video.avi.D03  Size :    0.10 MB\r");
  // After the three leading bytes come the piece count, 3, and two sizes, each as four
  // little-endian bytes: C0 C6 2D 00 is 0x002DC6C0, or 3,000,000. The two sizes agree because
  // nothing was compressed, and the two closing flag bytes are zero.
  const uint8_t expectedHeader[] = {0x06, 0x09, 0x06, 0x03, 0x00, 0x00, 0x00, 0xC0, 0xC6,
                                    0x2D, 0x00, 0xC0, 0xC6, 0x2D, 0x00, 0x00, 0x00};
  // The expected string is built with an explicit length because the header contains zero bytes,
  // at which a plain C string would end.
  EXPECT_EQ(Get("video.avi.D01").substr(0, HeaderSize),
            std::string(reinterpret_cast<const char*>(expectedHeader), HeaderSize));

  const JoinOutcome join = JoinPieceSet(Path("video.avi.D01"), nullptr);
  ASSERT_EQ(join.Result, JoinOk);
  EXPECT_EQ(join.Report,
            "La union concluyo CORRECTAMENTE.\r\rArchivo : video.avi\r"
            "NroBloques : 3\rSizeOriginal :    2.86 MB\rCompress Size :    2.86 MB\r"
            "Comprimido [NO]\rPassword [NO]\rBLOQUES :\r"
            "   video.avi.D01 Size :    1.38 MB\r"
            "   video.avi.D02 Size :    1.38 MB\r"
            "   video.avi.D03 Size :    0.10 MB\r");
}

// --- Split refusals -------------------------------------------------------------

TEST_F(PieceSetTest, SplitRefusalsWriteNothing) {
  struct Case {
    int64_t sourceSize;  // made sparse: only the size matters
    int32_t block;
    bool compress;
    std::optional<SplitResult> result;  // none: PieceSetError (Refused)
  };
  const std::optional<SplitResult> refused;
  // A block of 17 would be filled by the header alone, and 18 is the smallest block the
  // distribution cases split with. The source of 1 << 31 bytes is one more than a 32-bit signed
  // size can hold. The last case takes the compressing route, so it also shows that nothing
  // remains once packing has begun.
  for (const Case& c : {
           Case{100, 101, false, SplitFileTooSmall},
           Case{5 << 20, 8 << 20, false, SplitFileTooSmall},  // too small comes first
           Case{100, 17, false, refused}, Case{100, 0, false, refused}, Case{100, -5, false, refused},
           Case{int64_t{1} << 31, 40, false, refused},  // too small a block for the extended header
           Case{500, 600, true, SplitFileTooSmall},               // staged, then refused
       }) {
    SCOPED_TRACE(std::to_string(c.sourceSize) + " / " + std::to_string(c.block));
    // Shrinks the sparse file left by the previous case. On the first pass there is no such file
    // and ENOENT is expected; truncate does not create one, so the Put that follows has to come
    // before the file is stretched to its size.
    ASSERT_EQ(::truncate(Path("src").c_str(), 0) == 0 || errno == ENOENT, true);
    Put("src", "");
    ASSERT_EQ(::truncate(Path("src").c_str(), c.sourceSize), 0);
    SplitRequest r;
    r.SourcePath = Path("src");
    r.BlockSize = c.block;
    r.Compress = c.compress;
    if (c.result) {
      EXPECT_EQ(SplitFile(r, nullptr).Result, *c.result);
    } else {
      try {
        SplitFile(r, nullptr);
        ADD_FAILURE() << "not refused";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), Kind::Refused) << e.what();
      }
    }
    // The source alone may remain after a refusal: neither a piece nor a temporary file.
    EXPECT_EQ(Listing(), std::set<std::string>{"src"});
  }
}

// Opening a pipe for reading normally blocks until a writer appears, and none ever does here. An
// implementation that opened the path before looking at its type would hang this test instead of
// failing it. The names end in .D01 so that they also pass as first pieces for the join.
TEST_F(PieceSetTest, FoldersAndPipesAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(Path("pipe.D01").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(Path("folder.D01").c_str(), 0700), 0);
  for (const char* name : {"pipe.D01", "folder.D01"}) {
    SplitRequest r;
    r.SourcePath = Path(name);
    r.BlockSize = 100;
    // The first round splits the path and the second joins it; both must refuse.
    for (int join = 0; join < 2; ++join) {
      try {
        if (join) {
          JoinPieceSet(Path(name), nullptr);
        } else {
          SplitFile(r, nullptr);
        }
        ADD_FAILURE() << name;
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), Kind::Refused) << e.what();
      }
    }
  }
  EXPECT_EQ(Listing(), (std::set<std::string>{"pipe.D01", "folder.D01"}));
}

// The set holds MaxBlockSize + 1000 + 17 bytes, so one full block leaves 1,017 for the second
// piece.
TEST_F(PieceSetTest, LargestBlockIsCut) {
  const std::string content = Random(MaxBlockSize + 1000);
  ASSERT_EQ(SplitAndSetAside("big", content, MaxBlockSize).Result, SplitOk);
  EXPECT_EQ(SizeOf("big.D01"), MaxBlockSize);
  EXPECT_EQ(SizeOf("big.D02"), 1017);
  ASSERT_EQ(JoinPieceSet(Path("big.D01"), nullptr).Result, JoinOk);
  EXPECT_TRUE(Get("big") == content);
}

// --- Replacing and stale pieces ---------------------------------------------------

TEST_F(PieceSetTest, NewSplitReplacesPiecesAndJoinIgnoresStaleOnes) {
  // 500 + 17 bytes make five pieces of 100 and one of 17; the later 300 + 17 make three of 100 and
  // one of 17. So D05 and D06 survive from the older set. The seeds differ, so old data slipping
  // into the join would be noticed.
  ASSERT_EQ(SplitAndSetAside("f", Random(500, 1), 100).Result, SplitOk);  // 6 pieces
  const std::string stale = Get("f.D06");
  const std::string content = Random(300, 2);
  const SplitOutcome o = SplitAndSetAside("f", content, 100);  // 4 pieces
  ASSERT_EQ(o.Result, SplitOk);
  EXPECT_EQ(Get("f.D06"), stale);  // left alone, and named for the user
  EXPECT_EQ(o.StalePieces, (std::vector<std::string>{Path("f.D05"), Path("f.D06")}));
  EXPECT_EQ(SizeOf("f.D04"), 17);

  Put("f", "an older file in the way");
  // The header in f.D01 counts four pieces, and the join stops there although D05 and D06 continue
  // the numbering.
  ASSERT_EQ(JoinPieceSet(Path("f.D01"), nullptr).Result, JoinOk);
  EXPECT_TRUE(Get("f") == content);
  // Only the set and the rebuilt file: no temporary file is left.
  EXPECT_EQ(Listing(), (std::set<std::string>{"f", "f.D01", "f.D02", "f.D03", "f.D04", "f.D05", "f.D06"}));
}

// A join that must not replace: an existing file stays as it is, and
// nothing else is left behind; a join into another folder writes there.
TEST_F(PieceSetTest, JoinWithoutReplacingAndIntoAFolder) {
  // 5,000 + 17 bytes in blocks of 2,000 give pieces of 2,000, 2,000 and 1,017.
  const std::string content = Random(5000);
  SplitAndSetAside("f", content, 2000);
  Put("f", "mine");
  JoinRequest request;
  request.FirstPiecePath = Path("f.D01");
  request.Replace = false;
  try {
    JoinPieceSet(request, nullptr);
    FAIL() << "an existing file was replaced";
  } catch (const PieceSetError& e) {
    EXPECT_EQ(e.GetKind(), Kind::Refused);
    // The error names the file that is in the way, not the piece that was chosen.
    EXPECT_EQ(e.Path(), Path("f"));
  }
  EXPECT_EQ(Get("f"), "mine");

  ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
  // Replace is still false in this request. The join succeeds because the output folder has no
  // file f yet, while the one beside the pieces stays untouched.
  request.OutputFolder = Path("out");
  const JoinOutcome o = JoinPieceSet(request, nullptr);
  ASSERT_EQ(o.Result, JoinOk);
  EXPECT_EQ(o.RebuiltPath, Path("out/f"));
  EXPECT_TRUE(Get("out/f") == content);
  EXPECT_EQ(o.Pieces.size(), 3u);
  EXPECT_EQ(Get("f"), "mine");
}

// A file that fits in one block gives a set of one piece when asked for,
// or two when the header does not fit beside it; the pieces may go to
// another folder.
TEST_F(PieceSetTest, SmallSetsAndAnOutputFolder) {
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
  struct Case {
    std::size_t size;
    int32_t pieces;
  };
  // With the 17-byte header, 0 and 983 bytes come to 17 and 1,000 and fit in one block of 1,000.
  // 990 and 999 come to 1,007 and 1,016, so they need a second piece. Each size is below the block
  // size, so the first split of a round, made without AllowSmallSet, is refused.
  for (const Case& c : {Case{0, 1}, Case{983, 1}, Case{990, 2}, Case{999, 2}}) {
    SCOPED_TRACE(c.size);
    Put("s", Random(c.size));
    SplitRequest r;
    r.SourcePath = Path("s");
    r.BlockSize = 1000;
    EXPECT_EQ(SplitFile(r, nullptr).Result, c.size < 1000 ? SplitFileTooSmall : SplitOk);
    r.AllowSmallSet = true;
    r.OutputFolder = Path("out");
    const SplitOutcome o = SplitFile(r, nullptr);
    ASSERT_EQ(o.Result, SplitOk);
    EXPECT_EQ(o.Header.PieceCount, c.pieces);
    ASSERT_EQ(o.Pieces.size(), static_cast<std::size_t>(c.pieces));
    EXPECT_EQ(o.Pieces[0].Path, Path("out/s.D01"));
    EXPECT_FALSE(FileExists(Path("s.D01")));
    const std::string original = Get("s");
    ::unlink(Path("s").c_str());
    // Without an output folder the join writes beside the first piece, so the rebuilt file lands
    // in out. It and a possible second piece are then removed, so that the next size starts
    // without them.
    ASSERT_EQ(JoinPieceSet(Path("out/s.D01"), nullptr).Result, JoinOk);
    EXPECT_TRUE(Get("out/s") == original);
    ::unlink(Path("out/s").c_str());
    ::unlink(Path("out/s.D02").c_str());
  }
}

// The target exists with mode 0640 before the join, and the rebuilt file must take that mode over
// instead of the default for a new file. The mode is set by chmod after the file is written, so
// the umask has no influence on it.
TEST_F(PieceSetTest, ReplacedFileKeepsItsAccessMode) {
  ASSERT_EQ(SplitAndSetAside("m", Random(300), 100).Result, SplitOk);
  Put("m", "old");
  ASSERT_EQ(::chmod(Path("m").c_str(), 0640), 0);
  ASSERT_EQ(JoinPieceSet(Path("m.D01"), nullptr).Result, JoinOk);
  struct stat st{};
  ASSERT_EQ(::stat(Path("m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// --- Join checks, in order, before anything is written ---------------------------------

TEST_F(PieceSetTest, JoinChecksComeInOrderAndWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(PieceSetTest&)> damage;
    JoinResult result;
    int asked;  // times the password was asked
  };
  // The expected number of questions fixes the order of the checks: the set is recognised and its
  // pieces are found before the user is asked for a password. A join that will fail anyway must
  // not ask.
  const std::vector<Case> cases = {
      {"other bytes", [](PieceSetTest& t) { t.Put("s.D01", std::string(40, 'x')); }, JoinNotPieceSet, 0},
      {"shorter than a header", [](PieceSetTest& t) { t.Put("s.D01", std::string("\x06\x09\x06", 3)); },
       JoinNotPieceSet, 0},
      {"no pieces counted",
       [](PieceSetTest& t) { t.PatchHeader("s.D01", [](PieceSetHeader& h) { h.PieceCount = 0; }); },
       JoinNotPieceSet, 0},
      {"piece 3 of 5 missing, with a password",
       [](PieceSetTest& t) {
         // The header now claims a password, yet the expected result is the missing piece with no
         // question asked. This proves that the search for pieces comes before the password.
         t.PatchHeader("s.D01", [](PieceSetHeader& h) { h.HasPassword = 1; });
         ::unlink(t.Path("s.D03").c_str());
       },
       JoinPieceMissing, 0},
      {"last piece lost", [](PieceSetTest& t) { ::unlink(t.Path("s.D05").c_str()); }, JoinPieceMissing, 0},
      {"password cancelled",
       [](PieceSetTest& t) {
         // Any nonzero flag has to count as a password, so 7 is used here instead of 1.
         t.PatchHeader("s.D01", [](PieceSetHeader& h) {
           h.Compressed = 1;  // only a packed set can have a password
           h.HasPassword = 7;
         });
       },
       JoinPasswordCancelled, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SplitAndSetAside("s", Random(430), 100).Result, SplitOk);  // 5 pieces
    c.damage(*this);
    // The listing is taken after the damage, so pieces the case itself removed are not mistaken
    // for changes made by the join.
    const std::set<std::string> before = Listing();
    CountingPrompt prompt(std::nullopt);
    EXPECT_EQ(JoinPieceSet(Path("s.D01"), &prompt).Result, c.result);
    EXPECT_EQ(prompt.asked, c.asked);
    EXPECT_EQ(Listing(), before);
    // The wildcard stands outside the quotes so that the shell expands it, while the folder path
    // stays literal. Clearing the pieces keeps one case's damage out of the next.
    std::system(("rm -f '" + dir_ + "'s*").c_str());
  }
}

TEST_F(PieceSetTest, DamagedSetsFailNamingThePieceAndKeepTheTarget) {
  struct Case {
    const char* what;
    std::function<void(PieceSetTest&)> damage;
    const char* piece;  // named in the failure
  };
  // The set is 250 + 17 = 267 bytes. When the count is patched to 2, pieces D01 and D02 hold only
  // 200 of them, and the failure falls on D02, the last piece counted. Changes to header fields
  // that contradict each other are blamed on D01, where the header is. Truncating D02 to more than
  // MaxBlockSize extends it as a sparse file.
  const std::vector<Case> cases = {
      {"last piece truncated", [](PieceSetTest& t) { ::truncate(t.Path("d.D03").c_str(), 10); }, "d.D03"},
      {"last piece grown", [](PieceSetTest& t) { t.Put("d.D03", std::string(40, 'y')); }, "d.D03"},
      {"piece larger than any block",
       [](PieceSetTest& t) { ::truncate(t.Path("d.D02").c_str(), MaxBlockSize + 1); }, "d.D02"},
      {"sizes disagree",
       [](PieceSetTest& t) { t.PatchHeader("d.D01", [](PieceSetHeader& h) { h.SourceSize += 1; }); }, "d.D01"},
      {"password flag on an uncompressed set",
       [](PieceSetTest& t) { t.PatchHeader("d.D01", [](PieceSetHeader& h) { h.HasPassword = 1; }); }, "d.D01"},
      {"count too small for the data",
       [](PieceSetTest& t) { t.PatchHeader("d.D01", [](PieceSetHeader& h) { h.PieceCount = 2; }); }, "d.D02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SplitAndSetAside("d", Random(250), 100).Result, SplitOk);  // 100, 100, 67
    c.damage(*this);
    Put("d", "keep me");
    const std::set<std::string> before = Listing();
    try {
      JoinPieceSet(Path("d.D01"), nullptr);
      ADD_FAILURE() << "joined a damaged set";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), Kind::DamagedData) << e.what();
      // The failing piece must be available to code through Path() and to the user in the message
      // text.
      EXPECT_EQ(e.Path(), Path(c.piece)) << e.what();
      EXPECT_NE(std::string(e.what()).find(Path(c.piece)), std::string::npos) << e.what();
    }
    EXPECT_EQ(Get("d"), "keep me");
    EXPECT_EQ(Listing(), before);
    std::system(("rm -f '" + dir_ + "'d*").c_str());
  }
}

TEST_F(PieceSetTest, GlueChecksASetWithoutWritingAndNoticesChanges) {
  ASSERT_EQ(SplitAndSetAside("g", Random(250), 100).Result, SplitOk);
  LocatedPieceSet set;
  ASSERT_EQ(LocatePieceSet(Path("g.D01"), set), JoinOk);
  ASSERT_EQ(set.PiecePaths.size(), 3u);
  // The result counts data bytes: 100 + 100 + 67 on disk, less the 17 of the header, gives 250.
  EXPECT_EQ(GluePieces(set, nullptr), 250);

  // A piece that grows after the set was found is not glued as it is.
  std::ofstream(Path("g.D02"), std::ios::binary | std::ios::app) << "x";
  // The set still describes D02 as it was when located, 100 bytes, while the file now has 101. The
  // stream that appended the byte was a temporary and closed at the end of its statement, so the
  // byte is on disk by now.
  try {
    GluePieces(set, nullptr);
    ADD_FAILURE();
  } catch (const PieceSetError& e) {
    EXPECT_EQ(e.GetKind(), Kind::DamagedData);
    EXPECT_EQ(e.Path(), Path("g.D02"));
  }
  EXPECT_EQ(Listing(), (std::set<std::string>{"g.D01", "g.D02", "g.D03"}));
}

TEST_F(PieceSetTest, CompressedSetOfPlainBytesJoinsAsItIs) {
  // Sets stored without compression but marked compressed: the glued data
  // is no container and has the source's size.
  for (const std::string& content : {Random(250), "AACS" + Random(246)}) {
    ASSERT_EQ(SplitAndSetAside("c", content, 100).Result, SplitOk);
    // With the flag set, the join has to look at the glued data to decide whether to unpack. Both
    // contents are 250 bytes, equal to the source size in the header. The second begins with the
    // container's magic, which alone must not make it a container.
    PatchHeader("c.D01", [](PieceSetHeader& h) { h.Compressed = 1; });
    const JoinOutcome o = JoinPieceSet(Path("c.D01"), nullptr);
    ASSERT_EQ(o.Result, JoinOk);
    EXPECT_NE(o.Report.find("Comprimido [SI]\r"), std::string::npos);
    EXPECT_TRUE(Get("c") == content);
  }
}

// --- Piece names on a case-sensitive file system ------------------------------------

TEST_F(PieceSetTest, PiecesAreFoundWithoutRegardToCase) {
  const std::string content = Random(250);
  ASSERT_EQ(SplitAndSetAside("Data.Bin", content, 100).Result, SplitOk);
  // Lowercases the whole name, including the D of the suffix, so that no piece keeps the spelling
  // the split gave it.
  for (const char* n : {"D01", "D02", "D03"}) {
    std::string lower = std::string("data.bin.") + n;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    ASSERT_EQ(::rename(Path(std::string("Data.Bin.") + n).c_str(), Path(lower).c_str()), 0);
  }
  const JoinOutcome o = JoinPieceSet(Path("data.bin.d01"), nullptr);
  ASSERT_EQ(o.Result, JoinOk);
  // The report shows the name found on disk, not one built from the usual capital suffix.
  EXPECT_NE(o.Report.find("   data.bin.d03 Size :"), std::string::npos);
  EXPECT_TRUE(Get("data.bin") == content);

  // Join, test and info follow one rule.
  auto everyCommand = [&](const std::function<void(const char* command, const std::function<void()>&)>& check) {
    check("join", [&] { EXPECT_EQ(JoinPieceSet(Path("data.bin.d01"), nullptr).Result, JoinOk); });
    check("test", [&] { EXPECT_EQ(TestPieceSet(Path("data.bin.d01"), nullptr), JoinOk); });
    check("info", [&] {
      PieceSetDescription d;
      ASSERT_EQ(DescribePieceSet(Path("data.bin.d01"), d), JoinOk);
      ASSERT_EQ(d.Pieces.size(), 3u);
      EXPECT_EQ(d.Pieces[2].Path, Path("data.bin.d03"));
      EXPECT_TRUE(d.Pieces[2].Present);
    });
  };
  everyCommand([](const char* command, const std::function<void()>& run) {
    SCOPED_TRACE(command);
    run();
  });
  // Two candidates for one piece: which one is meant cannot be told.
  Put("DATA.BIN.d02", Get("data.bin.d02"));
  // Piece 2 is looked for as data.bin.D02. Both data.bin.d02 and DATA.BIN.d02 match that apart
  // from case and neither matches exactly, so each command must refuse and name a candidate.
  everyCommand([](const char* command, const std::function<void()>& run) {
    SCOPED_TRACE(command);
    try {
      run();
      ADD_FAILURE() << "an ambiguous piece name was taken";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), PieceSetError::Kind::Refused) << e.what();
      EXPECT_NE(std::string(e.what()).find("DATA.BIN.d02"), std::string::npos) << e.what();
    }
  });
  // An exact name is taken first.
  Put("data.bin.D02", Get("data.bin.d02"));
  // There are now three spellings of piece 2, but data.bin.D02 matches exactly and settles the
  // choice.
  everyCommand([](const char* command, const std::function<void()>& run) {
    SCOPED_TRACE(command);
    run();
  });
}

TEST_F(PieceSetTest, RebuiltNameMustNotBeAPiece) {
  ASSERT_EQ(SplitAndSetAside("y", Random(250), 100).Result, SplitOk);
  // Chosen as "y.D02abcd": the rebuilt name would be y.D02, piece 2 itself.
  ASSERT_EQ(::rename(Path("y.D01").c_str(), Path("y.D02abcd").c_str()), 0);
  // The rebuilt name is the chosen name without its last four characters, normally .D01; here that
  // cuts "y.D02abcd" to "y.D02". Writing there would overwrite a piece of the set being read, so
  // the join must throw and the piece must keep its 100 bytes.
  EXPECT_THROW(JoinPieceSet(Path("y.D02abcd"), nullptr), PieceSetError);
  EXPECT_EQ(SizeOf("y.D02"), 100);
}

// --- I/O failures leave nothing behind -----------------------------------------------

struct IoFailure {
  const char* what;
  IoOp op;
  const char* file;  // suffix of the path that fails
};

void PrintTo(const IoFailure& f, std::ostream* os) { *os << f.what; }

class SplitIoFailureTest : public PieceSetTest, public ::testing::WithParamInterface<IoFailure> {};

// An older set of the same names (3 pieces) stands beside the source while
// a new one (5 pieces) is cut: a failure at any point leaves it as it was,
// and no temporary file behind.
TEST_P(SplitIoFailureTest, KeepsTheOlderSetAndLeavesNoTemporaryFile) {
  const IoFailure& f = GetParam();
  ASSERT_EQ(SplitAndSetAside("src", Random(250, 7), 100).Result, SplitOk);
  // The bytes are compared as well as the names: a half-finished replacement could leave the same
  // listing with mixed contents.
  const std::string older = Get("src.D01") + Get("src.D02") + Get("src.D03");
  Put("src", Random(450));
  const std::set<std::string> before = Listing();
  SplitRequest r;
  r.SourcePath = Path("src");
  r.BlockSize = 100;
  const std::string failing = Path(f.file);
  {
    // The hook sees operations under a piece's final name, even while it is written under a
    // temporary one, and returns the errno to inject or 0 to let the call through. The enclosing
    // scope ends the fault before the folder is examined.
    ScopedIoFault fault([&](IoOp op, const std::string& path) {
      return op == f.op && path == failing ? (op == IoOp::Write ? ENOSPC : EACCES) : 0;
    });
    try {
      SplitFile(r, nullptr);
      ADD_FAILURE() << "no failure reported";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), Kind::Io);
      EXPECT_EQ(e.Path(), failing);
      EXPECT_NE(std::string(e.what()).find(failing), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(Get("src.D01") + Get("src.D02") + Get("src.D03"), older);
}

// The new set has 450 + 17 = 467 bytes, so five pieces, and D04 and D05 have no older file to
// replace. The cases run from opening the source to renaming, so the clean-up is tested with
// differing amounts of work already done.
INSTANTIATE_TEST_SUITE_P(
    Failures, SplitIoFailureTest,
    ::testing::Values(IoFailure{"source_unreadable", IoOp::Open, "src"},
                      IoFailure{"source_read_fails", IoOp::Read, "src"},
                      IoFailure{"folder_not_writable", IoOp::Create, "src.D01"},
                      IoFailure{"disk_full_at_piece_3", IoOp::Write, "src.D03"},
                      IoFailure{"flush_fails_on_last_piece", IoOp::Flush, "src.D05"},
                      // Pieces 1 to 3 already replaced the older ones: they are put back.
                      IoFailure{"rename_fails_on_piece_4", IoOp::Rename, "src.D04"}),
    [](const auto& info) { return std::string(info.param.what); });

// A disk that fills up at piece k (of 6): the split fails naming that piece,
// the older set (4 pieces) survives byte for byte, and nothing else is left.
TEST_F(PieceSetTest, FullDiskKeepsTheOlderSet) {
  // The older set has 367 bytes in four pieces, the new one 567 in six. k covers the first piece,
  // the last one that replaces an older file, and the last of all.
  for (int k : {1, 4, 6}) {
    SCOPED_TRACE(k);
    ASSERT_EQ(SplitAndSetAside("five", Random(350, 3), 100).Result, SplitOk);
    std::string older;
    for (int i = 1; i <= 4; ++i) older += Get("five" + PieceSuffix(i));
    Put("five", Random(550, 4));
    const std::set<std::string> before = Listing();
    SplitRequest r;
    r.SourcePath = Path("five");
    r.BlockSize = 100;
    {
      // For k = 4 the space is 350 bytes: three pieces fit and the fourth stops halfway. For k = 6
      // it is 550, which is 17 short of the 567 needed.
      ScopedDiskSpace space(100 * (k - 1) + 50);  // room for half of piece k
      try {
        SplitFile(r, nullptr);
        ADD_FAILURE() << "the split fitted on a full disk";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), Kind::Io);
        EXPECT_EQ(e.Path(), Path("five" + PieceSuffix(k)));
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(Listing(), before);
    std::string now;
    for (int i = 1; i <= 4; ++i) now += Get("five" + PieceSuffix(i));
    EXPECT_EQ(now, older);
    std::system(("rm -f '" + dir_ + "'five*").c_str());
  }
}

class JoinIoFailureTest : public PieceSetTest, public ::testing::WithParamInterface<IoFailure> {};

TEST_P(JoinIoFailureTest, KeepsTheTargetAndLeavesNoTemporaryFile) {
  const IoFailure& f = GetParam();
  ASSERT_EQ(SplitAndSetAside("j", Random(450), 100).Result, SplitOk);  // 5 pieces
  Put("j", "the user's file");
  const std::set<std::string> before = Listing();
  {
    ScopedIoFault fault([&](IoOp op, const std::string& path) { return op == f.op && path == Path(f.file) ? EIO : 0; });
    try {
      JoinPieceSet(Path("j.D01"), nullptr);
      ADD_FAILURE() << "no failure reported";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), Kind::Io) << e.what();
      // The cases fail on different files, so just the presence of a path is required here, not
      // which one.
      EXPECT_FALSE(e.Path().empty());
    }
  }
  EXPECT_EQ(Get("j"), "the user's file");
  EXPECT_EQ(Listing(), before);
}

// The first two cases fail while the set is read, the others while the rebuilt file is created,
// written, flushed or renamed. In each one the user's own file j must come through unchanged.
INSTANTIATE_TEST_SUITE_P(Failures, JoinIoFailureTest,
                         ::testing::Values(IoFailure{"chosen_unreadable", IoOp::Open, "j.D01"},
                                           IoFailure{"piece_3_unreadable", IoOp::Read, "j.D03"},
                                           // The rebuilt file's operations are seen under its own name.
                                           IoFailure{"folder_not_writable", IoOp::Create, "j"},
                                           IoFailure{"disk_full", IoOp::Write, "j"},
                                           IoFailure{"flush_fails", IoOp::Flush, "j"},
                                           IoFailure{"rename_fails", IoOp::Rename, "j"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace partexa
