#include "partexa/platform/commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "partexa/platform/file.h"
#include "partexa/platform/sweep.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

class CommitTest : public ::testing::Test, public test_support::ScratchDir {
 protected:
  CommitTest() : ScratchDir("commit-test") {}

  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : Listing()) files[name] = Get(name);
    return files;
  }
  // A temporary name of the owner's stem whose process is gone.
  std::string DeadTemp(const std::string& owner, const std::string& tag) const {
    long pid = 4000000;
    while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) --pid;
    return BesideStem(owner) + "-" + std::to_string(pid) + "-" + tag + ".tmp";
  }
  void PutJournal(const CommitRecord& r) const {
    const std::vector<uint8_t> bytes = r.Encode();
    Put(ExtractFileName(CommitJournalPath("", r.Owner)), std::string(bytes.begin(), bytes.end()));
  }
};

CommitRecord Sample() {
  CommitRecord r;
  r.Owner = "s.bin";
  r.Keystone = true;
  const std::string stem = BesideStem("s.bin");
  r.Entries = {{"s.bin.D01", stem + "-12-aaaaaaaaaa.tmp", stem + "-12-bbbbbbbbbb.tmp"},
               {"s.bin.D02", stem + "-12-cccccccccc.tmp", ""},
               {"s.bin.R01", "", stem + "-12-dddddddddd.tmp"}};
  return r;
}

// The journal is hostile input like any file in a folder: only a record of
// renames among the owner's own names and temporary files is taken.
TEST_F(CommitTest, RecordRoundTripsAndRefusesWhatIsNotACommitOfItsOwner) {
  const CommitRecord good = Sample();
  const std::vector<uint8_t> bytes = good.Encode();
  const std::optional<CommitRecord> back = CommitRecord::Decode(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Owner, good.Owner);
  EXPECT_TRUE(back->Keystone);
  EXPECT_EQ(back->Entries, good.Entries);
  // Cut short anywhere, or with a byte after it.
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(CommitRecord::Decode(bytes.data(), n)) << n;
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(CommitRecord::Decode(longer.data(), longer.size()));

  const std::string stem = BesideStem("s.bin");
  struct Case {
    const char* what;
    void (*change)(CommitRecord&, const std::string& stem);
  };
  const Case cases[] = {
      {"a target of another name", [](CommitRecord& r, const std::string&) { r.Entries[1].Target = "other.D02"; }},
      {"a target in another folder", [](CommitRecord& r, const std::string&) { r.Entries[1].Target = "s.bin.D02/../../x"; }},
      {"the owner's name as a prefix only", [](CommitRecord& r, const std::string&) { r.Entries[1].Target = "s.binary"; }},
      {"a staged file that is no temporary file",
       [](CommitRecord& r, const std::string&) { r.Entries[1].Staged = "s.bin.D09"; }},
      {"a backup of another stem",
       [](CommitRecord& r, const std::string&) { r.Entries[0].Backup = ".partexa-00000000-12-bbbbbbbbbb.tmp"; }},
      {"a name twice", [](CommitRecord& r, const std::string&) { r.Entries[1].Staged = r.Entries[0].Staged; }},
      {"a removal of nothing", [](CommitRecord& r, const std::string&) { r.Entries[2].Backup.clear(); }},
      {"a keystone that is a removal", [](CommitRecord& r, const std::string&) { std::swap(r.Entries[0], r.Entries[2]); }},
      {"no entries", [](CommitRecord& r, const std::string&) { r.Entries.clear(); }},
      {"an owner with a slash", [](CommitRecord& r, const std::string&) { r.Owner = "a/s.bin"; }},
  };
  for (const Case& c : cases) {
    CommitRecord bad = good;
    c.change(bad, stem);
    const std::vector<uint8_t> b = bad.Encode();
    EXPECT_FALSE(CommitRecord::Decode(b.data(), b.size())) << c.what;
  }
  // Fixed fields: the signature, the version, an unknown flag, a count
  // beyond what the bytes can hold.
  for (const std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{11}, std::size_t{15}}) {
    std::vector<uint8_t> b = bytes;
    b[at] ^= 0x40;
    EXPECT_FALSE(CommitRecord::Decode(b.data(), b.size())) << at;
  }
}

// A rename that fails half-way (here the checksum file's) puts every name
// back: the old files as they were, no journal, the new files left to
// their owners to remove.
TEST_F(CommitTest, RenameFailureHalfWayPutsEveryNameBack) {
  Put("s.bin.D01", "old 1");
  Put("s.bin.D02", "old 2");
  Put("s.bin.R01", "old recovery");
  const auto before = Files();
  std::vector<std::string> renames;
  {
    AtomicFile d1(Path("s.bin.D01"), "s.bin"), d2(Path("s.bin.D02"), "s.bin"), sums(Path("s.bin.sha256"), "s.bin");
    for (AtomicFile* f : {&d1, &d2, &sums}) f->Stream().WriteBuffer("new", 3);
    FolderCommit commit(dir_, "s.bin");
    commit.Replace(d1, true);
    commit.Replace(d2);
    commit.Replace(sums);
    commit.Remove("s.bin.R01");
    ScopedIoFault fault([&](IoOp op, const std::string& path) {
      if (op != IoOp::Rename) return 0;
      renames.push_back(ExtractFileName(path));
      return path == Path("s.bin.sha256") ? EIO : 0;
    });
    try {
      commit.Run();
      ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Path(), Path("s.bin.sha256"));
      EXPECT_EQ(e.Code(), EIO);
    }
  }
  EXPECT_EQ(Files(), before);
  // The keystone's old file went first (after the journal took its name).
  ASSERT_GE(renames.size(), 2u);
  EXPECT_EQ(renames[1], "s.bin.D01");
}

TEST_F(CommitTest, CommitReplacesAddsAndRemovesWithTheKeystoneLast) {
  Put("s.bin.D01", "old 1");
  Put("s.bin.R01", "old recovery");
  Put("unrelated", "kept");
  std::vector<std::string> renames;
  {
    AtomicFile d1(Path("s.bin.D01"), "s.bin"), d2(Path("s.bin.D02"), "s.bin");
    d1.Stream().WriteBuffer("new 1", 5);
    d2.Stream().WriteBuffer("new 2", 5);
    FolderCommit commit(dir_, "s.bin");
    commit.Replace(d1, true);
    commit.Replace(d2);
    commit.Remove("s.bin.R01");
    commit.Remove("s.bin.R02");  // not there: nothing to do
    ScopedIoFault fault([&](IoOp op, const std::string& path) {
      if (op == IoOp::Rename) renames.push_back(ExtractFileName(path));
      return 0;
    });
    commit.Run();
  }
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"s.bin.D01", "new 1"}, {"s.bin.D02", "new 2"},
                                                           {"unrelated", "kept"}}));
  ASSERT_FALSE(renames.empty());
  EXPECT_EQ(renames.back(), "s.bin.D01");
}

// What a run that died left, at each stage of its commit: the next look
// finishes it when every new file is still there, and puts the old files
// back when one is not.
TEST_F(CommitTest, DeadRunsCommitIsFinishedOrUndoneByTheNextLook) {
  const std::string n1 = DeadTemp("s.bin", "new1aaaaaa"), n2 = DeadTemp("s.bin", "new2aaaaaa");
  const std::string b1 = DeadTemp("s.bin", "old1aaaaaa"), b3 = DeadTemp("s.bin", "old3aaaaaa");
  CommitRecord r;
  r.Owner = "s.bin";
  r.Keystone = true;
  r.Entries = {{"s.bin.D01", n1, b1}, {"s.bin.D02", n2, ""}, {"s.bin.R01", "", b3}};
  using Files = std::map<std::string, std::string>;
  const Files oldSet{{"s.bin.D01", "old 1"}, {"s.bin.R01", "old r"}};
  const Files newSet{{"s.bin.D01", "new 1"}, {"s.bin.D02", "new 2"}};
  struct Case {
    const char* stage;
    Files left;
    Files after;
  };
  const Case cases[] = {
      {"journal written, nothing renamed",
       {{"s.bin.D01", "old 1"}, {"s.bin.R01", "old r"}, {n1, "new 1"}, {n2, "new 2"}}, newSet},
      {"the keystone out", {{b1, "old 1"}, {"s.bin.R01", "old r"}, {n1, "new 1"}, {n2, "new 2"}}, newSet},
      {"all but the keystone in", {{b1, "old 1"}, {b3, "old r"}, {n1, "new 1"}, {"s.bin.D02", "new 2"}}, newSet},
      {"complete, backups left", {{b1, "old 1"}, {b3, "old r"}, {"s.bin.D01", "new 1"}, {"s.bin.D02", "new 2"}}, newSet},
      {"a new file lost: undone", {{b1, "old 1"}, {"s.bin.R01", "old r"}, {n1, "new 1"}}, oldSet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    for (const std::string& name : Listing()) ::unlink(Path(name).c_str());
    for (const auto& [name, content] : c.left) Put(name, content);
    PutJournal(r);
    const LeftCommitState left = FinishLeftCommit(dir_, "s.bin");
    EXPECT_EQ(left.Result, LeftCommit::Finished);
    EXPECT_EQ(CommitTest::Files(), c.after);
  }
}

// A journal whose owner still runs (it holds the lock) is left alone, and
// so are the temporary files of its change; a folder that cannot be
// written is only described.
TEST_F(CommitTest, RunningOrUnwritableCommitsAreLeftAsTheyAre) {
  const std::string n1 = DeadTemp("s.bin", "new1aaaaaa"), b1 = DeadTemp("s.bin", "old1aaaaaa");
  CommitRecord r;
  r.Owner = "s.bin";
  r.Keystone = true;
  r.Entries = {{"s.bin.D01", n1, b1}, {"s.bin.D02", DeadTemp("s.bin", "new2aaaaaa"), ""}};
  Put(b1, "old 1");
  Put(n1, "new 1");
  Put(r.Entries[1].Staged, "new 2");
  PutJournal(r);
  const auto before = Files();
  {
    UniqueFd held(::open(CommitJournalPath(dir_, "s.bin").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
    EXPECT_EQ(FinishLeftCommit(dir_, "s.bin").Result, LeftCommit::Busy);
    SweepBeside(Path("s.bin"));
    EXPECT_EQ(Files(), before);
  }
  {
    ScopedIoFault readOnly([](IoOp op, const std::string&) {
      return op == IoOp::Rename || op == IoOp::Delete || op == IoOp::Create ? EROFS : 0;
    });
    const LeftCommitState left = FinishLeftCommit(dir_, "s.bin");
    EXPECT_EQ(left.Result, LeftCommit::Stuck);
    EXPECT_EQ(left.Stage, CommitStage::Partial);
    EXPECT_EQ(left.Error, EROFS);
    EXPECT_EQ(Files(), before);
  }
  EXPECT_EQ(FinishLeftCommit(dir_, "s.bin").Result, LeftCommit::Finished);
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"s.bin.D01", "new 1"}, {"s.bin.D02", "new 2"}}));
}

}  // namespace
}  // namespace partexa
