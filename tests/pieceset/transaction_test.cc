// Every change to a set is one transaction: stopped at any step, by a
// crash, a signal or a full disk, what is left is the old set exactly, the
// new set complete, or a state that every command refuses and that the next
// run finishes.
#include "partexa/pieceset/transaction.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/kill_points.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

using Files = std::map<std::string, std::string>;

std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

RecoveryAmount Count(int n) { return RecoveryAmount{RecoveryAmount::Kind::Count, n}; }

class TransactionTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  TransactionTest() : ScratchDir("transaction-test") {}

  // The set's files as they stand: every name but the temporary files,
  // the journal and the source or rebuilt file `name`.
  Files SetFiles(const std::string& name) const {
    Files files;
    for (const std::string& f : Listing())
      if (f.rfind(".partexa-", 0) != 0 && f != name) files[f] = Get(f);
    return files;
  }
  // Every file of the subfolder `sub`, hidden ones included.
  Files FilesIn(const std::string& sub) const {
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(Path(sub))) {
      files[e.path().filename().string()] = Get(sub + "/" + e.path().filename().string());
    }
    return files;
  }
  bool Leftovers() const {
    for (const std::string& f : Listing())
      if (f.rfind(".partexa-", 0) == 0) return true;
    return false;
  }
  void Split(const std::string& name, const std::string& content, int32_t block, int recovery) {
    Put(name, content);
    SplitRequest r;
    r.SourcePath = Path(name);
    r.BlockSize = block;
    ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
    if (recovery > 0) ProtectPieceSet(Path(name + ".D01"), Path(name), Count(recovery), nullptr);
  }
  // A split as the command line makes it: with recovery pieces (and so a
  // checksum file), they are staged beside the pieces and take their names
  // with them, in one commit. Throws when it does not split.
  void SplitOver(const std::string& name, int32_t block, int recovery) {
    SplitRequest r;
    r.SourcePath = Path(name);
    r.BlockSize = block;
    std::optional<SetProtector> protector;
    if (recovery > 0) {
      protector.emplace(r.SourcePath, Count(recovery));
      r.Observer = &*protector;
      r.CommitLater = true;
    }
    SplitOutcome out = SplitFile(r, nullptr);
    if (out.Result != SplitOk) throw std::runtime_error("not split");
    if (!protector) return;
    protector->Finish(out.Pieces.front().Path, nullptr, nullptr, out.Pending.get());
    out.Pending->Commit();
  }
  void Flip(const std::string& file, std::size_t at) {
    std::string c = Get(file);
    ASSERT_LT(at, c.size()) << file;
    c[at] = static_cast<char>(c[at] ^ 0x40);
    Put(file, c);
  }
  void Restore(const Files& files) {
    for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
    for (const auto& [f, content] : files) Put(f, content);
  }
};

// Settling the set in a folder that cannot be written: it refuses a set
// left half changed, and lets a reader through only to the old set or the
// new one.
bool RefusedWhereReadOnly(const std::string& firstPiece) {
  ScopedIoFault readOnly([](IoOp op, const std::string&) {
    return op == IoOp::Rename || op == IoOp::Delete || op == IoOp::Create || op == IoOp::Write ? EROFS : 0;
  });
  try {
    SettleSet(firstPiece);
    return false;
  } catch (const PieceSetError& e) {
    EXPECT_EQ(e.GetKind(), PieceSetError::Kind::Refused);
    EXPECT_NE(std::string(e.what()).find("stopped half-way"), std::string::npos) << e.what();
    return true;
  }
}

// The kill table: each change is killed at every rename, flush and removal
// in turn (through the fault hook, in a child process), over a set of the
// same name and shape. Right after the kill, a command that cannot finish
// the change (a read-only folder) refuses it, or finds the old set or the
// new one; the next run finishes it, leaving exactly one of the two and no
// temporary file.
TEST_F(TransactionTest, KilledAtEveryStepLeavesTheOldSetOrTheNewOne) {
  const std::string source = Random(5000, 1);
  Split("f.bin", source, 1000, 2);  // f.bin.D01 ... D06, R01, R02, sha256
  const Files pristine = SetFiles("f.bin");
  ::unlink(Path("f.bin").c_str());

  struct Row {
    const char* name;
    std::function<void(TransactionTest&)> damage;
    std::function<void(const std::string& folder)> change;
    bool joins = false;  // the change writes the rebuilt file too
  };
  const std::vector<Row> rows = {
      {"repair",
       [](TransactionTest& t) {
         ::unlink(t.Path("f.bin.D02").c_str());
         t.Flip("f.bin.R02", 1000);  // in its payload
         t.Flip("f.bin.sha256", 3);
       },
       [](const std::string& folder) { RepairPieceSet(folder + "f.bin.D01", nullptr); }},
      {"repair of the first piece",
       [](TransactionTest& t) {
         ::unlink(t.Path("f.bin.D01").c_str());
         ::unlink(t.Path("f.bin.R01").c_str());
       },
       [](const std::string& folder) { RepairPieceSet(folder + "f.bin.D01", nullptr); }},
      {"repairing join",
       [](TransactionTest& t) {
         ::unlink(t.Path("f.bin.D01").c_str());
         t.Flip("f.bin.D04", 10);
       },
       [](const std::string& folder) {
         JoinRequest request;
         request.FirstPiecePath = folder + "f.bin.D01";
         if (JoinPieceSet(request, nullptr).Result != JoinOk) throw std::runtime_error("not joined");
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restore(pristine);
    row.damage(*this);
    const Files old = SetFiles("f.bin");
    int64_t step = 1;
    for (;; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      Restore(old);
      const test_support::Ended ended = test_support::RunKilledAt(step, [&] { row.change(dir_); });
      ASSERT_NE(ended, test_support::Ended::Failed);
      if (ended == test_support::Ended::Finished) break;
      if (!RefusedWhereReadOnly(Path("f.bin.D01"))) {
        const Files now = SetFiles("f.bin");
        EXPECT_TRUE(now == old || now == pristine) << "a mixed set";
      }
      SettleSet(Path("f.bin.D01"));
      EXPECT_FALSE(Leftovers());
      const Files after = SetFiles("f.bin");
      EXPECT_TRUE(after == old || after == pristine) << "a mixed set";
      if (FileExists(Path("f.bin"))) {
        EXPECT_TRUE(Get("f.bin") == source);
      }
    }
    EXPECT_GT(step, 3) << "too few steps seen";
    EXPECT_TRUE(SetFiles("f.bin") == pristine);
    if (row.joins) {
      EXPECT_TRUE(Get("f.bin") == source);
    }
    ::unlink(Path("f.bin").c_str());
  }
}

// The kill table of a split over an older set of the same name and shape,
// with and without protection files: killed at every flush, rename and
// removal in turn, what is left is the older set exactly (its recovery
// pieces and checksum file included) or the new one, complete and sound;
// after the next run that looks, with no temporary file beside it.
TEST_F(TransactionTest, SplitKilledAtEveryStepLeavesTheOlderSetOrTheNewOne) {
  const std::string older = Random(5000, 6), newer = Random(5000, 7);
  struct Row {
    const char* name;
    int olderRecovery, recovery;
  };
  const Row rows[] = {
      {"split raw over a raw set", 0, 0},
      {"split with recovery over a protected set", 2, 2},
      {"split raw over a protected set", 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The new set as a split that is not stopped leaves it: its recovery
    // pieces differ from run to run (each set has an identity of its own),
    // its data pieces do not.
    Restore({});
    Put("f.bin", newer);
    SplitOver("f.bin", 1000, row.recovery);
    const Files made = SetFiles("f.bin");
    auto isNew = [&](const Files& now) {
      if (now.size() != made.size()) return false;
      for (const auto& [f, content] : made) {
        const auto it = now.find(f);
        if (it == now.end() || (f.find(".D") != std::string::npos && it->second != content)) return false;
      }
      return row.recovery == 0 || CheckSetIntegrity(Path("f.bin.D01"), nullptr).AllGood();
    };
    Restore({});
    Split("f.bin", older, 1000, row.olderRecovery);
    const Files old = SetFiles("f.bin");
    int64_t step = 1;
    for (;; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      Restore(old);
      Put("f.bin", newer);
      const test_support::Ended ended =
          test_support::RunKilledAt(step, [&] { SplitOver("f.bin", 1000, row.recovery); });
      ASSERT_NE(ended, test_support::Ended::Failed);
      if (ended == test_support::Ended::Finished) break;
      // Between the two, no first piece (a reader that knows nothing of
      // the commit finds no set), and a command that cannot finish the
      // change refuses it.
      const Files now = SetFiles("f.bin");
      if (now != old && !isNew(now)) {
        EXPECT_FALSE(FileExists(Path("f.bin.D01"))) << "a mixed set with a first piece";
        EXPECT_TRUE(RefusedWhereReadOnly(Path("f.bin.D01")));
      }
      SettleSet(Path("f.bin.D01"));
      EXPECT_FALSE(Leftovers());
      const Files after = SetFiles("f.bin");
      EXPECT_TRUE(after == old || isNew(after)) << "a mixed set";
    }
    EXPECT_GT(step, 6) << "too few steps seen";
    EXPECT_TRUE(isNew(SetFiles("f.bin")));
  }
}

// A full disk while the repair writes: every file it started with stays,
// the checksum file included, and the failure names the file that could
// not be written. With room again, the repair is done.
TEST_F(TransactionTest, FullDiskDuringRepairKeepsEveryFile) {
  Split("f.bin", Random(10000, 2), 1000, 3);  // 11 data pieces, 3 recovery pieces
  const Files pristine = SetFiles("f.bin");
  struct Case {
    const char* what;
    std::vector<std::string> lost;
    int64_t room;
    const char* named;  // the file the failure names
  };
  const Case cases[] = {
      // Three recovery pieces of 608 + 1000 bytes: the third header does not fit.
      {"the recovery pieces made anew", {"f.bin.R01", "f.bin.R02", "f.bin.R03"}, 1500, "f.bin.R03"},
      {"a rebuilt data piece", {"f.bin.D02", "f.bin.D05"}, 1200, "f.bin.D0"},
      // Room for both rebuilt pieces, not for the record of their commit.
      {"the record of the commit", {"f.bin.D02", "f.bin.R03"}, 1000 + 1608 + 10, ".commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restore(pristine);
    for (const std::string& f : c.lost) ::unlink(Path(f).c_str());
    const Files before = SetFiles("f.bin");
    {
      ScopedDiskSpace space(c.room);
      try {
        RepairPieceSet(Path("f.bin.D01"), nullptr);
        ADD_FAILURE() << "no failure";
      } catch (const PieceSetError& e) {
        EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
      }
    }
    EXPECT_TRUE(SetFiles("f.bin") == before);
    EXPECT_FALSE(Leftovers());
    RepairPieceSet(Path("f.bin.D01"), nullptr);
    EXPECT_TRUE(CheckSetIntegrity(Path("f.bin.D01"), nullptr).AllGood());
  }
}

// A full disk while a split over a protected set writes its recovery
// pieces: the split fails naming the file, and the older set stays whole,
// its recovery pieces and checksum file included.
TEST_F(TransactionTest, FullDiskDuringSplitKeepsTheOlderSet) {
  Split("f.bin", Random(5000, 8), 1000, 2);
  const Files old = SetFiles("f.bin");
  Put("f.bin", Random(5000, 9));
  {
    // Room for the new data pieces, not for their recovery pieces.
    ScopedDiskSpace space(5000 + 17 + 1000);
    try {
      SplitOver("f.bin", 1000, 2);
      ADD_FAILURE() << "no failure";
    } catch (const PieceSetError& e) {
      EXPECT_NE(std::string(e.what()).find("f.bin.R0"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(SetFiles("f.bin") == old);
  EXPECT_FALSE(Leftovers());
}

CancelToken g_cancel;
volatile sig_atomic_t g_signal = 0;
extern "C" void OnSignal(int s) {
  g_signal = s;
  g_cancel.Cancel();
}

// SIGINT, SIGTERM and SIGHUP while the repair rebuilds (its reads slowed
// down by the fault hook, so that the signal lands in the middle): it stops
// within half a second, and every file it started with is as it was, with
// nothing staged left behind.
TEST_F(TransactionTest, SignalsStopTheRepairAtOnceLeavingWhatItStartedWith) {
  Split("f.bin", Random(20 * 65536, 3), 65536, 2);
  for (const char* f : {"f.bin.D03", "f.bin.D11"}) ::unlink(Path(f).c_str());
  const Files before = SetFiles("f.bin");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      struct sigaction action{};
      action.sa_handler = OnSignal;
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
      std::atomic<bool> told{false};
      // The rebuilt pieces' writes are slowed down; the first tells the
      // parent that the rebuilding is under way.
      ScopedIoFault slow([&](IoOp op, const std::string& path) {
        if (op == IoOp::Write && path.find("f.bin.D") != std::string::npos) {
          if (!told.exchange(true)) (void)!::write(ready[1], "r", 1);
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        return 0;
      });
      try {
        RepairPieceSet(Path("f.bin.D01"), nullptr, EnglishText, &g_cancel);
      } catch (const OperationCancelled&) {
        ::_exit(128 + g_signal);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_TRUE(SetFiles("f.bin") == before);
    EXPECT_FALSE(Leftovers());
  }
}

// A folder that refuses every write, as read-only media do (also for
// root, who may write where the modes say no).
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string folder)
      : fault_([folder = std::move(folder)](IoOp op, const std::string& path) {
          const bool writes = op == IoOp::Create || op == IoOp::Write || op == IoOp::Rename || op == IoOp::Delete ||
                              op == IoOp::Copy;
          return writes && path.rfind(folder, 0) == 0 ? EROFS : 0;
        }) {}

 private:
  ScopedIoFault fault_;
};

// repair -o DIR of a set on read-only media: what it rebuilds goes to DIR
// under the set's names; the set is only read.
TEST_F(TransactionTest, RepairIntoAnotherFolderOnlyReadsTheSet) {
  ASSERT_EQ(::mkdir(Path("set").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
  Split("set/f.bin", Random(5000, 4), 1000, 2);
  const std::string d02 = Get("set/f.bin.D02"), r01 = Get("set/f.bin.R01");
  ::unlink(Path("set/f.bin.D02").c_str());
  ::unlink(Path("set/f.bin.R01").c_str());
  const Files before = FilesIn("set");
  RepairRequest request;
  request.FirstPiecePath = Path("set/f.bin.D01");
  request.OutputFolder = Path("out");
  RepairOutcome out;
  {
    ReadOnlyFolder readOnly(Path("set/"));
    out = RepairPieceSet(request);
  }
  EXPECT_EQ(out.Rebuilt, (std::vector<std::string>{Path("out/f.bin.D02"), Path("out/f.bin.R01")}));
  EXPECT_TRUE(Get("out/f.bin.D02") == d02);
  EXPECT_TRUE(Get("out/f.bin.R01") == r01);
  EXPECT_TRUE(FilesIn("set") == before);
}

// join -o DIR of a damaged set on read-only media: the pieces it rebuilds
// stand in for the set's own as temporary files in DIR, the file is joined
// there, and nothing else is left in DIR nor changed beside the set.
TEST_F(TransactionTest, JoinIntoAnotherFolderRebuildsThereAndOnlyReadsTheSet) {
  ASSERT_EQ(::mkdir(Path("set").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
  const std::string source = Random(5000, 5);
  Split("set/f.bin", source, 1000, 2);
  ::unlink(Path("set/f.bin").c_str());
  ::unlink(Path("set/f.bin.D01").c_str());
  Flip("set/f.bin.D04", 10);
  const Files before = FilesIn("set");
  JoinRequest request;
  request.FirstPiecePath = Path("set/f.bin.D01");
  request.OutputFolder = Path("out");
  JoinOutcome out;
  {
    ReadOnlyFolder readOnly(Path("set/"));
    out = JoinPieceSet(request, nullptr);
  }
  ASSERT_EQ(out.Result, JoinOk) << out.Report;
  EXPECT_EQ(out.Rebuilt, (std::vector<std::string>{Path("set/f.bin.D01"), Path("set/f.bin.D04")}));
  ASSERT_FALSE(out.Pieces.empty());
  EXPECT_EQ(out.Pieces.front().Path, Path("set/f.bin.D01"));
  EXPECT_TRUE(FilesIn("out") == (Files{{"f.bin", source}}));
  EXPECT_TRUE(FilesIn("set") == before);
}

}  // namespace
}  // namespace partexa
