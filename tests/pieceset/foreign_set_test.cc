// Numbered sets made by other tools: their names, and joining them with the
// checks of our own sets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/messages.h"
#include "partexa/platform/file.h"
#include "partexa/recovery/sha256.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

using Style = ForeignNumbering::Style;

// Sets the fields one by one so that each table row below can state a whole numbering in one
// expression.
ForeignNumbering Numbering(Style style, int width, int start, bool widened) {
  ForeignNumbering n;
  n.style = style;
  n.width = width;
  n.start = start;
  n.widened = widened;
  return n;
}

// The names each tool gives its parts, and where they grow wider.
TEST(ForeignNumberingTest, NamesThePartsOfEachStyle) {
  struct Case {
    const char* what;
    ForeignNumbering numbering;
    std::vector<std::pair<int64_t, const char*>> parts;  // index, suffix
  };
  // When widened, the last letter or digit is held back as a prefix for longer names. Two letters
  // give 25 * 26 = 650 names, "aa" to "yz", and index 650 becomes "zaaa"; three letters after the
  // "z" give 16900 more, so 17550 starts "zzaaaa". Digits do the same with 9: 90 names, then 900.
  // A start of 1 moves each name one index down. Without widening, digits just run on from "999"
  // to "1000".
  const std::vector<Case> cases = {
      {"split's letters", Numbering(Style::Letters, 2, 0, true),
       {{0, "aa"}, {1, "ab"}, {25, "az"}, {26, "ba"}, {649, "yz"}, {650, "zaaa"}, {651, "zaab"}, {17549, "zyzz"},
        {17550, "zzaaaa"}}},
      {"split's letters, -a 3", Numbering(Style::Letters, 3, 0, false), {{0, "aaa"}, {17575, "zzz"}}},
      {"split -d", Numbering(Style::Digits, 2, 0, true),
       {{0, "00"}, {9, "09"}, {89, "89"}, {90, "9000"}, {989, "9899"}, {990, "990000"}}},
      {"split --numeric-suffixes=1", Numbering(Style::Digits, 2, 1, true), {{0, "01"}, {88, "89"}, {89, "9000"}}},
      {"three digits from 1", Numbering(Style::Digits, 3, 1, false),
       {{0, "001"}, {9, "010"}, {998, "999"}, {999, "1000"}, {12344, "12345"}}},
      {"three digits from 0", Numbering(Style::Digits, 3, 0, false), {{0, "000"}, {999, "999"}, {1000, "1000"}}},
  };
  // Each pair is checked both ways, so SuffixOf and IndexOf have to stay inverses of each other.
  for (const Case& c : cases) {
    for (const auto& [index, suffix] : c.parts) {
      EXPECT_EQ(c.numbering.SuffixOf(index), suffix) << c.what << " " << index;
      EXPECT_EQ(c.numbering.IndexOf(suffix), index) << c.what << " " << suffix;
    }
  }
  // Far numbers are named without overflowing (no file takes so long a
  // suffix as a part's).
  const std::string far = std::string(17, '9') + std::string(19, '0');
  // Before the names with k leading nines come 10^(k+1) - 10 others: 90 for k = 1, 990 for k = 2.
  // This index is 10^18 - 10, so it is the first name with 17 nines, followed by 19 zeros.
  EXPECT_EQ(Numbering(Style::Digits, 2, 0, true).SuffixOf(999999999999999990), far);
  EXPECT_EQ(Numbering(Style::Digits, 2, 0, true).IndexOf(far), -1);
  // The letters follow the same rule with 26^(k+1) - 26. 2^62 lies between 26^13 and 26^14, so k
  // is 12: 12 times "z" and 14 more letters.
  EXPECT_EQ(Numbering(Style::Letters, 2, 0, true).SuffixOf(int64_t{1} << 62).size(), 26u);
  // Names that are no part of a numbering.
  const ForeignNumbering digits = Numbering(Style::Digits, 3, 1, false);
  // Below the start, too short, padded beyond the width, letters, mixed, and empty.
  for (const char* suffix : {"000", "01", "0999", "aaa", "00a", ""}) EXPECT_EQ(digits.IndexOf(suffix), -1) << suffix;
  const ForeignNumbering letters = Numbering(Style::Letters, 2, 0, true);
  // Three letters fit no width, and "zz" must be followed by four letters, not two.
  for (const char* suffix : {"a", "aaa", "zzaa", "Aa", "01"}) EXPECT_EQ(letters.IndexOf(suffix), -1) << suffix;
}

std::string Hex(const uint8_t* d, std::size_t n) {
  std::string s;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", d[i]);
    s += two;
  }
  return s;
}

class ForeignSetTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  ForeignSetTest() : ScratchDir("foreign-set-test") {}

  static std::string Random(std::size_t n) {
    // The length is the seed, so content of one size is the same in every run.
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }
  // Cuts `content` into parts of `size` bytes named NAME.SUFFIX.
  void Parts(const std::string& name, const std::string& content, std::size_t size,
             const ForeignNumbering& numbering) {
    // substr stops at the end of the content, so the last part may be shorter: 250000 bytes in
    // parts of 100000 end with one of 50000.
    for (std::size_t at = 0, i = 0; at < content.size(); at += size, ++i) {
      Put(name + "." + numbering.SuffixOf(static_cast<int64_t>(i)), content.substr(at, size));
    }
  }
  // The words are fixed to English because the tests search the messages and the report for
  // English text.
  JoinOutcome Join(const std::string& first, bool replace = false) {
    JoinRequest request;
    request.FirstPiecePath = Path(first);
    request.Replace = replace;
    request.Words = EnglishText;
    return JoinForeignSet(request);
  }
};

std::string Sha256Hex(const std::string& s) { return recovery::ToHex(recovery::Sha256Of(s.data(), s.size())); }

std::string Md5Hex(const std::string& s) {
  recovery::Md5 md5;
  md5.Update(s.data(), s.size());
  const auto d = md5.Final();
  return Hex(d.data(), d.size());
}

std::string CrcHex(const std::string& s) {
  char text[9];
  // Padded to eight digits, so a CRC with leading zeros keeps them; the ninth byte of the buffer
  // is the terminating null.
  std::snprintf(text, sizeof text, "%08lx",
                static_cast<unsigned long>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()))));
  return text;
}

// Three numbering styles, sets that grow wider, checksum files of three
// kinds that match and that do not, and gaps: each joined, or refused with
// nothing written.
TEST_F(ForeignSetTest, JoinsEveryStyleAndChecksItsChecksumFile) {
  struct Case {
    const char* what;
    ForeignNumbering numbering;
    std::size_t size, part;  // of the content, of a part
    // Writes the checksum file of "f" (content given), or damages the set.
    std::function<void(ForeignSetTest&, const std::string&)> beside;
    // Not looked at in rows with a refusal, since those must throw before any result is returned.
    JoinResult result;
    bool verified;
    const char* refusal;  // the English message of a damaged set, "" for none
  };
  // The name and the line maker are captured by value because the returned hook is called long
  // after this call has ended. The digest is worked out from the content of the row being run.
  const auto sums = [](const char* name, std::function<std::string(const std::string&)> line) {
    return [name, line](ForeignSetTest& t, const std::string& content) { t.Put(name, line(content)); };
  };
  // The sizes of the growing rows push the set past its first width: 7000 / 10 is 700 parts, over
  // the 650 two-letter names, and 9500 / 100 is 95, over the 90 two-digit ones.
  const std::vector<Case> cases = {
      {"three digits, no checksum file", Numbering(Style::Digits, 3, 1, false), 250000, 100000, nullptr, JoinOk,
       false, ""},
      {"letters growing wider", Numbering(Style::Letters, 2, 0, true), 7000, 10,
       sums("f.sha256", [](const std::string& c) { return "SHA256 (f) = " + Sha256Hex(c) + "\n"; }), JoinOk, true,
       ""},
      {"digits growing wider, MD5", Numbering(Style::Digits, 2, 0, true), 9500, 100,
       sums("f.md5", [](const std::string& c) { return Md5Hex(c) + " *f\n"; }), JoinOk, true, ""},
      {"SFV of the file", Numbering(Style::Digits, 3, 0, false), 3000, 1000,
       sums("f.sfv", [](const std::string& c) { return "; made elsewhere\nf " + CrcHex(c) + "\n"; }), JoinOk, true,
       ""},
      {"SFV of the parts", Numbering(Style::Digits, 3, 1, false), 3000, 1000,
       sums("f.sfv",
            [](const std::string& c) {
              // Only two of the three parts are listed, and the set still counts as verified.
              return "f.001 " + CrcHex(c.substr(0, 1000)) + "\nf.002 " + CrcHex(c.substr(1000, 1000)) + "\n";
            }),
       JoinOk, true, ""},
      {"a SHA-256 that does not match", Numbering(Style::Digits, 3, 1, false), 3000, 1000,
       sums("f.sha256", [](const std::string& c) { return Sha256Hex(c + "x") + "  f\n"; }), JoinOk, false,
       "f.001: the parts joined do not match the SHA-256 checksum of f in "},
      {"a part that does not match its CRC", Numbering(Style::Digits, 3, 1, false), 3000, 1000,
       sums("f.sfv", [](const std::string&) { return "f.002 00000000\n"; }), JoinOk, false,
       "f.002: does not match its CRC-32 checksum in "},
      {"a gap", Numbering(Style::Letters, 2, 0, false), 3000, 1000,
       [](ForeignSetTest& t, const std::string&) { ::unlink(t.Path("f.ab").c_str()); }, JoinPieceMissing, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row uses the name "f", so the joined file, parts and checksum file of the row before
    // must go first; a leftover "f" would make the join refuse. The star stays outside the quotes
    // for the shell to expand.
    std::system(("rm -f '" + dir_ + "'f*").c_str());
    const std::string content = Random(c.size);
    Parts("f", content, c.part, c.numbering);
    // Runs after the parts are written, because the gap row deletes one of them.
    if (c.beside) c.beside(*this, content);
    const std::string first = "f." + c.numbering.SuffixOf(0);
    if (c.refusal[0] != '\0') {
      try {
        Join(first);
        ADD_FAILURE() << "joined";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), PieceSetError::Kind::DamagedData);
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      EXPECT_FALSE(FileExists(Path("f")));
      // The unfinished output must not stay behind under its temporary name either.
      for (const std::string& name : Listing()) EXPECT_EQ(name.find(".partexa-"), std::string::npos) << name;
      continue;
    }
    const JoinOutcome out = Join(first);
    ASSERT_EQ(out.Result, c.result);
    if (c.result != JoinOk) {
      EXPECT_NE(out.Report.find("f.ab"), std::string::npos) << out.Report;
      EXPECT_FALSE(FileExists(Path("f")));
      continue;
    }
    EXPECT_TRUE(Get("f") == content);
    EXPECT_TRUE(out.Foreign);
    // The division rounds up to count a short last part: (250000 + 99999) / 100000 is 3.
    EXPECT_EQ(out.Pieces.size(), (c.size + c.part - 1) / c.part);
    // The path of the checksum file is filled in exactly when the row expects a verified join.
    EXPECT_EQ(!out.ChecksumPath.empty(), c.verified);
    EXPECT_NE(out.Report.find(c.verified ? "it matches its" : "Not checked"), std::string::npos)
        << out.Report.substr(0, 300);
  }
}

// What is not a set's first part, and a file already there.
TEST_F(ForeignSetTest, LaterPartsStrangersAndTheFileThere) {
  Put("f.001", "one");
  Put("f.002", "two");
  ForeignSet set;
  std::string first;
  // Asked about a later part, the search also hands back the path of the first one, where a join
  // has to start.
  EXPECT_EQ(FindForeignSet(Path("f.002"), set, &first), ForeignName::LaterPart);
  EXPECT_EQ(first, Path("f.001"));
  // A lone part is no set; neither are names of other kinds.
  Put("book.aa", "a book");
  Put("notes.md", "notes");
  Put("notes.me", "notes");
  // "f.1" and "f" name no file at this point; "f" is written only at the end of the test.
  for (const char* name : {"book.aa", "notes.md", "f.1", "f"}) {
    EXPECT_EQ(FindForeignSet(Path(name), set), ForeignName::None) << name;
  }
  // Two files claiming one part: refused, naming both.
  for (const char* name : {"g.aa", "g.ab", "g.za", "g.zaaa"}) Put(name, name);
  // Read as plain two letters, "za" is index 25 * 26 = 650; read as widened, "zaaa" is index 650
  // too. Both are therefore part 651, counted from 1.
  try {
    FindForeignSet(Path("g.aa"), set);
    ADD_FAILURE() << "two claimants taken";
  } catch (const PieceSetError& e) {
    EXPECT_NE(std::string(e.what()).find("g.za and "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("g.zaaa are both part 651"), std::string::npos) << e.what();
  }
  // A part that claims a far number: the gap is counted, not walked.
  Put("h.001", "1");
  Put("h.002", "2");
  Put("h.999999999999999999", "far");
  ASSERT_EQ(FindForeignSet(Path("h.001"), set), ForeignName::FirstPart);
  // Numbers run from 1 to the far part, and three of them are there: 1, 2 and the far one itself.
  EXPECT_EQ(set.MissingCount, 999999999999999999 - 3);
  // The list of names is capped while MissingCount keeps the full number, so a far part cannot
  // make the list huge.
  EXPECT_EQ(set.Missing.size(), ForeignSet::kMaxNamedMissing);
  EXPECT_EQ(set.Missing.front(), Path("h.003"));
  // A file of the set's name is replaced only when asked.
  Put("f", "precious");
  // Without Replace the join throws and the file there keeps its content; the same call with
  // Replace then puts the parts, in order, in its place.
  EXPECT_THROW(Join("f.001"), PieceSetError);
  EXPECT_EQ(Get("f"), "precious");
  EXPECT_EQ(Join("f.001", true).Result, JoinOk);
  EXPECT_EQ(Get("f"), "onetwo");
}

}  // namespace
}  // namespace partexa
