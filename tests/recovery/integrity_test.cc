// The integrity rules of a protected set: every rebuilt piece is the lost
// one byte for byte, the records that belong to a set are decided by a
// majority, damage is never joined, the checksum file works for whoever
// receives the set, and a long check stops at once when cancelled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/recovery/checksum_file.h"
#include "partexa/recovery/header.h"
#include "partexa/recovery/layout.h"
#include "partexa/test_support/cancel_sink.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"
#include "recovery_test_util.h"
#include "partexa/test_support/sparse_set.h"

namespace partexa {
namespace {

using Kind = PieceSetError::Kind;

using recovery_test::Count;
using recovery_test::Random;

bool HaveSha256sum() { return std::system("command -v sha256sum >/dev/null 2>&1") == 0; }

class IntegrityTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  IntegrityTest() : ScratchDir("integrity-test") {}

  // Splits `content` as `name` with `block`-byte pieces, protected while it
  // is split, and keeps every file of the set.
  ProtectOutcome Make(const std::string& name, const std::string& content, int64_t block, RecoveryAmount amount,
                      int level = -1, const std::string& password = std::string()) {
    Put(name, content);
    SplitRequest r;
    r.SourcePath = Path(name);
    r.BlockSize = block;
    r.Compress = level >= 0;
    r.LevelIndex = static_cast<uint8_t>(std::max(level, 0));
    r.Password.Assign(password);
    r.AllowSmallSet = true;
    SetProtector protector(r.SourcePath, amount);
    r.Observer = &protector;
    EXPECT_EQ(SplitFile(r, nullptr).Result, SplitOk);
    const ProtectOutcome o = protector.Finish(Path(name + ".D01"), nullptr);
    ::unlink(Path(name).c_str());
    saved.clear();
    for (const std::string& f : Listing()) saved[f] = Get(f);
    return o;
  }
  std::string Piece(const std::string& name, char kind, uint32_t n) const {
    return name + "." + kind + (n < 10 ? "0" : "") + std::to_string(n);
  }
  void Flip(const std::string& file, std::size_t at) {
    std::string c = Get(file);
    c[at % c.size()] = static_cast<char>(c[at % c.size()] ^ 0x40);
    Put(file, c);
  }
  void ExpectAllRestored() {
    for (const auto& [f, content] : saved) EXPECT_TRUE(FileExists(Path(f)) && Get(f) == content) << f << " differs";
  }
  // Every line of the checksum file against the file it names, as
  // sha256sum -c checks it (the files hashed here).
  void ExpectChecksumFileHolds(const std::string& name) {
    const auto entries = recovery::ReadChecksumFile(Path(name + ".sha256"));
    ASSERT_TRUE(entries);
    ASSERT_FALSE(entries->empty());
    for (const auto& e : *entries) {
      ASSERT_TRUE(FileExists(Path(e.Name))) << e.Name;
      EXPECT_EQ(recovery::ToHex(recovery::Sha256OfFile(Path(e.Name))), recovery::ToHex(e.Hash)) << e.Name;
    }
  }
  // Recovery piece `file` with its header changed by `forge`, and its own
  // checksum made right again: sound on its own, of another set.
  void Forge(const std::string& file, const std::function<void(recovery::RecoveryHeader&)>& forge) {
    std::optional<recovery::RecoveryHeader> h = recovery::ReadRecoveryHeader(Path(file));
    ASSERT_TRUE(h);
    forge(*h);
    std::vector<uint8_t> head(h->EncodedLength());
    h->EncodeTo(head.data());
    std::string bytes = Get(file);
    bytes.replace(0, head.size(), reinterpret_cast<const char*>(head.data()), head.size());
    Put(file, bytes);
    ASSERT_TRUE(recovery::ReadRecoveryHeader(Path(file)));
  }
  // The checksum file without its line for `piece`.
  void DropLine(const std::string& sums, const std::string& piece) {
    std::string text = Get(sums);
    const std::size_t name = text.find("  " + piece + "\n");
    ASSERT_NE(name, std::string::npos);
    const std::size_t before = text.rfind('\n', name);
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    text.erase(start, name + piece.size() + 3 - start);
    Put(sums, text);
  }
  // No temporary file of ours is left in the folder.
  void ExpectNoTemporaryFiles() {
    for (const std::string& f : Listing()) EXPECT_EQ(f.find(".partexa-"), std::string::npos) << f;
  }

  std::map<std::string, std::string> saved;
};

// A stripe rule small enough that a few hundred small pieces are larger
// than the stripe, and the two unequal groups of a set work in stripes of
// different sizes (131 and 130 shards: 520 and 524 bytes).
class SmallStripes {
 public:
  SmallStripes() { recovery::CurrentStripeRule() = recovery::StripeRule{131 * 130 * 4, 1, 1 << 20, 1}; }
  ~SmallStripes() { recovery::CurrentStripeRule() = saved_; }

 private:
  recovery::StripeRule saved_ = recovery::CurrentStripeRule();
};

// Pieces below, equal to and above the stripe, in one group and in two
// unequal groups, with data pieces, recovery pieces or both lost: each set
// is rebuilt byte for byte and holds to its checksum file. (A rebuilt
// recovery piece of the second group once took the first group's stripe in
// its header, and no longer matched its line.)
TEST_F(IntegrityTest, GridOfPieceSizesGroupsAndLosses) {
  const SmallStripes rule;
  struct Shape {
    const char* name;
    uint32_t pieces;
    uint32_t stripe;  // the first group's, by the rule above
  };
  const std::vector<Shape> shapes = {{"one group", 6, 131 * 130 * 4 / 8}, {"two unequal groups", 257, 520}};
  enum class Loss { Data, Recovery, Both };
  for (const Shape& shape : shapes) {
    for (const int64_t piece : {int64_t{shape.stripe} / 2, int64_t{shape.stripe}, int64_t{shape.stripe} * 3}) {
      for (const Loss loss : {Loss::Data, Loss::Recovery, Loss::Both}) {
        SCOPED_TRACE(std::string(shape.name) + ", pieces of " + std::to_string(piece) + ", loss " +
                     std::to_string(static_cast<int>(loss)));
        const std::string content = Random(static_cast<std::size_t>(piece * shape.pieces - HeaderSize - 7), 7);
        const ProtectOutcome o = Make("g.bin", content, piece, Count(2));
        ASSERT_EQ(o.GroupCount, shape.pieces > 200 ? 2u : 1u);
        // In the last group: two data pieces, its recovery pieces (one when
        // the set has no other: with none left they are made anew, under a
        // new identity), or one of each.
        const uint32_t g = o.GroupCount - 1;
        const uint32_t first = recovery::GroupStart(shape.pieces, o.GroupCount, g) + 1;
        std::vector<std::string> lost;
        if (loss != Loss::Recovery) lost.push_back(Piece("g.bin", 'D', first + 1));
        if (loss == Loss::Data) lost.push_back(Piece("g.bin", 'D', first));
        if (loss != Loss::Data) lost.push_back(Piece("g.bin", 'R', 2 * g + 2));
        if (loss == Loss::Recovery && g > 0) lost.push_back(Piece("g.bin", 'R', 2 * g + 1));
        for (const std::string& f : lost) ::unlink(Path(f).c_str());

        const RepairOutcome r = RepairPieceSet(Path("g.bin.D01"), nullptr);
        EXPECT_EQ(r.Rebuilt.size(), lost.size());
        EXPECT_TRUE(r.After.AllGood());
        ExpectAllRestored();
        ExpectChecksumFileHolds("g.bin");
        for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
      }
    }
  }
}

// A join that is told not to rebuild still checks: damage stops it with the
// damaged data's status, names the bad piece and says that `repair` can
// rebuild it; nothing is written. In every kind of set.
TEST_F(IntegrityTest, JoinWithoutRepairStillRefusesDamage) {
  struct Kind_ {
    const char* name;
    std::string content;
    int64_t block;
    RecoveryAmount amount;
    int level;
    std::string password;
  };
  const std::vector<Kind_> kinds = {
      {"classic, checksums only", Random(5000, 1), 1000, RecoveryAmount{}, -1, ""},
      {"classic, recovery pieces", Random(5000, 2), 1000, Count(1), -1, ""},
      {"extended header", Random(9000, 3), 8 << 20, Count(1), -1, ""},
      {"packed", Random(6000, 4) + std::string(6000, 'p'), 1000, Count(1), 1, ""},
      {"packed with a password", Random(6000, 5) + std::string(6000, 'q'), 1000, Count(1), 2, "clave"},
  };
  for (const Kind_& k : kinds) {
    SCOPED_TRACE(k.name);
    Make("n.bin", k.content, k.block, k.amount, k.level, k.password);
    Flip(k.block > (7 << 20) ? "n.bin.D01" : "n.bin.D02", 70);
    for (const bool repair : {false, true}) {
      test_support::CountingPrompt prompt(k.password);
      JoinRequest request;
      request.FirstPiecePath = Path("n.bin.D01");
      request.Repair = repair;
      request.Words = EnglishText;
      if (!repair || k.amount.kind == RecoveryAmount::Kind::None) {
        try {
          JoinPieceSet(request, &prompt);
          ADD_FAILURE() << "a damaged set was joined";
        } catch (const PieceSetError& e) {
          EXPECT_EQ(e.GetKind(), Kind::DamagedData);
          EXPECT_NE(std::string(e.what()).find(k.block > (7 << 20) ? "n.bin.D01: damaged" : "n.bin.D02: damaged"),
                    std::string::npos)
              << e.what();
          if (k.amount.kind != RecoveryAmount::Kind::None) {
            EXPECT_NE(std::string(e.what()).find("repair the set"), std::string::npos) << e.what();
          }
        }
        // A set is checked as it is read: a password is asked first, and
        // nothing is written.
        EXPECT_EQ(prompt.asked, k.password.empty() ? 0 : 1);
        EXPECT_FALSE(FileExists(Path("n.bin")));
        ExpectNoTemporaryFiles();
      } else {
        const JoinOutcome j = JoinPieceSet(request, &prompt);
        ASSERT_EQ(j.Result, JoinOk);
        EXPECT_TRUE(Get("n.bin") == k.content);
        EXPECT_EQ(j.Rebuilt.size(), 1u);
      }
    }
    for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
  }
}

// Whoever receives only the pieces can check them with sha256sum -c, with
// no option, in a folder that holds nothing else; also after a repair has
// written the checksum file again.
TEST_F(IntegrityTest, Sha256sumPassesInAFolderOfPiecesAlone) {
  if (!HaveSha256sum()) GTEST_SKIP() << "no sha256sum";
  ASSERT_EQ(::mkdir(Path("recv").c_str(), 0700), 0);
  for (const RecoveryAmount amount : {RecoveryAmount{}, Count(2)}) {
    SCOPED_TRACE(static_cast<int>(amount.kind));
    Put("s.bin", Random(7000, 9));
    SplitRequest r;
    r.SourcePath = Path("s.bin");
    r.BlockSize = 1000;
    r.OutputFolder = Path("recv");
    SetProtector protector(r.SourcePath, amount, r.OutputFolder);
    r.Observer = &protector;
    ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
    protector.Finish(Path("recv/s.bin.D01"), nullptr);
    const std::string check = "cd '" + Path("recv") + "' && sha256sum -c --quiet s.bin.sha256 >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);
    if (amount.kind != RecoveryAmount::Kind::None) {
      ::unlink(Path("recv/s.bin.sha256").c_str());
      ::unlink(Path("recv/s.bin.D03").c_str());
      const RepairOutcome repaired = RepairPieceSet(Path("recv/s.bin.D01"), nullptr);
      EXPECT_EQ(repaired.Rebuilt.size(), 2u);  // the piece and the checksum file
      EXPECT_EQ(std::system(check.c_str()), 0);
    }
    std::filesystem::remove_all(Path("recv"));
    ASSERT_EQ(::mkdir(Path("recv").c_str(), 0700), 0);
  }
}

// A set whose every data piece is damaged is a damaged set: its records
// are not dropped as "another set's" because nothing matches them.
TEST_F(IntegrityTest, EveryDataPieceDamagedIsADamagedSet) {
  struct Case {
    const char* name;
    std::size_t size;
    int64_t block;
    RecoveryAmount amount;
  };
  for (const Case& c : {Case{"one piece with checksums", 3000, 1447035, RecoveryAmount{}},
                        Case{"five pieces, one recovery piece", 4900, 1000, Count(1)}}) {
    SCOPED_TRACE(c.name);
    Make("e.bin", Random(c.size, 11), c.block, c.amount);
    for (uint32_t n = 1; FileExists(Path(Piece("e.bin", 'D', n))); ++n) Flip(Piece("e.bin", 'D', n), 40);
    const SetStatus st = CheckSetIntegrity(Path("e.bin.D01"), nullptr);
    EXPECT_TRUE(st.HasChecksums);
    EXPECT_FALSE(st.DataGood());
    EXPECT_TRUE(st.Notes.empty());
    EXPECT_THROW(JoinPieceSet(Path("e.bin.D01"), nullptr), PieceSetError);
    EXPECT_FALSE(FileExists(Path("e.bin")));
    for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
  }
}

// Recovery piece 1 made over, self-consistent (its own checksum right) but
// with another identity, piece size or digest, beside two sound ones: the
// majority decides, so the set stays sound to a join, the forged piece is
// named as another set's, and repair puts the genuine piece back without
// touching the other two.
TEST_F(IntegrityTest, ForgedRecoveryHeaderIsOutvoted) {
  const std::vector<std::pair<const char*, std::function<void(recovery::RecoveryHeader&)>>> forgeries = {
      {"another identity", [](recovery::RecoveryHeader& h) { h.SetId[0] ^= 1; }},
      {"another piece size", [](recovery::RecoveryHeader& h) { h.PieceSize += 1; h.SetBytes += 5; }},
      {"another digest", [](recovery::RecoveryHeader& h) { h.DataHashes[2][0] ^= 1; }},
  };
  for (const auto& [name, forge] : forgeries) {
    SCOPED_TRACE(name);
    const std::string content = Random(6000, 13);
    Make("f.bin", content, 1000, Count(3));
    Forge("f.bin.R01", forge);

    const SetStatus st = CheckSetIntegrity(Path("f.bin.D01"), nullptr);
    ASSERT_TRUE(st.HasRecovery);
    EXPECT_TRUE(st.DataGood());
    ASSERT_EQ(st.BadPieces().size(), 1u);
    EXPECT_EQ(ExtractFileName(st.BadPieces().front()->Path), "f.bin.R01");
    const JoinOutcome j = JoinPieceSet(Path("f.bin.D01"), nullptr);
    ASSERT_EQ(j.Result, JoinOk);
    EXPECT_TRUE(Get("f.bin") == content);
    EXPECT_TRUE(j.Rebuilt.empty());
    ::unlink(Path("f.bin").c_str());
    const RepairOutcome r = RepairPieceSet(Path("f.bin.D01"), nullptr);
    EXPECT_EQ(r.Rebuilt, std::vector<std::string>{Path("f.bin.R01")});
    ExpectAllRestored();
    for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
  }
}

// Of two recovery pieces, one forged with another digest of a data piece,
// and the checksum file without the other's line: both proposals have the
// first piece's vote and the checksum file's data lines, but the file is
// one record and votes once, for the one whose digests it gives. The
// forged piece is rebuilt byte for byte from the set's own header, never
// made anew under another identity beside the sound one.
TEST_F(IntegrityTest, ChecksumFileVotesOnceBetweenTwoRecoveryHeaders) {
  Make("v.bin", Random(2600, 23), 400, Count(2));
  Forge("v.bin.R01", [](recovery::RecoveryHeader& h) { h.DataHashes[2][0] ^= 1; });
  DropLine("v.bin.sha256", "v.bin.R02");
  const SetStatus st = CheckSetIntegrity(Path("v.bin.D01"), nullptr);
  ASSERT_TRUE(st.HasRecovery);
  EXPECT_TRUE(st.DataGood());
  const RepairOutcome r = RepairPieceSet(Path("v.bin.D01"), nullptr);
  EXPECT_EQ(std::set<std::string>(r.Rebuilt.begin(), r.Rebuilt.end()),
            (std::set<std::string>{Path("v.bin.R01"), Path("v.bin.sha256")}));
  ExpectAllRestored();
  EXPECT_TRUE(CheckSetIntegrity(Path("v.bin.D01"), nullptr).AllGood());
}

// Two recovery pieces forged each with another data digest, and the
// checksum file without the second one's line: the records tie, so no
// recovery header is used, and repair makes no protection over them (it
// once made a new first piece of another identity beside the second). It
// refuses, saying why, and leaves every file as it was.
TEST_F(IntegrityTest, RecordsThatTieAreNeitherUsedNorRemade) {
  Make("t.bin", Random(2600, 29), 400, Count(2));
  Forge("t.bin.R01", [](recovery::RecoveryHeader& h) { h.DataHashes[2][0] ^= 1; });
  Forge("t.bin.R02", [](recovery::RecoveryHeader& h) { h.DataHashes[4][0] ^= 1; });
  DropLine("t.bin.sha256", "t.bin.R02");
  saved.clear();
  for (const std::string& f : Listing()) saved[f] = Get(f);
  const SetStatus st = CheckSetIntegrity(Path("t.bin.D01"), nullptr);
  EXPECT_FALSE(st.HasRecovery);
  EXPECT_TRUE(st.DataGood());
  try {
    RepairPieceSet(Path("t.bin.D01"), nullptr);
    ADD_FAILURE() << "repaired";
  } catch (const PieceSetError& e) {
    EXPECT_EQ(e.GetKind(), Kind::DamagedData);
    EXPECT_NE(std::string(e.what()).find("disagree about the set"), std::string::npos) << e.what();
  }
  ExpectAllRestored();
  EXPECT_EQ(Listing().size(), saved.size());
}

// Every recovery header gone and a checksum file that skips a recovery
// piece's number (R01 and R03 listed, no R02): how many recovery pieces the
// set had is unknown, so none is made anew (a guess made R03, a file the set
// never had); the repair refuses and leaves every file as it was.
TEST_F(IntegrityTest, RecoveryPiecesAreNotRemadeWhenTheChecksumFileSkipsANumber) {
  Make("g.bin", Random(2600, 41), 400, Count(2));
  for (uint32_t n = 1; n <= 2; ++n) Put(Piece("g.bin", 'R', n), std::string(saved[Piece("g.bin", 'R', n)].size(), '\0'));
  std::string sums = Get("g.bin.sha256");
  const std::size_t at = sums.find("  g.bin.R02\n");
  ASSERT_NE(at, std::string::npos);
  sums[at + std::string("  g.bin.R0").size()] = '3';
  Put("g.bin.sha256", sums);
  saved.clear();
  for (const std::string& f : Listing()) saved[f] = Get(f);
  EXPECT_THROW(RepairPieceSet(Path("g.bin.D01"), nullptr), PieceSetError);
  ExpectAllRestored();
  EXPECT_EQ(Listing().size(), saved.size());
}

// A recovery piece of another set under the set's name, outvoted by the
// checksum file and the first piece, goes when the repair makes the set's
// protection anew, as it goes when the set is split again: no recovery
// piece of another identity is left beside the new ones.
TEST_F(IntegrityTest, ProtectionMadeAnewTakesAnotherSetsRecoveryPieceAway) {
  Make("o.bin", Random(2600, 31), 400, Count(3));
  Forge("o.bin.R03", [](recovery::RecoveryHeader& h) {
    h.SetId[0] ^= 1;
    h.SourceSize += 1;
    for (recovery::Digest& d : h.DataHashes) d[0] ^= 1;
  });
  DropLine("o.bin.sha256", "o.bin.R03");
  for (uint32_t n = 1; n <= 2; ++n) Put(Piece("o.bin", 'R', n), std::string(saved[Piece("o.bin", 'R', n)].size(), '\0'));
  const RepairOutcome r = RepairPieceSet(Path("o.bin.D01"), nullptr);
  EXPECT_TRUE(r.After.AllGood());
  EXPECT_FALSE(FileExists(Path("o.bin.R03")));
  ExpectChecksumFileHolds("o.bin");
  const SetStatus st = CheckSetIntegrity(Path("o.bin.D01"), nullptr);
  EXPECT_TRUE(st.AllGood());
  EXPECT_EQ(st.Recovery.size(), 2u);
  EXPECT_TRUE(st.Notes.empty()) << st.Notes.front();
  ExpectNoTemporaryFiles();
}

// A first piece whose header claims thousands of pieces that the folder
// lacks: every one is counted, but the message names a screenful of them
// and says how many more there are.
TEST_F(IntegrityTest, ThousandsOfMissingPiecesAreNamedInAScreenful) {
  Make("m.bin", Random(3000, 37), 1000, RecoveryAmount{});
  std::string first = Get("m.bin.D01");
  first[3] = static_cast<char>(5000 & 0xFF);  // the classic header's piece count, little-endian
  first[4] = static_cast<char>(5000 >> 8);
  Put("m.bin.D01", first);
  const SetStatus st = CheckSetIntegrity(Path("m.bin.D01"), nullptr);
  ASSERT_EQ(st.Data.size(), 5000u);
  const std::size_t bad = st.BadPieces().size();
  EXPECT_GE(bad, 4996u);  // D05 to D5000, and D01 itself no longer matches its line
  try {
    RepairPieceSet(Path("m.bin.D01"), nullptr);
    ADD_FAILURE() << "repaired";
  } catch (const PieceSetError& e) {
    const std::string message = e.what();
    EXPECT_LT(std::count(message.begin(), message.end(), '\r'), 60) << message;
    EXPECT_NE(message.find("  and " + std::to_string(bad - 50) + " more"), std::string::npos) << message;
  }
}

// What the records say is read without the data pieces: with every data
// piece but the first unreadable (the first gives its header), the entry
// point still gives each piece's digest and size, and the set's repair
// capability.
TEST_F(IntegrityTest, RecordsAreReadWithoutTheDataPieces) {
  const ProtectOutcome o = Make("r.bin", Random(4500, 15), 1000, Count(2));
  ::unlink(Path("r.bin.D03").c_str());
  std::optional<SetRecords> read;
  {
    const std::string first = Path("r.bin.D01");
    const ScopedIoFault unreadable([&](IoOp op, const std::string& path) {
      const bool dataPiece = path.find("r.bin.D") != std::string::npos && path != first;
      return dataPiece && (op == IoOp::Open || op == IoOp::Read) ? EIO : 0;
    });
    read = ReadSetRecords(first);
  }
  const SetRecords& rec = *read;
  ASSERT_TRUE(rec.HasDigests);
  ASSERT_TRUE(rec.Shared);
  ASSERT_TRUE(rec.Plan);
  EXPECT_EQ(rec.Plan->Parity, 2u);
  EXPECT_EQ(rec.DigestSource, "the recovery pieces");
  EXPECT_TRUE(rec.ChecksumAgrees);
  ASSERT_EQ(rec.Data.size(), 5u);
  ASSERT_EQ(rec.Recovery.size(), 2u);
  for (const RecordedPiece& p : rec.Data) {
    EXPECT_EQ(p.Known, p.Number == 3 ? PieceState::Missing : PieceState::Unchecked) << p.Number;
    EXPECT_EQ(p.ExpectedSize, p.Number < 5 ? 1000 : 517) << p.Number;
    ASSERT_TRUE(p.Digest && p.Listed);
    EXPECT_EQ(*p.Digest, *p.Listed);
    if (p.Number != 3) {
      const std::string& bytes = saved[Piece("r.bin", 'D', p.Number)];
      EXPECT_EQ(*p.Digest, recovery::Sha256Of(bytes.data(), bytes.size()));
    }
  }
  // A raw set's pieces are its source: no digest of it is recorded.
  EXPECT_EQ(rec.SourceForm, recovery::SourceDigestForm::None);
  EXPECT_EQ(o.RecoveryPaths.size(), 2u);
}

// Recovery pieces zeroed out (none left to rebuild from) are made again
// from the sound data pieces; a checksum file with a damaged line is
// reported by test and written again by repair, byte for byte as it was.
TEST_F(IntegrityTest, ZeroedRecoveryPiecesAndDamagedChecksumFileAreRemade) {
  Make("z.bin", Random(9000, 17), 1000, Count(3));
  for (uint32_t n = 1; n <= 3; ++n) Put(Piece("z.bin", 'R', n), std::string(saved[Piece("z.bin", 'R', n)].size(), '\0'));
  SetStatus st = CheckSetIntegrity(Path("z.bin.D01"), nullptr);
  EXPECT_TRUE(st.DataGood());
  EXPECT_EQ(st.BadPieces().size(), 3u);
  RepairOutcome r = RepairPieceSet(Path("z.bin.D01"), nullptr);
  EXPECT_EQ(r.Rebuilt.size(), 4u);  // three recovery pieces and the checksum file that lists them
  EXPECT_TRUE(r.After.AllGood());
  ExpectChecksumFileHolds("z.bin");
  EXPECT_TRUE(CheckSetIntegrity(Path("z.bin.D01"), nullptr).AllGood());
  // They protect as the old ones did: two pieces lost and rebuilt.
  saved.clear();
  for (const std::string& f : Listing()) saved[f] = Get(f);
  ::unlink(Path("z.bin.D04").c_str());
  ::unlink(Path("z.bin.R02").c_str());
  EXPECT_EQ(RepairPieceSet(Path("z.bin.D01"), nullptr).Rebuilt.size(), 2u);
  ExpectAllRestored();

  // One digest of the checksum file changed.
  std::string sums = Get("z.bin.sha256");
  sums[sums.find('\n') + 1 + 5] ^= 1;  // the second line: z.bin.D02
  Put("z.bin.sha256", sums);
  st = CheckSetIntegrity(Path("z.bin.D01"), nullptr);
  ASSERT_EQ(st.BadPieces().size(), 1u);
  EXPECT_EQ(st.BadPieces().front(), &st.ChecksumFile);
  EXPECT_NE(st.ChecksumFile.Why.find("z.bin.D02"), std::string::npos) << st.ChecksumFile.Why;
  r = RepairPieceSet(Path("z.bin.D01"), nullptr);
  EXPECT_EQ(r.Rebuilt, std::vector<std::string>{Path("z.bin.sha256")});
  ExpectAllRestored();
}

// A set protected by the previous version (recovery headers of version 1,
// which record the whole source's SHA-256, and a checksum file that lists
// the source too) is still checked, repaired and joined.
TEST_F(IntegrityTest, SetOfThePreviousVersionStillWorks) {
  const std::string content = Random(5000, 19);
  Make("v.bin", content, 1000, Count(2));
  std::vector<std::string> lines;
  for (uint32_t n = 1; n <= 6; ++n) {
    lines.push_back(recovery::FormatChecksumLine({Piece("v.bin", 'D', n), recovery::Sha256Of(saved[Piece("v.bin", 'D', n)].data(), saved[Piece("v.bin", 'D', n)].size())}));
  }
  for (uint32_t n = 1; n <= 2; ++n) {
    auto h = recovery::ReadRecoveryHeader(Path(Piece("v.bin", 'R', n)));
    ASSERT_TRUE(h);
    h->Version = recovery::kRecoveryVersion1;
    h->SourceHash = recovery::Sha256Of(content.data(), content.size());
    std::vector<uint8_t> head(h->EncodedLength());
    h->EncodeTo(head.data());
    std::string bytes = Get(Piece("v.bin", 'R', n));
    bytes.replace(0, head.size(), reinterpret_cast<const char*>(head.data()), head.size());
    Put(Piece("v.bin", 'R', n), bytes);
    lines.push_back(recovery::FormatChecksumLine({Piece("v.bin", 'R', n), recovery::Sha256Of(bytes.data(), bytes.size())}));
  }
  lines.push_back(recovery::FormatChecksumLine({"v.bin", recovery::Sha256Of(content.data(), content.size())}));
  std::string sums;
  for (const std::string& l : lines) sums += l;
  Put("v.bin.sha256", sums);
  saved.clear();
  for (const std::string& f : Listing()) saved[f] = Get(f);

  const SetRecords rec = ReadSetRecords(Path("v.bin.D01"));
  EXPECT_EQ(rec.SourceForm, recovery::SourceDigestForm::Whole);
  EXPECT_EQ(rec.SourceDigest, recovery::Sha256Of(content.data(), content.size()));
  EXPECT_TRUE(CheckSetIntegrity(Path("v.bin.D01"), nullptr).AllGood());
  ::unlink(Path("v.bin.D02").c_str());
  ::unlink(Path("v.bin.R01").c_str());
  EXPECT_EQ(RepairPieceSet(Path("v.bin.D01"), nullptr).Rebuilt.size(), 2u);
  ExpectAllRestored();
  ASSERT_EQ(JoinPieceSet(Path("v.bin.D01"), nullptr).Result, JoinOk);
  EXPECT_TRUE(Get("v.bin") == content);
}

// A multi-GiB set (sparse pieces: no disk is written) whose checksum pass
// is cancelled once it is under way: the cancellation takes effect within
// half a second, and nothing is left behind.
TEST_F(IntegrityTest, CancelledChecksumPassStopsAtOnce) {
  test_support::MakeSparseSet(dir_, "c.bin", 4);
  for (const bool repairing : {false, true}) {
    SCOPED_TRACE(repairing ? "repair" : "test");
    CancelToken token;
    test_support::CancelUnderWay sink(token);
    try {
      if (repairing) {
        RepairPieceSet(Path("c.bin.D01"), &sink, EnglishText, &token);
      } else {
        CheckSetIntegrity(Path("c.bin.D01"), &sink, &token);
      }
      ADD_FAILURE() << "not cancelled";
    } catch (const OperationCancelled&) {
      const auto took = std::chrono::steady_clock::now() - sink.At();
      EXPECT_LT(took, std::chrono::milliseconds(500));
    }
    ExpectNoTemporaryFiles();
  }
}

// A repair cancelled while it rebuilds: the rebuilt piece's temporary file
// goes, and the set is as it was.
TEST_F(IntegrityTest, CancelledRebuildLeavesNothing) {
  Make("k.bin", Random(32u << 20, 21), 8 << 20, Count(1));
  ::unlink(Path("k.bin.D02").c_str());
  class CancelAt : public ProgressSink {
   public:
    explicit CancelAt(CancelToken& token) : token_(token) {}
    void SetPosition(int percent) override {
      if (percent >= 10) token_.Cancel();
    }
    void Show() override {}

   private:
    CancelToken& token_;
  };
  CancelToken token;
  CancelAt sink(token);
  const std::set<std::string> before = Listing();
  EXPECT_THROW(RepairPieceSet(Path("k.bin.D01"), &sink, EnglishText, &token), OperationCancelled);
  EXPECT_EQ(Listing(), before);
}

}  // namespace
}  // namespace partexa
