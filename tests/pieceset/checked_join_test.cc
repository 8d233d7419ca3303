// A join of a set with checksums checks each piece as it reads it: a sound
// set is read once, a piece changed during the join ends in the damaged
// data's status with nothing under the target's name, and the check is
// never skipped, with or without the rebuild.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/cancel_sink.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"
#include "partexa/test_support/sparse_set.h"

namespace partexa {
namespace {

using Kind = PieceSetError::Kind;

std::string Mixed(std::size_t n, unsigned seed) {
  std::string s;
  while (s.size() < n / 2) s += "a piece checked as it is read\n";
  s.resize(n / 2);
  std::mt19937 gen(seed);
  while (s.size() < n) s += static_cast<char>(gen());
  return s;
}

// The bytes this process has read through read(2) and its kin so far.
int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

struct SetKind {
  const char* name;
  std::size_t size;
  int64_t block;
  int level;  // -1: raw
  const char* password;
  RecoveryAmount amount;
};

RecoveryAmount Count(int n) { return RecoveryAmount{RecoveryAmount::Kind::Count, n}; }

const std::vector<SetKind> kKinds = {
    {"raw, checksums", 3000000, 400000, -1, "", RecoveryAmount{}},
    {"raw, recovery pieces", 3000000, 400000, -1, "", Count(1)},
    {"packed, checksums", 3000000, 400000, 1, "", RecoveryAmount{}},
    {"packed with a password, recovery pieces", 3000000, 400000, 2, "clave", Count(1)},
    {"extended header", 9000000, 8 << 20, -1, "", Count(1)},
};

class CheckedJoinTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  CheckedJoinTest() : ScratchDir("checked-join-test") {}

  // Splits `content` as NAME, protected while it is split, and moves the source away.
  void Make(const SetKind& k, const std::string& content) {
    Put("s", content);
    SplitRequest r;
    r.SourcePath = Path("s");
    r.BlockSize = k.block;
    r.Compress = k.level >= 0;
    r.LevelIndex = static_cast<uint8_t>(std::max(k.level, 0));
    r.Password.Assign(k.password);
    SetProtector protector(r.SourcePath, k.amount);
    r.Observer = &protector;
    ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
    protector.Finish(Path("s.D01"), nullptr);
    ::unlink(Path("s").c_str());
  }
  int64_t SetBytes() const {
    int64_t total = 0;
    for (int32_t i = 1; FileExists(Path(PieceName("s", i))); ++i) total += FileSizeOf(Path(PieceName("s", i)));
    return total;
  }
  void ExpectNoTemporaryFiles() {
    for (const std::string& f : Listing()) EXPECT_EQ(f.find(".partexa-"), std::string::npos) << f;
  }
};

// A sound set is checked against its recorded digests while it is joined,
// in one read of its pieces, with the rebuild or without it; the report
// says what proved the file.
TEST_F(CheckedJoinTest, SoundSetIsCheckedInOneRead) {
  for (const SetKind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string content = Mixed(k.size, 1);
    Make(k, content);
    for (const bool repair : {true, false}) {
      SCOPED_TRACE(repair ? "with the rebuild" : "without");
      JoinRequest request;
      request.FirstPiecePath = Path("s.D01");
      request.Repair = repair;
      request.Words = EnglishText;
      test_support::CountingPrompt prompt{std::string(k.password)};
      const int64_t before = BytesRead();
      const JoinOutcome j = JoinPieceSet(request, &prompt);
      const int64_t read = BytesRead() - before;
      ASSERT_EQ(j.Result, JoinOk);
      EXPECT_TRUE(Get("s") == content);
      EXPECT_TRUE(j.Checked.Pieces);
      EXPECT_EQ(j.Checked.Blocks, k.level >= 0);
      // A packed set's recovery pieces record the source's digest.
      EXPECT_EQ(j.Checked.Source, k.level >= 0 && k.amount.kind != RecoveryAmount::Kind::None);
      EXPECT_NE(j.Report.find("Checked: every piece against its recorded SHA-256"), std::string::npos) << j.Report;
      // Once, not once to check and once to copy (the records and the
      // gaps between blocks are a few kilobytes).
      EXPECT_LT(read, SetBytes() + SetBytes() / 10) << read << " bytes read of a set of " << SetBytes();
      ::unlink(Path("s").c_str());
    }
    for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
  }
}

// A piece changed once the join has begun (through the I/O hook: when the
// rebuilt file is created, after anything a join checks first): the join
// ends in the damaged data's status naming it, nothing takes the target's
// name, and a file there stays as it was. With recovery pieces the changed
// piece is rebuilt and the set joined.
TEST_F(CheckedJoinTest, PieceChangedDuringTheJoin) {
  for (const SetKind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string content = Mixed(k.size, 2);
    Make(k, content);
    Put("s", "the user's own file");
    const std::string changed = Path(k.block > (7 << 20) ? "s.D01" : "s.D03");
    std::once_flag once;
    ScopedIoFault fault([&](IoOp op, const std::string& path) {
      if (op == IoOp::Create && path == Path("s")) {
        std::call_once(once, [&] {
          std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
          f.seekp(200000);
          f.write(std::string(4096, 'X').data(), 4096);
        });
      }
      return 0;
    });
    test_support::CountingPrompt prompt{std::string(k.password)};
    JoinRequest request;
    request.FirstPiecePath = Path("s.D01");
    request.Words = EnglishText;
    if (k.amount.kind == RecoveryAmount::Kind::None) {
      try {
        JoinPieceSet(request, &prompt);
        ADD_FAILURE() << "a set changed during the join was joined";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), Kind::DamagedData) << e.what();
        EXPECT_NE(std::string(e.what()).find(changed), std::string::npos) << e.what();
      }
      EXPECT_EQ(Get("s"), "the user's own file");
    } else {
      const JoinOutcome j = JoinPieceSet(request, &prompt);
      ASSERT_EQ(j.Result, JoinOk);
      EXPECT_TRUE(Get("s") == content);
      EXPECT_EQ(j.Rebuilt, std::vector<std::string>{changed});
    }
    ExpectNoTemporaryFiles();
    for (const std::string& f : Listing()) ::unlink(Path(f).c_str());
  }
}

// The join of a multi-GiB set with checksums (sparse pieces: nothing of
// them is on the disk), cancelled while it reads and checks: it stops within
// half a second and leaves nothing behind.
TEST_F(CheckedJoinTest, CancelledJoinOfALargeSetStopsAtOnce) {
  test_support::MakeSparseSet(dir_, "c.bin", 4);
  CancelToken token;
  test_support::CancelUnderWay sink(token);
  try {
    JoinPieceSet(Path("c.bin.D01"), nullptr, &token, &sink);
    ADD_FAILURE() << "not cancelled";
  } catch (const OperationCancelled&) {
    EXPECT_LT(std::chrono::steady_clock::now() - sink.At(), std::chrono::milliseconds(500));
  }
  EXPECT_FALSE(FileExists(Path("c.bin")));
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace partexa
