// Checksums and recovery pieces over real piece sets: written after a
// split, used by check, repair and join.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
#include "partexa/platform/file.h"
#include "partexa/recovery/header.h"
#include "partexa/recovery/layout.h"
#include "partexa/test_support/scratch_dir.h"
#include "recovery_test_util.h"

namespace partexa {
namespace {

using Kind = PieceSetError::Kind;

class FixedPrompt : public PasswordPrompt {
 public:
  explicit FixedPrompt(std::string p) : p_(std::move(p)) {}
  std::optional<std::string> Ask() override { return p_; }

 private:
  std::string p_;
};

using recovery_test::Count;
using recovery_test::Random;

class RepairTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  RepairTest() : ScratchDir("repair-test") {}

  struct SetRecipe {
    std::string content;
    int32_t block = 0;
    int level = -1;  // staging level index; -1 raw
    std::string password = {};
    bool onePiece = false;  // the whole file in one piece, header included
  };

  // Splits `name`, writes its checksums and recovery pieces, and keeps every
  // file of the set in `saved` so that damage can be compared.
  ProtectOutcome Make(const std::string& name, const SetRecipe& recipe, RecoveryAmount amount) {
    Put(name, recipe.content);
    if (recipe.onePiece) {
      PieceSetHeader h;
      h.PieceCount = 1;
      h.SourceSize = h.CutSize = static_cast<int32_t>(recipe.content.size());
      std::string piece(HeaderSize, '\0');
      h.EncodeTo(reinterpret_cast<uint8_t*>(piece.data()));
      Put(name + ".D01", piece + recipe.content);
    }
    SplitRequest r;
    r.SourcePath = Path(name);
    r.BlockSize = recipe.block;
    r.Compress = recipe.level >= 0;
    r.LevelIndex = static_cast<uint8_t>(std::max(recipe.level, 0));
    r.Password.Assign(recipe.password);
    if (!recipe.onePiece) {
      EXPECT_EQ(SplitFile(r, nullptr).Result, SplitOk);
    }
    ProtectOutcome o = ProtectPieceSet(Path(name + ".D01"), Path(name), amount, nullptr);
    saved.clear();
    for (const std::string& f : Listing())
      if (f != name) saved[f] = Get(f);
    return o;
  }
  // The set's pieces of a kind ('D' or 'R'), in order.
  std::vector<std::string> SetFiles(const std::string& name, char kind) const {
    std::vector<std::string> files;
    for (uint32_t n = 1;; ++n) {
      const std::string f = name + "." + kind + (n < 10 ? "0" : "") + std::to_string(n);
      if (!saved.count(f)) return files;
      files.push_back(f);
    }
  }
  // Every file of the set as it was written.
  void ExpectAllRestored() {
    for (const auto& [f, content] : saved) EXPECT_TRUE(Get(f) == content) << f << " differs";
  }
  void Flip(const std::string& file, std::size_t at) {
    std::string c = Get(file);
    c[at] = static_cast<char>(c[at] ^ 0x40);
    Put(file, c);
  }

  // Splits `content` with and without the observer, and compares.
  void CompareMadeWhileSplittingWithMadeAfterwards(const std::string& content, int32_t block, bool packed);

  std::map<std::string, std::string> saved;
};

TEST_F(RepairTest, TableOfSetsJoinedAfterLosingNPieces) {
  struct Case {
    const char* name;
    SetRecipe recipe;
    RecoveryAmount amount;
    uint32_t groups;
  };
  const std::vector<Case> cases = {
      {"raw", {Random(10000, 1), 1000}, Count(3), 1},
      {"packed", {Random(9000, 2) + std::string(9000, 'a'), 1000, 1}, Count(2), 1},
      {"protected", {Random(8000, 3), 900, 2, "secreto"}, Count(2), 1},
      {"one piece", {Random(500, 4), 0, -1, "", true}, Count(1), 1},
      {"many pieces", {Random(30000, 5), 100}, Count(4), 2},  // 301 pieces: two groups
      {"percent", {Random(30000, 6), 100}, RecoveryAmount{RecoveryAmount::Kind::Percent, 10}, 2},
  };
  std::mt19937 gen(42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f.bin";
    const ProtectOutcome o = Make(name, c.recipe, c.amount);
    EXPECT_EQ(o.GroupCount, c.groups);
    const std::vector<std::string> data = SetFiles(name, 'D'), rec = SetFiles(name, 'R');
    ASSERT_EQ(rec.size(), o.GroupCount * o.ParityPerGroup);
    // Lose N pieces of the first group (data and recovery alike).
    std::vector<std::string> group(data.begin(), data.begin() + std::min<std::size_t>(data.size(), o.DataPerGroup));
    group.insert(group.end(), rec.begin(), rec.begin() + o.ParityPerGroup);
    std::shuffle(group.begin(), group.end(), gen);
    for (uint32_t i = 0; i < o.ParityPerGroup; ++i) ::unlink(Path(group[i]).c_str());
    ::unlink(Path(name).c_str());

    FixedPrompt prompt(c.recipe.password);
    const JoinOutcome j = JoinPieceSet(Path(name + ".D01"), &prompt);
    ASSERT_EQ(j.Result, JoinOk);
    EXPECT_TRUE(Get(name) == c.recipe.content);
    // The join rebuilds what it needs, the data pieces; repair the rest.
    const RepairOutcome r = RepairPieceSet(Path(name + ".D01"), nullptr);
    EXPECT_TRUE(r.After.AllGood());
    EXPECT_EQ(j.Rebuilt.size() + r.Rebuilt.size(), o.ParityPerGroup);
    ExpectAllRestored();
    for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
  }
}

TEST_F(RepairTest, EveryChoiceOfNLostPiecesRebuiltAndOneMoreRefused) {
  const std::string name = "s.bin";
  Make(name, {Random(4500, 7), 1000}, Count(2));  // 5 data + 2 recovery pieces
  std::vector<std::string> all = SetFiles(name, 'D');
  for (const std::string& r : SetFiles(name, 'R')) all.push_back(r);
  ASSERT_EQ(all.size(), 7u);
  for (unsigned mask = 1; mask < (1u << all.size()); ++mask) {
    std::vector<std::string> lost;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (mask & (1u << i)) lost.push_back(all[i]);
    if (lost.size() > 3) continue;
    for (const std::string& f : lost) ::unlink(Path(f).c_str());
    if (lost.size() <= 2) {
      const RepairOutcome r = RepairPieceSet(Path(name + ".D01"), nullptr);
      EXPECT_TRUE(r.After.AllGood()) << mask;
      if (lost == std::vector<std::string>{name + ".R01", name + ".R02"}) {
        // Both recovery pieces lost: made again from the data, under a new
        // identity, with the checksum file that lists them.
        EXPECT_EQ(r.Rebuilt.size(), 3u) << mask;
        for (const char* f : {".R01", ".R02", ".sha256"}) saved[name + f] = Get(name + f);
      } else {
        EXPECT_EQ(r.Rebuilt.size(), lost.size()) << mask;
      }
      ExpectAllRestored();
    } else {
      // N + 1 lost: a clear error naming every lost piece, nothing written.
      const std::set<std::string> before = Listing();
      try {
        RepairPieceSet(Path(name + ".D01"), nullptr);
        ADD_FAILURE() << "repaired 3 lost pieces with 2 recovery pieces";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), Kind::DamagedData);
        for (const std::string& f : lost) EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
        if (FileExists(Path(name + ".R01")) || FileExists(Path(name + ".R02"))) {
          EXPECT_NE(std::string(e.what()).find("rebuild at most 2"), std::string::npos) << e.what();
        }
      }
      EXPECT_EQ(Listing(), before);
      for (const auto& [f, content] : saved) Put(f, content);
    }
  }
}

TEST_F(RepairTest, LargerSetRandomLossesAcrossGroups) {
  const std::string name = "g.bin";
  const ProtectOutcome o = Make(name, {Random(26000, 8), 100}, Count(3));  // 261 pieces, 2 groups
  ASSERT_EQ(o.GroupCount, 2u);
  const std::vector<std::string> data = SetFiles(name, 'D'), rec = SetFiles(name, 'R');
  std::mt19937 gen(9);
  for (int round = 0; round < 5; ++round) {
    // Three losses in each group, data or recovery.
    for (uint32_t g = 0; g < 2; ++g) {
      const uint32_t first = recovery::GroupStart(261, 2, g);
      const uint32_t end = recovery::GroupStart(261, 2, g + 1);
      std::vector<std::string> group(data.begin() + first, data.begin() + end);
      group.insert(group.end(), rec.begin() + 3 * g, rec.begin() + 3 * g + 3);
      std::shuffle(group.begin(), group.end(), gen);
      for (int i = 0; i < 3; ++i) ::unlink(Path(group[static_cast<std::size_t>(i)]).c_str());
    }
    const RepairOutcome r = RepairPieceSet(Path(name + ".D01"), nullptr);
    EXPECT_EQ(r.Rebuilt.size(), 6u);
    ExpectAllRestored();
  }
}

TEST_F(RepairTest, DamagedPiecesFoundByChecksumAndRebuilt) {
  const std::string name = "d.bin";
  Make(name, {Random(6000, 10), 1000}, Count(3));
  Flip(name + ".D01", 3);      // the set header itself
  Flip(name + ".D04", 999);    // one byte of data
  Put(name + ".D07", Get(name + ".D07").substr(0, 10));  // the last piece truncated
  const SetStatus st = CheckSetIntegrity(Path(name + ".D01"), nullptr);
  ASSERT_TRUE(st.HasRecovery);
  std::vector<std::string> bad;
  for (const PieceStatus* p : st.BadPieces()) {
    EXPECT_EQ(p->State, PieceState::Damaged);
    bad.push_back(ExtractFileName(p->Path));
  }
  EXPECT_EQ(bad, (std::vector<std::string>{name + ".D01", name + ".D04", name + ".D07"}));
  EXPECT_TRUE(st.CanRepair());
  const RepairOutcome r = RepairPieceSet(Path(name + ".D01"), nullptr);
  EXPECT_EQ(r.Rebuilt.size(), 3u);
  ExpectAllRestored();
}

TEST_F(RepairTest, DamagedRecoveryPieceFoundAndRebuilt) {
  const std::string name = "r.bin";
  Make(name, {Random(5000, 11), 1000}, Count(2));
  Flip(name + ".R01", saved[name + ".R01"].size() - 1);  // its data
  Flip(name + ".R02", 20);                               // its header
  const SetStatus st = CheckSetIntegrity(Path(name + ".D01"), nullptr);
  ASSERT_EQ(st.Recovery.size(), 2u);
  EXPECT_EQ(st.Recovery[0].State, PieceState::Damaged);
  EXPECT_EQ(st.Recovery[1].State, PieceState::Damaged);
  EXPECT_TRUE(st.DataGood());
  RepairPieceSet(Path(name + ".D01"), nullptr);
  ExpectAllRestored();
}

// The join's own repair: damage found while the set is read (not only a
// lost piece) is rebuilt in the same pass; a bad recovery piece is left for
// `repair`, since the join needs only the data.
TEST_F(RepairTest, JoinRebuildsOnlyTheDataPiecesItNeeds) {
  const std::string name = "j.bin";
  const std::string content = Random(7000, 14);
  Make(name, {content, 1000}, Count(3));
  ::unlink(Path(name + ".D02").c_str());
  Flip(name + ".D05", 500);
  Flip(name + ".R03", saved[name + ".R03"].size() - 1);
  ::unlink(Path(name).c_str());
  const JoinOutcome j = JoinPieceSet(Path(name + ".D01"), nullptr);
  ASSERT_EQ(j.Result, JoinOk);
  EXPECT_TRUE(Get(name) == content);
  std::vector<std::string> rebuilt;
  for (const std::string& p : j.Rebuilt) rebuilt.push_back(ExtractFileName(p));
  std::sort(rebuilt.begin(), rebuilt.end());
  EXPECT_EQ(rebuilt, (std::vector<std::string>{name + ".D02", name + ".D05"}));
  EXPECT_FALSE(Get(name + ".R03") == saved[name + ".R03"]);
  EXPECT_EQ(RepairPieceSet(Path(name + ".D01"), nullptr).Rebuilt.size(), 1u);
  ExpectAllRestored();
}

// Recovery pieces of an older set of the same shape, copied back by hand
// after a new split removed them, are the only records: the set is judged
// by them (not by whether its pieces happen to match them), so it is
// damaged, nothing is rebuilt from them and nothing is joined.
TEST_F(RepairTest, StaleRecoveryPiecesOfAnOlderSetMakeTheSetDamaged) {
  const std::string name = "o.bin";
  Make(name, {Random(5000, 12), 1000}, Count(2));
  const std::string oldR1 = Get(name + ".R01"), oldR2 = Get(name + ".R02");
  // A new set of the same name, split without recovery pieces: the split
  // removes the old ones.
  const std::string fresh = Random(5000, 13);
  Put(name, fresh);
  SplitRequest req;
  req.SourcePath = Path(name);
  req.BlockSize = 1000;
  ASSERT_EQ(SplitFile(req, nullptr).Result, SplitOk);
  EXPECT_FALSE(FileExists(Path(name + ".R01")));
  EXPECT_FALSE(FileExists(Path(name + ".sha256")));

  Put(name + ".R01", oldR1);
  Put(name + ".R02", oldR2);
  const SetStatus st = CheckSetIntegrity(Path(name + ".D01"), nullptr);
  EXPECT_TRUE(st.HasRecovery);
  EXPECT_EQ(st.Data.size(), 6u);
  EXPECT_EQ(st.BadPieces().size(), 6u);  // every data piece; the recovery pieces are sound
  EXPECT_FALSE(st.CanRepair());
  const std::set<std::string> before = Listing();
  EXPECT_THROW(RepairPieceSet(Path(name + ".D01"), nullptr), PieceSetError);
  EXPECT_EQ(Listing(), before);
  ::unlink(Path(name).c_str());
  EXPECT_THROW(JoinPieceSet(Path(name + ".D01"), nullptr), PieceSetError);
  EXPECT_FALSE(FileExists(Path(name)));
}

TEST_F(RepairTest, RecoveryPieceOfAnotherIdentityIgnored) {
  Make("a.bin", {Random(5000, 14), 1000}, Count(2));
  const std::string foreign = Get("a.bin.R02");
  Make("a.bin", {Random(5000, 15), 1000}, Count(2));
  Put("a.bin.R02", foreign);
  const SetStatus st = CheckSetIntegrity(Path("a.bin.D01"), nullptr);
  ASSERT_TRUE(st.HasRecovery);
  EXPECT_EQ(st.Recovery[1].State, PieceState::Damaged);
  EXPECT_NE(st.Recovery[1].Why.find("another set"), std::string::npos);
  RepairPieceSet(Path("a.bin.D01"), nullptr);
  saved["a.bin.R02"] = Get("a.bin.R02");  // rebuilt for the new set
  EXPECT_NE(saved["a.bin.R02"], foreign);
  EXPECT_TRUE(CheckSetIntegrity(Path("a.bin.D01"), nullptr).AllGood());
}

TEST_F(RepairTest, RebuiltPieceThatMatchesNoRecordIsNeverWritten) {
  const std::string name = "w.bin";
  Make(name, {Random(5000, 16), 1000}, Count(2));
  // Recovery pieces whose record of D03 is wrong (re-signed): D03 looks
  // damaged, and what the code rebuilds does not match the record.
  for (const char* r : {".R01", ".R02"}) {
    std::string bytes = Get(name + r);
    auto h = recovery::ReadRecoveryHeader(Path(name + r));
    ASSERT_TRUE(h);
    h->DataHashes[2].fill(0x11);
    std::vector<uint8_t> head(h->EncodedLength());
    h->EncodeTo(head.data());
    bytes.replace(0, head.size(), reinterpret_cast<const char*>(head.data()), head.size());
    Put(name + r, bytes);
  }
  const std::set<std::string> before = Listing();
  try {
    RepairPieceSet(Path(name + ".D01"), nullptr);
    ADD_FAILURE() << "a rebuilt piece that matches no record was accepted";
  } catch (const PieceSetError& e) {
    EXPECT_NE(std::string(e.what()).find("does not match its recorded checksum"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Get(name + ".D03"), saved[name + ".D03"]);
  EXPECT_EQ(Listing(), before);  // no temporary file left
}

TEST_F(RepairTest, ChecksumFileAloneChecksButCannotRebuild) {
  const std::string name = "c.bin";
  Make(name, {Random(3000, 17), 1000}, RecoveryAmount{});
  EXPECT_TRUE(SetFiles(name, 'R').empty());
  SetStatus st = CheckSetIntegrity(Path(name + ".D01"), nullptr);
  EXPECT_TRUE(st.AllGood());
  EXPECT_FALSE(st.HasRecovery);
  Flip(name + ".D02", 5);
  st = CheckSetIntegrity(Path(name + ".D01"), nullptr);
  ASSERT_EQ(st.BadPieces().size(), 1u);
  EXPECT_EQ(ExtractFileName(st.BadPieces()[0]->Path), name + ".D02");
  // The join refuses a raw set that its checksums call damaged.
  ::unlink(Path(name).c_str());
  try {
    JoinPieceSet(Path(name + ".D01"), nullptr);
    ADD_FAILURE() << "joined a damaged raw set";
  } catch (const PieceSetError& e) {
    EXPECT_EQ(e.GetKind(), Kind::DamagedData);
    EXPECT_NE(std::string(e.what()).find(name + ".D02"), std::string::npos);
  }
  EXPECT_FALSE(FileExists(Path(name)));
  // Without repair the join still checks, and refuses the same way.
  EXPECT_THROW(JoinPieceSet(Path(name + ".D01"), nullptr, false), PieceSetError);
  EXPECT_FALSE(FileExists(Path(name)));
}

TEST_F(RepairTest, Sha256sumAcceptsTheChecksumFile) {
  if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sha256sum";
  const std::string name = "with space.bin";
  Make(name, {Random(2500, 18), 1000}, Count(1));
  const std::string source = Get(name);
  ::unlink(Path(name).c_str());
  ASSERT_EQ(JoinPieceSet(Path(name + ".D01"), nullptr).Result, JoinOk);
  ASSERT_EQ(Get(name), source);
  const std::string cmd = "cd '" + dir_ + "' && sha256sum --quiet -c '" + name + ".sha256' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  Flip(name + ".D02", 1);
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST_F(RepairTest, SetWithoutChecksumsIsNotChecked) {
  Put("p.bin", Random(3000, 19));
  SplitRequest r;
  r.SourcePath = Path("p.bin");
  r.BlockSize = 1000;
  ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
  const SetStatus st = CheckSetIntegrity(Path("p.bin.D01"), nullptr);
  EXPECT_FALSE(st.HasChecksums);
  EXPECT_FALSE(st.AllGood());
  EXPECT_THROW(RepairPieceSet(Path("p.bin.D01"), nullptr), PieceSetError);
}

// The split's own path: digests and recovery data made as the pieces pass,
// for a raw and a packed set, in groups.
TEST_F(RepairTest, MadeWhileSplittingRebuildsLikeMadeAfterwards) {
  for (int level : {-1, 1}) {
    SCOPED_TRACE(level);
    const std::string content = Random(20000, 20) + std::string(5000, 'z');
    Put("m.bin", content);
    SplitRequest r;
    r.SourcePath = Path("m.bin");
    r.BlockSize = 90;
    r.Compress = level >= 0;
    r.LevelIndex = static_cast<uint8_t>(std::max(level, 0));
    SetProtector protector(r.SourcePath, Count(2));
    r.Observer = &protector;
    ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
    const ProtectOutcome o = protector.Finish(Path("m.bin.D01"), nullptr);
    EXPECT_EQ(o.GroupCount, level < 0 ? 2u : 1u);
    EXPECT_TRUE(CheckSetIntegrity(Path("m.bin.D01"), nullptr).AllGood());
    if (std::system("command -v sha256sum >/dev/null 2>&1") == 0) {
      EXPECT_EQ(std::system(("cd '" + dir_ + "' && sha256sum --quiet -c m.bin.sha256 >/dev/null 2>&1").c_str()), 0);
    }
    ::unlink(Path("m.bin").c_str());
    ::unlink(Path("m.bin.D01").c_str());
    ::unlink(Path("m.bin.R02").c_str());
    ASSERT_EQ(JoinPieceSet(Path("m.bin.D01"), nullptr).Result, JoinOk);
    EXPECT_EQ(Get("m.bin"), content);
    EXPECT_TRUE(RepairPieceSet(Path("m.bin.D01"), nullptr).After.AllGood());
    for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
  }
}

// A source made "large" by lowering the limits: an extended set packed as
// several containers, its checksums and recovery pieces made while it is
// cut; a lost data piece and a lost recovery piece rebuilt, the join exact.
TEST_F(RepairTest, ExtendedSetInSegmentsMadeWhileSplitting) {
  struct Limits {
    LargeSetLimits saved = CurrentLargeSetLimits();
    Limits() { CurrentLargeSetLimits() = LargeSetLimits{20000, 8000}; }
    ~Limits() { CurrentLargeSetLimits() = saved; }
  } limits;
  const std::string content = Random(30000, 21);
  Put("e.bin", content);
  SplitRequest r;
  r.SourcePath = Path("e.bin");
  r.BlockSize = 4000;
  r.Compress = true;
  r.LevelIndex = 1;
  SetProtector protector(r.SourcePath, Count(2));
  r.Observer = &protector;
  const SplitOutcome split = SplitFile(r, nullptr);
  ASSERT_EQ(split.Result, SplitOk);
  EXPECT_TRUE(split.Header.Extended);
  const ProtectOutcome o = protector.Finish(Path("e.bin.D01"), nullptr);
  EXPECT_EQ(o.RecoveryPaths.size(), 2u);
  EXPECT_TRUE(CheckSetIntegrity(Path("e.bin.D01"), nullptr).AllGood());
  const std::string d2 = Get("e.bin.D02"), r1 = Get("e.bin.R01");
  for (const char* f : {"e.bin", "e.bin.D02", "e.bin.R01"}) ::unlink(Path(f).c_str());
  const RepairOutcome repaired = RepairPieceSet(Path("e.bin.D01"), nullptr);
  EXPECT_EQ(repaired.Rebuilt.size(), 2u);
  EXPECT_TRUE(repaired.After.AllGood());
  EXPECT_EQ(Get("e.bin.D02"), d2);
  EXPECT_EQ(Get("e.bin.R01"), r1);
  ASSERT_EQ(JoinPieceSet(Path("e.bin.D01"), nullptr).Result, JoinOk);
  EXPECT_EQ(Get("e.bin"), content);
}

// What the split's observer makes must match, byte for byte, what is made
// afterwards from the pieces on the disk (all but the random identity,
// which also changes the header's own checksum and the recovery pieces'
// lines of the checksum file). Rows: pieces larger than the split's
// buffers and more data than its ring of buffers holds, so that the
// pieces' stream and the data stream run apart, the last piece short; a
// set in two groups, whose recovery data is made and written twice; a
// packed set, whose source digest is read beside the cut.
TEST_F(RepairTest, MadeWhileSplittingMatchesMadeAfterwardsByteForByte) {
  struct Row {
    const char* name;
    std::string content;
    int32_t block;
    bool packed;
  };
  const std::vector<Row> rows = {
      {"large pieces", Random((17u << 20) + 123, 22), (3 << 20) + 4097, false},
      {"two groups", Random(300000, 24), 1000, false},
      {"packed", Random(200000, 25) + std::string(100000, 'p'), 30000, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CompareMadeWhileSplittingWithMadeAfterwards(row.content, row.block, row.packed);
  }
}

void RepairTest::CompareMadeWhileSplittingWithMadeAfterwards(const std::string& content, int32_t block, bool packed) {
  std::map<std::string, std::string> during, after;
  for (bool whileSplitting : {true, false}) {
    Put("b.bin", content);
    SplitRequest r;
    r.SourcePath = Path("b.bin");
    r.BlockSize = block;
    r.Compress = packed;
    r.LevelIndex = 1;
    SetProtector protector(r.SourcePath, Count(2));
    if (whileSplitting) r.Observer = &protector;
    ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
    if (whileSplitting) {
      protector.Finish(Path("b.bin.D01"), nullptr);
    } else {
      ProtectPieceSet(Path("b.bin.D01"), Path("b.bin"), Count(2), nullptr);
    }
    auto& files = whileSplitting ? during : after;
    for (const std::string& f : Listing()) files[f] = Get(f);
    for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
  }
  ASSERT_EQ(during.size(), after.size());
  ASSERT_TRUE(during.count("b.bin.R02"));
  std::size_t headerLength = 0;
  for (const auto& [name, bytes] : during) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.count(name));
    const std::string& other = after[name];
    if (name.find(".R") == std::string::npos) {
      if (name.find(".sha256") == std::string::npos) {
        EXPECT_TRUE(bytes == other);
      } else {
        // The recovery pieces' lines come after the data pieces'.
        const std::size_t r01 = bytes.find("  b.bin.R01\n");
        ASSERT_NE(r01, std::string::npos);
        const std::size_t dataLines = bytes.rfind('\n', r01) + 1;
        EXPECT_EQ(bytes.substr(0, dataLines), other.substr(0, dataLines));
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), std::count(other.begin(), other.end(), '\n'));
      }
      continue;
    }
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    headerLength = recovery::RecoveryHeader::LengthFromPrefix(in, bytes.size());
    ASSERT_GT(headerLength, 0u);
    ASSERT_EQ(bytes.size(), other.size());
    auto a = recovery::RecoveryHeader::DecodeFrom(in, headerLength);
    auto b = recovery::RecoveryHeader::DecodeFrom(reinterpret_cast<const uint8_t*>(other.data()), headerLength);
    ASSERT_TRUE(a && b);
    b->SetId = a->SetId;
    std::vector<uint8_t> ea(headerLength), eb(headerLength);
    a->EncodeTo(ea.data());
    b->EncodeTo(eb.data());
    EXPECT_TRUE(ea == eb);
    EXPECT_TRUE(bytes.compare(headerLength, std::string::npos, other, headerLength, std::string::npos) == 0);
  }
}

// An observer whose work fails on either of its streams stops the split:
// its failure is raised and no piece is left behind.
TEST_F(RepairTest, ObserverFailureOnEitherStreamStopsTheSplit) {
  class Failing : public PieceObserver {
   public:
    explicit Failing(bool inDataStream) : inData_(inDataStream) {}
    void OnSet(const SetSummary&, int64_t) override {}
    void OnPieceBytes(int32_t index, const uint8_t*, std::size_t, bool) override {
      if (!inData_ && index == 3) Fail();
    }
    void OnPieceEnd(int32_t) override {}
    bool WantsDataStream() const override { return true; }
    void OnDataBytes(const uint8_t*, std::size_t size) override {
      if (inData_ && (seen_ += size) > (3u << 20)) Fail();
    }

   private:
    [[noreturn]] static void Fail() { throw PieceSetError(Kind::Io, "observer", "observer: no room left"); }
    bool inData_;
    std::size_t seen_ = 0;
  };
  Put("f.bin", Random(6u << 20, 23));
  for (bool inData : {false, true}) {
    SCOPED_TRACE(inData);
    Failing observer(inData);
    SplitRequest r;
    r.SourcePath = Path("f.bin");
    r.BlockSize = 1 << 20;
    r.Observer = &observer;
    try {
      SplitFile(r, nullptr);
      ADD_FAILURE() << "the split did not fail";
    } catch (const PieceSetError& e) {
      EXPECT_STREQ(e.what(), "observer: no room left");
    }
    EXPECT_EQ(Listing(), std::set<std::string>{"f.bin"});
  }
}

// The split names every piece's file before its bytes, and at the piece's
// end the file holds what the observer saw, the first piece's header
// included: the protector hashes the pieces from there, on its pool.
TEST_F(RepairTest, EveryPieceFileIsNamedBeforeItsBytes) {
  class Recording : public PieceObserver {
   public:
    void OnSet(const SetSummary&, int64_t) override {}
    void OnPieceFile(int32_t index, const std::string& path) override { paths[index] = path; }
    void OnPieceBytes(int32_t index, const uint8_t* bytes, std::size_t size, bool) override {
      if (paths.count(index) == 0) ADD_FAILURE() << "bytes of piece " << index << " before its file";
      seen[index].append(reinterpret_cast<const char*>(bytes), size);
    }
    void OnPieceEnd(int32_t index) override {
      FileStream f(paths.at(index), fmOpenRead);
      std::string held(seen[index].size() + 1, '\0');
      held.resize(static_cast<std::size_t>(f.Read(held.data(), static_cast<int32_t>(held.size()))));
      if (held != seen[index]) ADD_FAILURE() << "piece " << index << "'s file holds other bytes";
    }
    std::map<int32_t, std::string> paths, seen;
  };
  Put("f.bin", Random((7u << 19) + 5, 31));
  Recording observer;
  SplitRequest r;
  r.SourcePath = Path("f.bin");
  r.BlockSize = 1 << 20;
  r.Observer = &observer;
  const SplitOutcome out = SplitFile(r, nullptr);
  ASSERT_EQ(out.Result, SplitOk);
  ASSERT_EQ(out.Pieces.size(), 4u);
  EXPECT_EQ(observer.paths.size(), 4u);
  for (int32_t i = 1; i <= 4; ++i) EXPECT_TRUE(observer.seen[i] == Get(PieceName("f.bin", i))) << "piece " << i;
}

TEST(RecoveryAmountTest, Parse) {
  EXPECT_EQ(ParseRecoveryAmount("3")->value, 3);
  EXPECT_EQ(ParseRecoveryAmount("10%")->kind, RecoveryAmount::Kind::Percent);
  EXPECT_EQ(ParseRecoveryAmount("254")->value, 254);
  for (const char* bad : {"", "0", "255", "0%", "101%", "-1", "1.5", "%", "5 %", "x"}) {
    EXPECT_FALSE(ParseRecoveryAmount(bad)) << bad;
  }
}

}  // namespace
}  // namespace partexa
