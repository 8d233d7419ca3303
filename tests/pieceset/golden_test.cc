// Golden piece sets: sets made once (tests/data/make_golden_sets.py) and kept
// as files. Round trips write and read with the same code, so a change that
// alters both sides alike passes them; these sets catch it. Each set is
// joined and tested in a copy, and the rebuilt file is compared with the
// SHA-256 recorded for its source; each damaged set fails with its own error.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "partexa/container/file_stream.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

// An environment variable that is set but empty counts as unset, and the folder compiled in is
// used. The result ends in a slash, so callers append names directly.
std::string DataFolder() {
  const char* env = std::getenv("PARTEXA_TEST_DATA");
  return std::string(env && *env ? env : PARTEXA_TEST_DATA_DIR) + "/golden/";
}

// The meaning of `value` depends on `expect`: for "ok" it is the SHA-256 of the source in hex, for
// "damaged" a text that the error message must contain. The other kinds do not read it. A password
// of "-" stands for none.
struct GoldenSet {
  std::string name, firstPiece, password, expect, value;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoldenSet. Without it a failing case would print the raw bytes of the struct.
void PrintTo(const GoldenSet& s, std::ostream* os) { *os << s.name; }

// One set per line, five fields separated by tabs. Lines with another number of fields are dropped
// without a message, and a manifest that cannot be opened gives an empty list;
// ManifestListsEveryKind is there to notice. A line ending in a tab yields no fifth field, so even
// an unused value needs some text.
std::vector<GoldenSet> ReadManifest() {
  std::vector<GoldenSet> sets;
  std::ifstream in(DataFolder() + "MANIFEST");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    if (fields.size() != 5) continue;
    sets.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return sets;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), md, &length, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, in lower case: 0x2F becomes "2f". The manifest has to use the same case, as
    // the strings are compared directly.
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

// Guards the parametrised test below: with an empty manifest it would have no cases and so nothing
// to fail, and a kind that is not listed would go untested.
TEST(GoldenSetsTest, ManifestListsEveryKind) {
  const std::vector<GoldenSet> sets = ReadManifest();
  ASSERT_GE(sets.size(), 15u) << "no golden sets under " << DataFolder();
  for (const char* expect : {"ok", "damaged", "missing", "not-a-set", "wrong-password"}) {
    EXPECT_TRUE(std::any_of(sets.begin(), sets.end(), [&](const GoldenSet& s) { return s.expect == expect; }))
        << expect;
  }
}

class GoldenSetTest : public ::testing::TestWithParam<GoldenSet>, public test_support::ScratchDir {
 public:
  GoldenSetTest() : ScratchDir("golden") {}
};

TEST_P(GoldenSetTest, JoinsAsRecorded) {
  const GoldenSet& set = GetParam();
  // A copy: joining writes beside the pieces, and the data stays as made.
  std::filesystem::copy(DataFolder() + set.name, dir_);
  const std::string first = Path(set.firstPiece);
  std::optional<std::string> answer;
  if (set.password != "-") answer = set.password;

  // Testing comes first, while no rebuilt file exists yet, and must leave the pieces fit for the
  // join that follows. Any rebuilt file found after the loop for a set that is not "ok" fails the
  // test, whichever of the two runs left it.
  for (bool test : {true, false}) {
    SCOPED_TRACE(test ? "test" : "join");
    test_support::CountingPrompt prompt(answer);
    auto run = [&] { return test ? TestPieceSet(first, &prompt) : JoinPieceSet(first, &prompt).Result; };
    // Damage is reported by exception, the other outcomes by result code. Returning normally is
    // therefore a failure here, whatever the code says.
    if (set.expect == "damaged") {
      try {
        run();
        ADD_FAILURE() << "a damaged set was accepted";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), PieceSetError::Kind::DamagedData) << e.what();
        EXPECT_NE(std::string(e.what()).find(set.value), std::string::npos) << e.what();
      }
      continue;
    }
    const JoinResult result = run();
    if (set.expect == "ok") {
      // Fatal, unlike the checks below it: without a rebuilt file there is nothing to hash.
      ASSERT_EQ(result, JoinOk);
    } else if (set.expect == "missing") {
      EXPECT_EQ(result, JoinPieceMissing);
    } else if (set.expect == "not-a-set") {
      EXPECT_EQ(result, JoinNotPieceSet);
    } else if (set.expect == "wrong-password") {
      EXPECT_EQ(result, JoinWrongPassword);
    } else {
      ADD_FAILURE() << "unknown expectation " << set.expect;
    }
  }
  const std::string rebuilt = RebuiltFilePath(first);
  if (set.expect == "ok") {
    // Get takes a name inside the scratch folder, so the rebuilt name is derived from the bare
    // piece name and not from the full path used for the existence check.
    EXPECT_EQ(Sha256Hex(Get(RebuiltFilePath(set.firstPiece))), set.value);
  } else {
    EXPECT_FALSE(std::filesystem::exists(rebuilt));
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, GoldenSetTest, ::testing::ValuesIn(ReadManifest()),
                         [](const ::testing::TestParamInfo<GoldenSet>& info) {
                           // googletest accepts only letters, digits and underscores in these
                           // names, and they must be unique: two sets called a-b and a.b would
                           // both become a_b.
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// --- Every proper prefix of a header is refused ---------------------------------------

class PrefixTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  PrefixTest() : ScratchDir("prefix") {}
};

TEST_F(PrefixTest, EveryPrefixOfThePieceSetHeaderIsNotASet) {
  const std::string golden = DataFolder() + "raw/small.txt.D01";
  std::ifstream in(golden, std::ios::binary);
  std::string header(HeaderSize, '\0');
  ASSERT_TRUE(in.read(header.data(), HeaderSize)) << golden;
  // From n = 3 on the signature is complete, and the file must still be no set until all 17 bytes
  // are there.
  for (int32_t n = 0; n < HeaderSize; ++n) {
    SCOPED_TRACE(n);
    Put("p.D01", header.substr(0, static_cast<std::size_t>(n)));
    EXPECT_EQ(JoinPieceSet(Path("p.D01"), nullptr).Result, JoinNotPieceSet);
    EXPECT_EQ(TestPieceSet(Path("p.D01"), nullptr), JoinNotPieceSet);
    PieceSetDescription d;
    EXPECT_EQ(DescribePieceSet(Path("p.D01"), d), JoinNotPieceSet);
  }
  // No rebuilt file and no temporary file may be left by any of the attempts.
  EXPECT_EQ(Listing(), std::set<std::string>{"p.D01"});
}

TEST_F(PrefixTest, EveryPrefixOfTheContainerHeaderIsDamaged) {
  // A packed set whose data is cut inside the container's 128-byte header.
  Put("src", std::string(70000, 'x'));
  {
    // The inner scope ends the container's life before its file is read back below.
    TPLXFileStream container(Path("box"), fmCreate, "", clZlibNormal, 0);
    container.LoadFromFile(Path("src"));
  }
  const std::string box = Get("box");
  ASSERT_GT(box.size(), static_cast<std::size_t>(TPLXContainerHeader::kEncodedLength));
  for (int32_t n = 1; n < TPLXContainerHeader::kEncodedLength; ++n) {
    SCOPED_TRACE(n);
    // The piece-set header is consistent with the file: one piece holding n bytes of data.
    // Compressed = 1 sends those bytes to the container reader, so it is the container header that
    // has to be found short.
    PieceSetHeader h;
    h.PieceCount = 1;
    h.SourceSize = 70000;
    h.CutSize = n;
    h.Compressed = 1;
    std::string piece(HeaderSize, '\0');
    h.EncodeTo(reinterpret_cast<uint8_t*>(piece.data()));
    Put("c.D01", piece + box.substr(0, static_cast<std::size_t>(n)));
    for (bool test : {true, false}) {
      try {
        if (test) {
          TestPieceSet(Path("c.D01"), nullptr);
        } else {
          JoinPieceSet(Path("c.D01"), nullptr);
        }
        ADD_FAILURE() << "a cut container header was accepted";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), PieceSetError::Kind::DamagedData) << e.what();
      }
    }
  }
  // "c" is the name that joining c.D01 would create.
  EXPECT_FALSE(std::filesystem::exists(Path("c")));
}

}  // namespace
}  // namespace partexa
