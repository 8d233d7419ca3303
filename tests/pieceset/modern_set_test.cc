// Sets packed at the modern levels: each level, with and without a
// password, gives the very same set at 1, 2 and 7 threads and the source
// back; a damaged block is named with its pieces; a container of a
// signature the reader does not know is refused as a classic reader
// refuses a modern set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/container/threads.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/coding.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

using Kind = PieceSetError::Kind;

// Two blocks at every modern level (24 MiB and a little): every 64 KiB some
// words and some noise, zeros in between, so that even the strongest level
// packs it quickly.
std::string Source() {
  constexpr std::size_t kSize = 24 * 1048576 + 300000;
  static const char* kWords[] = {"piece ", "set ", "block ", "the ", "of ", "modern ", "bytes\n", "joined "};
  std::mt19937 gen(25);
  std::string s(kSize, '\0');
  for (std::size_t at = 0; at + 1024 <= kSize; at += 65536) {
    std::size_t p = at;
    while (p < at + 512) {
      for (const char* w = kWords[gen() % 8]; *w; ++w) s[p++] = *w;
    }
    for (std::size_t end = p + 256; p < end; ++p) s[p] = static_cast<char>(gen());
  }
  return s;
}

const std::string& TheSource() {
  static const std::string source = Source();
  return source;
}

struct ThreadCount {
  explicit ThreadCount(int n) { SetThreadCountSetting(n); }
  ~ThreadCount() { SetThreadCountSetting(0); }
};

class ModernSetTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  ModernSetTest() : ScratchDir("modern-set-test") {}

  SplitOutcome Split(uint8_t level, const std::string& password = "", int32_t block = 100000) {
    SplitRequest r;
    r.SourcePath = Path("f");
    r.BlockSize = block;
    r.Compress = true;
    r.LevelIndex = StagingLevelIndex(level);
    r.Password.Assign(password);
    return SplitFile(r, nullptr);
  }
  // The set's data: the pieces glued without the header.
  std::string Glued() const {
    const PieceSetHeader h = PieceSetHeader::DecodeFrom(reinterpret_cast<const uint8_t*>(Get("f.D01").data()));
    std::string data;
    for (int32_t i = 1; i <= h.PieceCount; ++i) data += Get(PieceName("f", i));
    return data.substr(HeaderSize);
  }
  void Patch(const std::string& piece, std::size_t at, char value) {
    std::string data = Get(piece);
    data[at] = value;
    Put(piece, data);
  }
  // The text of the PieceSetError a test of the set raises, or "".
  std::string TestFailure(const std::string& password = "") {
    test_support::CountingPrompt prompt{password};
    try {
      EXPECT_EQ(TestPieceSet(Path("f.D01"), &prompt), JoinOk);
      return "";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), Kind::DamagedData) << e.what();
      return e.what();
    }
  }
};

struct Case {
  uint8_t level;
  const char* password;
  std::size_t blocks;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "level " << int{c.level} << (*c.password ? " with a password" : "");
}

class ModernRoundTrip : public ModernSetTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ModernRoundTrip, SameSetAtEveryThreadCountAndTheSourceBack) {
  const Case& c = GetParam();
  Put("f", TheSource());
  std::string first;
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    ThreadCount count(threads);
    std::system(("rm -f '" + dir_ + "'f.D*").c_str());
    ASSERT_EQ(Split(c.level, c.password).Result, SplitOk);
    std::string glued = Glued();
    ASSERT_EQ(glued.substr(0, 4), "AACZ");
    EXPECT_EQ(static_cast<uint8_t>(glued[20]), c.level);
    MemoryStream ms(std::vector<uint8_t>(glued.begin(), glued.end()));
    EXPECT_EQ(ReadContainerInfo(ms).records.size(), c.blocks);
    // A password's check block (and its CRC) is random: the rest is the same.
    if (*c.password) {
      std::fill(glued.begin() + 8, glued.begin() + 12, '\0');
      std::fill(glued.begin() + 28, glued.begin() + 128, '\0');
    }
    if (first.empty()) first = glued;
    EXPECT_TRUE(glued == first) << "the set differs from the one made on one thread";
    EXPECT_EQ(TestFailure(c.password), "");
  }
  Put("f", "an older file");
  test_support::CountingPrompt prompt{std::string(c.password)};
  ASSERT_EQ(JoinPieceSet(Path("f.D01"), &prompt).Result, JoinOk);
  EXPECT_EQ(prompt.asked, *c.password ? 1 : 0);
  EXPECT_TRUE(Get("f") == TheSource());
}

INSTANTIATE_TEST_SUITE_P(Levels, ModernRoundTrip,
                         ::testing::Values(Case{clZstdFast, "", 2}, Case{clZstdFast, "contraseña", 2},
                                           Case{clZstdNormal, "", 2}, Case{clZstdNormal, "contraseña", 2},
                                           Case{clZstdMax, "", 2}, Case{clZstdMax, "contraseña", 2}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return "level" + std::to_string(i.param.level) + (*i.param.password ? "Password" : "");
                         });

TEST_F(ModernSetTest, DamagedBlockIsNamedWithItsPieces) {
  Put("f", TheSource());
  ASSERT_EQ(Split(clZstdFast, "clave").Result, SplitOk);
  const std::string glued = Glued();
  MemoryStream ms(std::vector<uint8_t>(glued.begin(), glued.end()));
  const TPLXContainerInfo info = ReadContainerInfo(ms);
  ASSERT_EQ(info.records.size(), 2u);
  // A byte in the middle of block 2's payload.
  const std::size_t at = HeaderSize + info.offsets[1] + 16 + static_cast<std::size_t>(info.records[1].storedSize) / 2;
  const std::string piece = PieceName("f", static_cast<int32_t>(at / 100000) + 1);
  Patch(piece, at % 100000, static_cast<char>(Get(piece)[at % 100000] ^ 0x20));

  const std::string error = TestFailure("clave");
  EXPECT_NE(error.find("block 2 of 2 (in f.D0"), std::string::npos) << error;
  EXPECT_NE(error.find(piece), std::string::npos) << error;
  Put("f", "keep me");
  test_support::CountingPrompt prompt{std::string("clave")};
  EXPECT_THROW(JoinPieceSet(Path("f.D01"), &prompt), PieceSetError);
  EXPECT_EQ(Get("f"), "keep me");
}

// What a reader of the classic format says to a modern set is what this
// version says to a container whose signature it does not know: the set's
// data is not a container (not an encrypted one, with a password).
TEST_F(ModernSetTest, ContainerOfAnUnknownSignatureIsNoContainer) {
  Put("f", TheSource().substr(0, 200000));
  for (const char* password : {"", "clave"}) {
    SCOPED_TRACE(password);
    std::system(("rm -f '" + dir_ + "'f.D*").c_str());
    ASSERT_EQ(Split(clZstdNormal, password, 1000).Result, SplitOk);
    Patch("f.D01", HeaderSize + 3, 'X');  // AACZ becomes AACX
    const Text& expected = *password ? texts::ProtectedNotEncrypted : texts::NotAContainer;
    EXPECT_NE(TestFailure(password).find(expected.English), std::string::npos);
  }
}

}  // namespace
}  // namespace partexa
