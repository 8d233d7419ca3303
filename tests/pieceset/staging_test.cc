// Compressed and protected piece sets: packing before the cut, unpacking
// after the glue, and the checks of a join.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "partexa/container/file_stream.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/container/threads.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

using Kind = PieceSetError::Kind;

// The program's temporary folder lives in a folder of this test's own, so
// that leftovers can be counted without other programs' files.
char tempRoot[] = "/tmp/partexa-staging-tmp-XXXXXX";
// mkdtemp fills in the X characters in place, which is why tempRoot is a writable array and not a
// string constant. If it fails, TMPDIR is left alone and the false result makes SetUp stop each
// test. The exit handler captures nothing, as atexit takes a plain function pointer, and reads the
// global name instead.
bool MakeTestTempRoot() {
  if (!::mkdtemp(tempRoot)) return false;
  ::setenv("TMPDIR", tempRoot, 1);
  std::atexit([] { std::system((std::string("rm -rf '") + tempRoot + "'").c_str()); });
  return true;
}
// Initialised before main runs, so TMPDIR is already in place when the first test asks for the
// temporary folder.
const bool kTempRootReady = MakeTestTempRoot();

// Lists one level of names and does not descend. A folder that cannot be opened gives an empty
// set, the same as an empty folder.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

// Text-like data (compresses) followed by noise (does not).
std::string Sample(std::size_t n, unsigned seed = 1) {
  static const char* kWords[] = {"piece ", "set ", "block ", "the ", "of ", "container ", "bytes\n", "joined "};
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(n);
  while (s.size() < n / 2) s += kWords[gen() % 8];
  // The last word usually runs past the halfway mark and is cut here, so the text half has exactly
  // n / 2 bytes. For n = 1 that is zero, and the single byte is noise.
  s.resize(n / 2);
  while (s.size() < n) s += static_cast<char>(gen());
  return s;
}

// Base of the tests below. It photographs the temporary folder in SetUp and compares it in
// TearDown, so a leftover staging file fails whichever test caused it. A test that puts files of
// its own there has to take the snapshot again.
class StagingTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  StagingTest() : ScratchDir("staging-test") {}
  void SetUp() override {
    ASSERT_TRUE(kTempRootReady);
    tempBefore_ = FilesIn(TempFolder());
  }
  void TearDown() override {
    // Every operation removes the temporary files it made, whatever its outcome.
    EXPECT_EQ(FilesIn(TempFolder()), tempBefore_);
  }

  // The decoder reads through a pointer into the string from Get. Both calls are in one full
  // expression, so the string lives until the header has been decoded. The piece must have at
  // least HeaderSize bytes.
  PieceSetHeader HeaderOf(const std::string& piece) const {
    return PieceSetHeader::DecodeFrom(reinterpret_cast<const uint8_t*>(Get(piece).data()));
  }
  // Changes header fields without touching the data after them, for cases where the set's header
  // contradicts the container.
  void PatchHeader(const std::string& piece, const std::function<void(PieceSetHeader&)>& edit) {
    std::string data = Get(piece);
    PieceSetHeader h = PieceSetHeader::DecodeFrom(reinterpret_cast<const uint8_t*>(data.data()));
    edit(h);
    h.EncodeTo(reinterpret_cast<uint8_t*>(data.data()));
    Put(piece, data);
  }
  // The set's data: the pieces glued without the header.
  std::string Glued(const std::string& name) const {
    // The piece count comes from the header in D01, so pieces of an earlier, longer set are not
    // picked up. Since just the first piece has a header, a single cut at the front of the joined
    // string is enough.
    const PieceSetHeader h = HeaderOf(name + ".D01");
    std::string data;
    for (int32_t i = 1; i <= h.PieceCount; ++i) data += Get(PieceName(name, i));
    return data.substr(HeaderSize);
  }

  // The level is an index into StagingLevelTable, not a coder id: 0 stores, 1 is the fastest zlib
  // and 8 the normal PPM. Compress is set even for index 0. An empty password leaves the set
  // unprotected.
  SplitOutcome Split(const std::string& name, int32_t block, uint8_t level, const std::string& password = "",
                     ProgressSink* progress = nullptr) {
    SplitRequest r;
    r.SourcePath = Path(name);
    r.BlockSize = block;
    r.Compress = true;
    r.LevelIndex = level;
    r.Password.Assign(password);
    return SplitFile(r, progress);
  }
  // Splits `content` as `name` and moves the source away.
  SplitOutcome SplitAndSetAside(const std::string& name, const std::string& content, int32_t block, uint8_t level,
                                const std::string& password = "") {
    Put(name, content);
    SplitOutcome o = Split(name, block, level, password);
    ::unlink(Path(name).c_str());
    return o;
  }
  // Names present in the temporary folder before the test's own operations; TearDown expects
  // exactly these again.
  std::set<std::string> tempBefore_;
};

using FixedPrompt = test_support::CountingPrompt;

// Positions and Show calls go into one list, so their order relative to each other can be checked.
// -1 cannot be confused with a percentage.
class RecordingSink : public ProgressSink {
 public:
  void SetPosition(int percent) override { events.push_back(percent); }
  void Show() override { events.push_back(-1); }
  std::vector<int> events;  // positions, and -1 for each Show
};

// Requests carry the position in this table, so its order matters and not just its contents: index
// 5 has to stay clBzip2Normal and index 8 clPpmNormal. New levels can be added at the end without
// shifting the others.
TEST(StagingLevels, TableListsTheMethodsFromFastestToStrongest) {
  // The classic ten, then the modern levels after them.
  EXPECT_EQ(StagingLevelTable,
            (std::array<uint8_t, 13>{clNone, clZlibFast, clZlibNormal, clZlibMax, clBzip2Fast, clBzip2Normal,
                                     clBzip2Max, clPpmFast, clPpmNormal, clPpmMax, clZstdFast, clZstdNormal,
                                     clZstdMax}));
}

TEST(StagingPassword, KeptInCodePage1252) {
  // The literal is split after \xF1 because the following a is also a hex digit and would be read
  // as part of the escape.
  EXPECT_EQ(PasswordBytes("contraseña", 16), "contrase\xF1" "a");
  EXPECT_EQ(PasswordBytes("€ŒŸ", 16), "\x80\x8C\x9F");  // not Latin-1
  // Sixteen ñ take 32 bytes in UTF-8 but 16 in the code page. The limit of 16 applies to the
  // converted bytes, so this password is accepted.
  EXPECT_EQ(PasswordBytes(std::string(16 * 2, '\0').replace(0, 32, "ññññññññññññññññ"), 16).size(), 16u);
  // The three are refused for different reasons: characters that the code page lacks, a UTF-8 lead
  // byte with nothing after it, and one character over the limit. The message must not repeat the
  // password, since errors may be displayed or logged.
  for (const std::string& refused : {std::string("日本"), std::string("ok\xC3"), std::string(17, 'x')}) {
    try {
      PasswordBytes(refused, 16);
      ADD_FAILURE() << "accepted";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), Kind::Refused);
      EXPECT_EQ(std::string(e.what()).find(refused), std::string::npos) << "the message quotes the password";
    }
  }
  // A join may take longer passwords than the 16 characters used for splitting above; 255 must
  // pass.
  EXPECT_EQ(PasswordBytes(std::string(255, 'x'), kMaxJoinPasswordLength).size(), 255u);
}

// --- Round trips ----------------------------------------------------------------------

struct RoundTrip {
  // Index into StagingLevelTable, not the coder id that the container stores.
  uint8_t level;
  const char* password;
  int32_t size;
  int32_t block;  // piece block size
};

void PrintTo(const RoundTrip& r, std::ostream* os) {
  *os << "level " << int{r.level} << (*r.password ? " with password" : "") << ", " << r.size << " bytes in "
      << r.block << "-byte pieces";
}

class RoundTripTest : public StagingTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, JoinGivesTheSourceBack) {
  const RoundTrip& c = GetParam();
  // The size doubles as the seed, so cases of different sizes also get different contents.
  const std::string content = Sample(static_cast<std::size_t>(c.size), c.size);
  Put("f", content);
  ASSERT_EQ(Split("f", c.block, c.level, c.password).Result, SplitOk);
  Put("f", "an older file");  // the join replaces it

  const PieceSetHeader h = HeaderOf("f.D01");
  EXPECT_EQ(h.SourceSize, c.size);
  EXPECT_EQ(h.HasPassword, *c.password ? 1 : 0);
  const std::string glued = Glued("f");
  // CutSize counts the bytes that were cut into pieces: the container when the set is packed, the
  // source itself at level index 0. SourceSize is the original size in both cases.
  ASSERT_EQ(static_cast<int64_t>(glued.size()), h.CutSize);
  if (c.level == 0) {
    // A stored set is marked compressed unless its source could pass for a container, meaning that
    // it starts with the magic and has at least the 128 bytes of a container header. Sample begins
    // with words, so these cases expect 1.
    EXPECT_EQ(h.Compressed, content.rfind("AACS", 0) == 0 && c.size >= 128 ? 0 : 1);
    EXPECT_TRUE(glued == content);
  } else {
    EXPECT_EQ(h.Compressed, 1);
    EXPECT_EQ(glued.substr(0, 4), "AACS");
    // Byte 20 of the container holds the coder id, so the index has to be looked up in the table
    // before comparing. Byte 22 tells whether it is protected.
    EXPECT_EQ(static_cast<uint8_t>(glued[20]), StagingLevelTable[c.level]);
    EXPECT_EQ(glued[22], *c.password ? 1 : 0);
  }

  FixedPrompt prompt{std::string(c.password)};
  const JoinOutcome j = JoinPieceSet(Path("f.D01"), &prompt);
  ASSERT_EQ(j.Result, JoinOk);
  // Checked before the test command below runs, because that one asks for the password again
  // through the same prompt.
  EXPECT_EQ(prompt.asked, *c.password ? 1 : 0);
  EXPECT_TRUE(Get("f") == content);
  EXPECT_EQ(TestPieceSet(Path("f.D01"), &prompt), JoinOk);
}

// Builds sizes around the block limits of each level. Level index 0 gets no password because a
// split refuses one there.
std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> cases;
  for (uint8_t level = 0; level <= 9; ++level) {
    const int32_t blockSize = BlockSizeForLevel(StagingLevelTable[level]);
    std::vector<const char*> passwords{""};
    if (level != 0) passwords.push_back("contraseña");
    for (const char* pw : passwords) {
      // A container holds at least its 128-byte header and one record.
      cases.push_back({level, pw, level == 0 ? 18 : 1, level == 0 ? 18 : 100});
      cases.push_back({level, pw, 5000, 999});
      if (level == 9 && *pw) continue;  // the largest model: few cases
      // Odd levels get one byte more than a block, so a second block holds a single byte; even
      // levels get one byte less, so the only block is not quite full.
      cases.push_back({level, pw, blockSize + (level % 2 ? 1 : -1), 100000});
    }
  }
  cases.push_back({2, "", 1048576, 1048576 / 8});  // exactly one block
  cases.push_back({5, "x", 2 * 1572864 + 7, 700000});
  return cases;
}

// The cases have no names of their own and are numbered by GoogleTest; PrintTo above tells which
// level, password and sizes a failure belongs to.
INSTANTIATE_TEST_SUITE_P(AllLevels, RoundTripTest, ::testing::ValuesIn(RoundTrips()));

TEST_F(StagingTest, PieceBoundariesOfTheContainer) {
  // The size checks apply to the container, not to the source.
  const std::string content = Sample(40000);
  Put("b", content);
  ASSERT_EQ(Split("b", 5000, 2).Result, SplitOk);
  const int32_t cut = HeaderOf("b.D01").CutSize;
  // The container must be smaller than the source for the next check to mean anything. With a
  // block of cut + 1 the 40,000-byte source would be large enough, so a refusal can come only from
  // the container's size.
  ASSERT_LT(cut, 40000);
  std::system(("rm -f '" + dir_ + "'b.D*").c_str());
  EXPECT_EQ(Split("b", cut + 1, 2).Result, SplitFileTooSmall);
  EXPECT_EQ(Listing(), std::set<std::string>{"b"});

  // With the 17-byte header the set has cut + 17 bytes. A block of cut leaves 17 for the second
  // piece and a block of cut - 1 leaves 18. Half the total gives two equal pieces, or a third
  // piece of one byte when the total is odd.
  for (int32_t block : {cut, (cut + 17) / 2, cut - 1}) {
    SCOPED_TRACE(block);
    ASSERT_EQ(Split("b", block, 2).Result, SplitOk);
    ::rename(Path("b").c_str(), Path("aside").c_str());
    // The source was renamed out of the way, so b is a newly rebuilt file. The next round splits
    // that file in turn.
    ASSERT_EQ(JoinPieceSet(Path("b.D01"), nullptr).Result, JoinOk);
    EXPECT_TRUE(Get("b") == content);
    std::system(("rm -f '" + dir_ + "'b.D*").c_str());
  }
}

TEST_F(StagingTest, SourceInTheTemporaryFolderIsStagedUnderAnotherName) {
  const std::string source = TempFolder() + "inside";
  const std::string content = Sample(20000);
  std::ofstream(source, std::ios::binary) << content;
  // The source now counts as part of the starting state, since the test put it there itself.
  tempBefore_ = FilesIn(TempFolder());
  SplitRequest r;
  r.SourcePath = source;
  r.BlockSize = 1000;
  r.Compress = true;
  r.LevelIndex = 1;
  ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
  std::ifstream in(source, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content);
  // Removes the source together with the pieces cut beside it in the temporary folder. The
  // snapshot is then renewed so that TearDown compares against the folder without them.
  std::system(("rm -f '" + source + "'*").c_str());
  tempBefore_ = FilesIn(TempFolder());
}

TEST_F(StagingTest, StageAndUnstageOnTheirOwn) {
  const std::string content = Sample(70000);
  Put("s", content);
  // StageSource writes the container as a file in the temporary folder and returns its path. The
  // caller owns that file; UnstageContainer leaves it in place, which is why it can be tried three
  // times here.
  const std::string staged = StageSource(Path("s"), 5, "clave", nullptr);
  EXPECT_EQ(ExtractFilePath(staged), TempFolder());
  EXPECT_NE(ExtractFileName(staged), "s");
  // A wrong password is an ordinary outcome, while giving none for a protected container is an
  // exception. Neither may create the output file, which the listing confirms.
  EXPECT_EQ(UnstageContainer(staged, "otra", Path("out")), UnstageOutcome::OpenFailed);
  EXPECT_THROW(UnstageContainer(staged, "", Path("out")), PieceSetError);  // not a wrong password
  EXPECT_EQ(Listing(), std::set<std::string>{"s"});
  EXPECT_EQ(UnstageContainer(staged, "clave", Path("out")), UnstageOutcome::Done);
  EXPECT_TRUE(Get("out") == content);
  // Without this the staged container would still be there in TearDown and fail the test.
  DeleteFile(staged);
}

// --- Progress --------------------------------------------------------------------------

TEST_F(StagingTest, ProgressRunsWhilePackingThenAgainWhileCutting) {
  // Three blocks of 524,288 bytes and 100 bytes more, so packing takes several steps and has
  // positions to report between 0 and 100.
  Put("p", Sample(3 * 524288 + 100));
  RecordingSink sink;
  ASSERT_EQ(Split("p", 200000, 1, "", &sink).Result, SplitOk);
  const std::vector<int>& e = sink.events;
  // Packing: every position is shown at once and never goes back.
  const auto drop = std::find(e.begin() + 1, e.end(), 0);
  ASSERT_NE(drop, e.end());
  // The packing phase itself opens with 0, so the search for the split point starts at the second
  // event and stops at the 0 that opens the cutting phase. That second 0 belongs to neither list.
  std::vector<int> packing(e.begin(), drop), cutting(drop + 1, e.end());
  ASSERT_GE(packing.size(), 4u);
  EXPECT_EQ(packing.front(), 0);
  // The packing events come in pairs of position and Show, so the last position is the one before
  // the final -1.
  EXPECT_EQ(packing[packing.size() - 2], 100);
  std::vector<int> shown;
  for (std::size_t i = 0; i < packing.size(); i += 2) {
    EXPECT_EQ(packing[i + 1], -1) << "not shown at once";
    shown.push_back(packing[i]);
  }
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  // More than three distinct values means at least two positions besides 0 and 100, so jumping
  // from start to finish is not enough.
  EXPECT_GT(std::set<int>(shown.begin(), shown.end()).size(), 3u) << "no progress between chunks";
  // Then cutting runs to 100 again, only setting positions.
  ASSERT_FALSE(cutting.empty());
  EXPECT_TRUE(std::is_sorted(cutting.begin(), cutting.end()));
  EXPECT_EQ(cutting.back(), 100);
  // A first value above 0 in a sorted list also rules out -1, so Show was not called while
  // cutting.
  EXPECT_EQ(cutting.front() > 0, true);
}

// --- Passwords ---------------------------------------------------------------------------

TEST_F(StagingTest, WrongOrMissingPasswordsRebuildNothing) {
  const std::string content = Sample(30000);
  ASSERT_EQ(SplitAndSetAside("w", content, 5000, 8, "contraseña€").Result, SplitOk);
  Put("w", "keep me");
  const std::set<std::string> before = Listing();
  struct Case {
    std::optional<std::string> answer;
    JoinResult result;
  };
  // The near misses matter: n in place of ñ, and a trailing space. Both must be refused, so the
  // password is neither simplified nor trimmed. An empty answer is a wrong password, while no
  // answer at all is a cancellation.
  for (const Case& c : {Case{std::string("wrong"), JoinWrongPassword}, Case{std::string(), JoinWrongPassword},
                        Case{std::string("contrasena€"), JoinWrongPassword},
                        Case{std::string("contraseña€ "), JoinWrongPassword},
                        Case{std::nullopt, JoinPasswordCancelled}}) {
    SCOPED_TRACE(c.answer.value_or("(cancelled)"));
    FixedPrompt prompt{c.answer};
    EXPECT_EQ(JoinPieceSet(Path("w.D01"), &prompt).Result, c.result);
    EXPECT_EQ(TestPieceSet(Path("w.D01"), &prompt), c.result);
    EXPECT_EQ(Get("w"), "keep me");
    EXPECT_EQ(Listing(), before);
  }
  // With no prompt to ask, a protected set ends as cancelled instead of failing as a wrong
  // password.
  EXPECT_EQ(JoinPieceSet(Path("w.D01"), nullptr).Result, JoinPasswordCancelled);

  // The key is made from the code page 1252 bytes of the password.
  const std::string glued = Glued("w");
  Put("container", glued);
  // Opens the glued container directly, past the conversion done by the join. The code page bytes,
  // with F1 for ñ and 80 for €, must open it, and the UTF-8 spelling of the same password must
  // not.
  EXPECT_NO_THROW(TPLXFileStream(Path("container"), fmOpenRead, "contrase\xF1" "a\x80", clNone, 0));
  EXPECT_THROW(TPLXFileStream(Path("container"), fmOpenRead, "contraseña€", clNone, 0), std::exception);
  ::unlink(Path("container").c_str());

  FixedPrompt right{std::string("contraseña€")};
  ASSERT_EQ(JoinPieceSet(Path("w.D01"), &right).Result, JoinOk);
  EXPECT_TRUE(Get("w") == content);
}

// A failed password check is damage when the container header shows it: a
// field shown to be wrong, whatever the password, or a check block or check
// CRC that is damaged while the password given opens the first block (for
// every coder). Otherwise it stays JoinWrongPassword, which the front ends
// word as "wrong password, or the set's first piece is damaged": a damaged
// check under a wrong password cannot be told from a wrong password.
TEST_F(StagingTest, FailedPasswordCheckIsDamageWhenTheHeaderShowsIt) {
  struct Case {
    const char* what;
    const char* password;
    // Each offset is written as 17 plus a position in the container header. The check CRC is at 8
    // and the check block starts at 28, so 17 + 28 + 99 reaches container byte 127, the last of
    // the 128-byte header.
    int offset;  // in the first piece (the container header starts at 17); -1: none
    uint8_t xorWith;
    // True when the join must throw DamagedData, false when it must return JoinWrongPassword.
    bool damage;
    uint8_t level = 1;  // level index: 1 zlib, 4 bzip2, 7 PPM
  };
  const Case cases[] = {
      {"wrong password", "otra", -1, 0, false},
      {"wrong password, PPM", "otra", -1, 0, false, 7},
      {"wrong password, bzip2", "otra", -1, 0, false, 4},
      {"check CRC, wrong password", "otra", 17 + 8, 0x01, false},
      {"check block, wrong password", "otra", 17 + 28 + 50, 0x80, false},
      {"check CRC", "clave", 17 + 8, 0x01, true},
      {"check block", "clave", 17 + 28 + 50, 0x80, true},
      {"check block, bzip2", "clave", 17 + 28, 0x01, true, 4},
      {"check block, PPM", "clave", 17 + 28 + 99, 0x10, true, 7},
      {"block count, wrong password", "otra", 17 + 12, 0x02, true},
      {"block count", "clave", 17 + 12, 0x02, true},  // the password opens: the chain is damaged
      {"packing method, wrong password", "otra", 17 + 20, 0x40, true},
      {"reserved size, wrong password", "otra", 17 + 23, 0x01, true},
      {"version, wrong password", "otra", 17 + 16, 0x01, true},
      {"reserved byte, wrong password", "otra", 17 + 27, 0x04, true},
      {"encryption flag, wrong password", "otra", 17 + 22, 0x80, true},
  };
  // Half of the 1,100,000 bytes is text, 550,000 in all, which is more than one zlib-fast block of
  // 524,288. The first block is therefore pure text and packs small enough for the first
  // 100,000-byte piece.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first block (text) packs into the first piece: nothing after it
    // is read to tell a wrong password from a damaged check.
    ASSERT_EQ(SplitAndSetAside("h", Sample(1100000), 100000, c.level, "clave").Result, SplitOk);
    if (c.offset >= 0) {
      std::string first = Get("h.D01");
      auto& byte = first[static_cast<std::size_t>(c.offset)];
      // The mask is nonzero in each case that gets here, so the byte is certain to change whatever
      // value it had.
      byte = static_cast<char>(byte ^ c.xorWith);
      Put("h.D01", first);
    }
    FixedPrompt prompt{std::string(c.password)};
    if (c.damage) {
      try {
        JoinPieceSet(Path("h.D01"), &prompt);
        ADD_FAILURE() << "not reported as damage";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), PieceSetError::Kind::DamagedData) << e.what();
        EXPECT_EQ(e.Path(), Path("h.D01")) << e.what();
        // With the right password and a changed block count, the header check passes and the
        // failure comes from the chain of blocks, so its message differs. The same damage under a
        // wrong password must still be found in the header.
        if (std::string(c.what) != "block count") {
          EXPECT_NE(std::string(e.what()).find("the container's header is damaged"), std::string::npos) << e.what();
        }
      }
    } else {
      EXPECT_EQ(JoinPieceSet(Path("h.D01"), &prompt).Result, JoinWrongPassword);
    }
    EXPECT_FALSE(FileExists(Path("h")));
  }
}

// Opening the container with a password can fail for reasons that are not
// the password's: those are reported as what they are, never as "wrong
// password".
TEST_F(StagingTest, OnlyARefusedPasswordIsAWrongPassword) {
  ASSERT_EQ(SplitAndSetAside("e", Sample(30000), 5000, 2, "clave").Result, SplitOk);
  Put("e", "keep me");
  const std::set<std::string> before = Listing();
  // Once the password is given, the first piece is opened again to read
  // the container's header from it: that opening fails.
  FixedPrompt prompt{std::string("clave")};
  // Wraps a failure so that it strikes only after the password was asked; opening the same piece
  // earlier, to read the set's header, goes through. fail is copied into the hook because the
  // parameter is gone once this lambda returns, while the prompt is shared by reference.
  auto failOpenOnceAsked = [&](std::function<int()> fail) {
    return [&, fail](IoOp op, const std::string& path) {
      if (op == IoOp::Open && path == Path("e.D01") && prompt.asked > 0) return fail();
      return 0;
    };
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "join" : "test");
    auto run = [&] {
      // The counter is cleared before each run. Otherwise the second use of the hook would fail at
      // the very first opening, before the password is asked.
      prompt.asked = 0;
      if (attempt == 0) return JoinPieceSet(Path("e.D01"), &prompt).Result;
      return TestPieceSet(Path("e.D01"), &prompt);
    };
    {
      ScopedIoFault fault(failOpenOnceAsked([] { return EMFILE; }));
      try {
        run();
        ADD_FAILURE() << "no failure";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), Kind::Io) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::strerror(EMFILE)), std::string::npos) << e.what();
      }
    }
    {
      // The hook throws instead of returning an error, hence the explicit return type. Running out
      // of memory must come out as bad_alloc, neither turned into a PieceSetError nor taken for a
      // refused password.
      ScopedIoFault fault(failOpenOnceAsked([]() -> int { throw std::bad_alloc(); }));
      EXPECT_THROW(run(), std::bad_alloc);
    }
    EXPECT_EQ(Get("e"), "keep me");
    EXPECT_EQ(Listing(), before);
    // With the faults gone, a password differing in its last letter must give the ordinary result,
    // showing that the two kinds of failure are kept apart.
    FixedPrompt wrong{std::string("clavo")};
    EXPECT_EQ(attempt == 0 ? JoinPieceSet(Path("e.D01"), &wrong).Result : TestPieceSet(Path("e.D01"), &wrong),
              JoinWrongPassword);
  }
}

TEST_F(StagingTest, SplitRefusesPasswordsItCannotKeep) {
  Put("r", Sample(5000));
  struct Case {
    const char* what;
    bool compress;
    uint8_t level;
    std::string password;
  };
  // Passwords live in the container's encryption, so neither an uncompressed split nor level index
  // 0 can keep one. The last case uses the table's length as the index, one past its final entry.
  for (const Case& c : {Case{"no compression", false, 8, "secret"}, Case{"stored without compression", true, 0, "secret"},
                        Case{"17 characters", true, 8, std::string(17, 'a')},
                        Case{"outside the code page", true, 8, "пароль"},
                        Case{"level beyond the table", true, kStagingLevelCount, ""}}) {
    SCOPED_TRACE(c.what);
    SplitRequest r;
    r.SourcePath = Path("r");
    r.BlockSize = 1000;
    r.Compress = c.compress;
    r.LevelIndex = c.level;
    r.Password.Assign(c.password);
    try {
      SplitFile(r, nullptr);
      ADD_FAILURE() << "not refused";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), Kind::Refused) << e.what();
    }
    EXPECT_EQ(Listing(), std::set<std::string>{"r"});
  }
  // The limit is met exactly: 16 characters in the code page, though 33 bytes in UTF-8.
  EXPECT_EQ(Split("r", 1000, 8, "ñññññññññññññññ€").Result, SplitOk);  // 16 characters
}

// --- Stored without compression --------------------------------------------------------

TEST_F(StagingTest, SourceThatLooksLikeAContainerComesBackAsItIs) {
  // A real container file, classic or modern, protected or not, split at
  // level index 0, is not unpacked on join.
  Put("inner", Sample(10000));
  const auto containerFile = [&](uint8_t level, const std::string& password) {
    {
      // The inner scope destroys the stream before the file is read back, so the container is
      // complete by then.
      TPLXFileStream c(Path("container"), fmCreate, password, level, 0);
      c.LoadFromFile(Path("inner"));
    }
    return Get("container");
  };
  for (const std::string& content :
       {containerFile(clZlibNormal, ""), containerFile(clZlibNormal, "pw"), containerFile(clZstdNormal, ""),
        containerFile(clZstdNormal, "pw"), "AACS" + Sample(124), "AACS" + Sample(123), "AACZ" + Sample(124)}) {
    SCOPED_TRACE(content.size());
    Put("a", content);
    ASSERT_EQ(Split("a", 100, 0).Result, SplitOk);
    // The shortest samples lie on either side of the limit. 4 + 124 is 128 bytes, enough for a
    // container header, so the set is marked uncompressed and the join will not try to unpack it.
    // 4 + 123 is 127, too short to be taken for a container, and keeps the mark.
    EXPECT_EQ(HeaderOf("a.D01").Compressed, content.size() >= 128 ? 0 : 1);
    ::unlink(Path("a").c_str());
    // No prompt is given, yet sources that are themselves protected containers must join: their
    // password concerns the inner file, not this set.
    ASSERT_EQ(JoinPieceSet(Path("a.D01"), nullptr).Result, JoinOk);
    EXPECT_TRUE(Get("a") == content);
    std::system(("rm -f '" + dir_ + "'a*").c_str());
  }
}

// --- Damage ----------------------------------------------------------------------------

TEST_F(StagingTest, DamagedSetsFailNamingWhatFailedAndKeepTheTarget) {
  struct Case {
    const char* what;
    const char* password;
    std::function<void(StagingTest&)> damage;
    const char* named;  // in the message
  };
  // 600,000 bytes at zlib-fast: two blocks over many 20,000-byte pieces.
  auto flipInPiece = [](int piece, int offset) {  // piece 0: the last one
    return [=](StagingTest& t) {
      // The number of the last piece depends on how well the data packed, so it is read from the
      // header when the damage is done, not when the case is built.
      const std::string name = PieceName("d", piece > 0 ? piece : t.HeaderOf("d.D01").PieceCount);
      std::string data = t.Get(name);
      data[static_cast<std::size_t>(offset)] ^= 0x40;
      t.Put(name, data);
    };
  };
  // Lowers the piece count and the cut size to match the missing piece. The set then looks
  // complete from outside, and the loss has to be noticed inside the container.
  auto lastPieceLost = [](StagingTest& t) {
    const PieceSetHeader h = t.HeaderOf("d.D01");
    const std::string last = PieceName("d", h.PieceCount);
    const auto lost = static_cast<int32_t>(t.Get(last).size());
    ::unlink(t.Path(last).c_str());
    t.PatchHeader("d.D01", [&](PieceSetHeader& p) {
      p.PieceCount -= 1;
      p.CutSize -= lost;
    });
  };
  // The 600,000 bytes make one block of 524,288 and one of 75,712. Byte 100 of piece 2 lies near
  // the start of the set and so in block 1, while the last piece belongs to block 2. The expected
  // texts are fragments, since the full range of pieces depends on the packed size.
  const std::vector<Case> cases = {
      {"payload byte flipped", "", flipInPiece(2, 100), "block 1 of 2 (in d.D01 to d.D"},
      {"payload byte flipped, protected", "pw", flipInPiece(2, 100), "block 1 of 2"},
      {"second block flipped", "", flipInPiece(0, 10), "block 2 of 2"},
      {"last piece lost", "", lastPieceLost, "block 2 of 2 (in d.D"},
      {"last piece lost, protected", "pw", lastPieceLost, "is cut short"},
      {"source size differs", "",
       [](StagingTest& t) { t.PatchHeader("d.D01", [](PieceSetHeader& h) { h.SourceSize += 1; }); },
       "the set's header says"},
      {"password flag on an unprotected set", "",
       [](StagingTest& t) { t.PatchHeader("d.D01", [](PieceSetHeader& h) { h.HasPassword = 1; }); },
       "not an encrypted container"},
      {"password flag lost", "pw",
       [](StagingTest& t) { t.PatchHeader("d.D01", [](PieceSetHeader& h) { h.HasPassword = 0; }); },
       "protected container"},
      {"container header damaged", "",
       [](StagingTest& t) {
         std::string data = t.Get("d.D01");
         data[HeaderSize + 4] = 0;  // block size 0
         data[HeaderSize + 5] = 0;
         data[HeaderSize + 6] = 0;
         t.Put("d.D01", data);
       },
       "d.D01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SplitAndSetAside("d", Sample(600000, 3), 20000, 1, c.password).Result, SplitOk);
    c.damage(*this);
    Put("d", "keep me");
    const std::set<std::string> before = Listing();
    FixedPrompt prompt{std::string(c.password)};
    // Joining and testing must report the same damage, so each case runs through both. The test
    // command writes no file, and the join must leave the existing one alone.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        if (attempt == 0) {
          JoinPieceSet(Path("d.D01"), &prompt);
        } else {
          TestPieceSet(Path("d.D01"), &prompt);
        }
        ADD_FAILURE() << (attempt == 0 ? "joined" : "tested") << " a damaged set";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), Kind::DamagedData) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(Get("d"), "keep me");
    EXPECT_EQ(Listing(), before);
    std::system(("rm -f '" + dir_ + "'d*").c_str());
  }
}

TEST_F(StagingTest, FailuresWhilePackingLeaveNothing) {
  Put("f", Sample(50000));
  struct Case {
    IoOp op;
    const char* path;  // the file that fails
  };
  // The failures strike at different stages: reading the source, creating the first and a later
  // piece, writing, and flushing. The password makes the packing step encrypt as well.
  for (const Case& c : {Case{IoOp::Read, "f"}, Case{IoOp::Create, "f.D01"}, Case{IoOp::Create, "f.D07"},
                        Case{IoOp::Write, "f.D03"}, Case{IoOp::Flush, "f.D30"}}) {
    SCOPED_TRACE(c.path);
    ScopedIoFault fault([&](IoOp op, const std::string& path) { return op == c.op && path == Path(c.path) ? EIO : 0; });
    EXPECT_THROW(Split("f", 1000, 2, "pw"), PieceSetError);
    EXPECT_EQ(Listing(), std::set<std::string>{"f"});
  }
}

// The container goes straight into the pieces: the only files a packed
// split makes are the pieces, under temporary names beside them.
TEST_F(StagingTest, PackedSplitMakesNoFileButThePieces) {
  Put("f", Sample(3 * 524288 + 999));
  std::vector<std::string> made;
  // Lets each operation through and serves only to record the paths of the files being created.
  ScopedIoFault fault([&](IoOp op, const std::string& path) {
    if (op == IoOp::Create) made.push_back(path);
    return 0;
  });
  ASSERT_EQ(Split("f", 300000, 1, "pw").Result, SplitOk);
  ASSERT_FALSE(made.empty());
  for (const std::string& path : made) {
    // The folder is compared exactly, so a container staged in the temporary folder would be
    // caught here. The name may be a piece's own or start with the stem used for temporary files
    // beside f.
    EXPECT_EQ(ExtractFilePath(path), dir_) << path;
    const std::string name = ExtractFileName(path);
    EXPECT_TRUE(name.rfind("f.D", 0) == 0 || name.rfind(BesideStem("f"), 0) == 0) << path;
  }
}

// --- Worker threads ------------------------------------------------------------------

// Sets the container's thread count for a scope.
struct ThreadCount {
  // The destructor sets 0 instead of the value found before, so these scopes must not be nested:
  // the end of an inner one would also cancel the outer setting.
  explicit ThreadCount(int n) { SetThreadCountSetting(n); }
  ~ThreadCount() { SetThreadCountSetting(0); }
};

TEST_F(StagingTest, DamageInAManyBlockSetIsReportedAlikeAtOneAndTwoThreads) {
  // 14 blocks of zlib-fast; block 9 damaged, and block 12 after it too.
  const std::string content = Sample(14 * 524288 - 1000, 5);
  std::string messages[2];
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    ThreadCount count(threads);
    ASSERT_EQ(SplitAndSetAside("m", content, 1000000, 1).Result, SplitOk);
    std::string glued = Glued("m");
    // Reads the block offsets from an undamaged copy in memory, because the position of a packed
    // block cannot be computed from the source size.
    const TPLXContainerInfo info = [&] {
      MemoryStream ms(std::vector<uint8_t>(glued.begin(), glued.end()));
      return ReadContainerInfo(ms);
    }();
    ASSERT_EQ(info.records.size(), 14u);
    // These indexes count from 0, so they are blocks 9 and 12 in the messages, which count from 1.
    for (int block : {8, 11}) {
      const std::size_t at = HeaderSize + info.offsets[static_cast<std::size_t>(block)] + 16 + 50;
      // Turns a position in the set into a piece and an offset within it, as all pieces but the
      // last hold 1,000,000 bytes. Position 3,500,000, for example, is offset 500,000 of piece 4.
      const std::string piece = PieceName("m", static_cast<int32_t>(at / 1000000) + 1);
      std::string data = Get(piece);
      data[at % 1000000] ^= 0x10;
      Put(piece, data);
    }
    FixedPrompt prompt{std::string()};
    try {
      TestPieceSet(Path("m.D01"), &prompt);
      ADD_FAILURE() << "tested a damaged set";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), Kind::DamagedData);
      messages[threads - 1] = e.what();
    }
    Put("m", "keep me");
    EXPECT_THROW(JoinPieceSet(Path("m.D01"), &prompt), PieceSetError);
    EXPECT_EQ(Get("m"), "keep me");
    std::system(("rm -f '" + dir_ + "'m*").c_str());
  }
  // With two threads, block 12 may be found bad before block 9 is finished. The message must name
  // the earliest damaged block all the same and be identical for both thread counts.
  EXPECT_NE(messages[0].find("block 9 of 14"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0], messages[1]);
}

TEST_F(StagingTest, IoFailureInThePipelineLeavesNothing) {
  // Six blocks at 2 threads: the third read of the source, the third write
  // of a piece, or one of the last reads of the pieces (while the last
  // blocks are decoded) fails.
  const std::string content = Sample(6 * 524288 - 77, 6);
  ThreadCount count(2);
  struct Case {
    IoOp op;
    bool split;
  };
  for (const Case& c : {Case{IoOp::Read, true}, Case{IoOp::Write, true}, Case{IoOp::Read, false}}) {
    SCOPED_TRACE(static_cast<int>(c.op));
    Put("p", content);
    int failAt = 3;
    if (!c.split) {
      ASSERT_EQ(Split("p", 1000000, 1, "pw").Result, SplitOk);
      int reads = 0;
      // A first, undisturbed join counts the reads of the pieces, because their number depends on
      // the packed size and the buffering.
      ScopedIoFault counting([&](IoOp op, const std::string& path) {
        reads += op == IoOp::Read && path.rfind(Path("p.D"), 0) == 0;
        return 0;
      });
      FixedPrompt prompt{std::string("pw")};
      ASSERT_EQ(JoinPieceSet(Path("p.D01"), &prompt).Result, JoinOk);
      // Picks the third read from the end: with 10 reads the 8th fails and two would still follow.
      failAt = reads - 2;
    }
    const std::set<std::string> before = Listing();
    int seen = 0;
    ScopedIoFault fault([&](IoOp op, const std::string& path) {
      if (op != c.op) return 0;
      // Selects what is counted: the source when a split reads, and the pieces when a split writes
      // or a join reads.
      const bool counted = c.op == IoOp::Read && c.split ? path == Path("p") : path.rfind(Path("p.D"), 0) == 0;
      // The counter moves only for matching operations, and the comparison is for equality, so a
      // single call fails and later ones succeed. An error lost between the threads would then
      // show as a missing exception.
      return counted && ++seen == failAt ? EIO : 0;
    });
    FixedPrompt prompt{std::string("pw")};
    if (c.split) {
      EXPECT_THROW(Split("p", 1000000, 1, "pw"), PieceSetError);
    } else {
      EXPECT_THROW(JoinPieceSet(Path("p.D01"), &prompt), PieceSetError);
    }
    // Proves that the chosen operation was reached, so the exception was not due to something
    // earlier.
    EXPECT_GE(seen, failAt);
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Get("p"), content);
    std::system(("rm -f '" + dir_ + "'p*").c_str());
  }
}

// --- Description -----------------------------------------------------------------------

TEST_F(StagingTest, DescriptionNamesMissingPiecesAndTheContainer) {
  // The noise half alone is 300,000 bytes and does not shrink, so with the headers there are at
  // least four pieces and D04 exists to be removed.
  ASSERT_EQ(SplitAndSetAside("i", Sample(600000), 100000, 8, "pw").Result, SplitOk);
  ::unlink(Path("i.D02").c_str());
  ::unlink(Path("i.D04").c_str());
  PieceSetDescription d;
  // Unlike a join, the description succeeds with pieces missing and marks them as absent. The
  // first piece holds both headers, which is enough for the container's details.
  ASSERT_EQ(DescribePieceSet(Path("i.D01"), d), JoinOk);
  std::vector<std::string> missing;
  for (const PieceDescription& p : d.Pieces)
    if (!p.Present) missing.push_back(p.Path);
  EXPECT_EQ(missing, (std::vector<std::string>{Path("i.D02"), Path("i.D04")}));
  EXPECT_EQ(d.Pieces[0].Size, 100000);
  ASSERT_TRUE(d.Container);
  EXPECT_TRUE(d.Container->IsContainer);
  EXPECT_EQ(d.Container->Level, clPpmNormal);
  EXPECT_EQ(d.Container->BlockSize, 1048576);
  // 600,000 bytes fit in one block of 1,048,576.
  EXPECT_EQ(d.Container->BlockCount, 1);
  EXPECT_TRUE(d.Container->Protected);

  // Not a set; a set of plain bytes has no container.
  Put("x.D01", "not a piece set at all");
  EXPECT_EQ(DescribePieceSet(Path("x.D01"), d), JoinNotPieceSet);
  Put("y", Sample(500));
  ASSERT_EQ(Split("y", 100, 0).Result, SplitOk);
  ASSERT_EQ(DescribePieceSet(Path("y.D01"), d), JoinOk);
  // Level index 0 marks the set as compressed, so a container description is present, but it has
  // to say that the data is not a container.
  ASSERT_TRUE(d.Container);
  EXPECT_FALSE(d.Container->IsContainer);
}

}  // namespace
}  // namespace partexa
