// Cancelling a split, a join or a test at any step, and the leftovers of
// runs that died.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

// The files of this process in the private temporary folder (other test
// programs may work there at the same time).
std::set<std::string> OurTempFiles() {
  std::set<std::string> names;
  const std::string mark = "-" + std::to_string(::getpid()) + "-";
  if (DIR* d = ::opendir(TempFolder().c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::string(e->d_name).find(mark) != std::string::npos) names.insert(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct Kind {
  const char* name;
  bool compress;
  const char* password;
};

class CancelTest : public ::testing::TestWithParam<Kind>, public test_support::ScratchDir {
 public:
  CancelTest() : ScratchDir("cancel-test") {}

  SplitRequest Request(const CancelToken* cancel) const {
    SplitRequest r;
    r.SourcePath = Path("s");
    r.BlockSize = 250000;
    r.Compress = GetParam().compress;
    r.LevelIndex = 1;  // zlib, 512 KB container blocks
    r.Password.Assign(GetParam().password);
    r.Cancel = cancel;
    return r;
  }
  // The number of cancel checks a whole run of `work` makes.
  template <typename Work>
  static int64_t ChecksOf(Work work) {
    constexpr int64_t kMany = int64_t{1} << 40;
    CancelToken counting;
    counting.CancelAtCheck(kMany);
    work(&counting);
    return kMany - counting.ChecksLeft();
  }
};

// A cancel at every single check of a split: the older set of the same
// names stays as it was, and neither pieces nor temporary files are left.
TEST_P(CancelTest, SplitCancelledAtAnyStepLeavesTheOlderSet) {
  Put("s", Noise(400000, 1));
  ASSERT_EQ(SplitFile(Request(nullptr), nullptr).Result, SplitOk);  // the older set: 2 pieces
  Put("s", Noise(1100000, 2));
  const std::set<std::string> before = Listing();
  const std::string older = Get("s.D01") + Get("s.D02");
  const std::set<std::string> temp = OurTempFiles();

  const int64_t checks = ChecksOf([&](const CancelToken* t) { SplitFile(Request(t), nullptr); });
  // Packing steps (when packed), one per piece, and one before the names are taken.
  ASSERT_GE(checks, GetParam().compress ? 9 : 6);
  ASSERT_EQ(Listing(), (std::set<std::string>{"s", "s.D01", "s.D02", "s.D03", "s.D04", "s.D05"}));
  Put("s.D01", older.substr(0, 250000));
  Put("s.D02", older.substr(250000));
  for (const char* extra : {"s.D03", "s.D04", "s.D05"}) ::unlink(Path(extra).c_str());

  for (int64_t k = 0; k < checks; ++k) {
    SCOPED_TRACE(k);
    CancelToken token;
    token.CancelAtCheck(k);
    EXPECT_THROW(SplitFile(Request(&token), nullptr), OperationCancelled);
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Get("s.D01") + Get("s.D02"), older);
    EXPECT_EQ(OurTempFiles(), temp);
  }
}

// A cancel at every check of a join (gluing, unpacking) and of a test: the
// user's file stays, nothing is left beside it or in the temporary folder.
TEST_P(CancelTest, JoinAndTestCancelledAtAnyStepKeepTheTarget) {
  const std::string content = Noise(1100000, 3);
  Put("s", content);
  ASSERT_EQ(SplitFile(Request(nullptr), nullptr).Result, SplitOk);
  Put("s", "the user's file");
  const std::set<std::string> before = Listing();
  const std::set<std::string> temp = OurTempFiles();
  test_support::CountingPrompt prompt(std::string(GetParam().password));

  const int64_t joinChecks = ChecksOf([&](const CancelToken* t) {
    ASSERT_EQ(JoinPieceSet(Path("s.D01"), &prompt, t).Result, JoinOk);
  });
  ASSERT_TRUE(Get("s") == content);
  ASSERT_GE(joinChecks, GetParam().compress ? 8 : 6);  // pieces (and blocks), then the rename
  Put("s", "the user's file");
  for (int64_t k = 0; k < joinChecks; ++k) {
    SCOPED_TRACE(k);
    CancelToken token;
    token.CancelAtCheck(k);
    EXPECT_THROW(JoinPieceSet(Path("s.D01"), &prompt, &token), OperationCancelled);
    EXPECT_EQ(Get("s"), "the user's file");
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(OurTempFiles(), temp);
  }
  CancelToken cancelled;
  cancelled.Cancel();
  EXPECT_THROW(TestPieceSet(Path("s.D01"), &prompt, &cancelled), OperationCancelled);
  EXPECT_EQ(OurTempFiles(), temp);
}

INSTANTIATE_TEST_SUITE_P(Sets, CancelTest,
                         ::testing::Values(Kind{"raw", false, ""}, Kind{"packed", true, ""},
                                           Kind{"protected", true, "clave"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Leftovers of runs that died -----------------------------------------------

class LeftoverTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  LeftoverTest() : ScratchDir("leftover-test") {}
};

// Runs `work` in a child process, which kills itself before `work` returns:
// nothing it made is cleaned up.
template <typename Work>
void InKilledChild(Work work) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(LeftoverTest, KilledRunsFilesAreSweptByTheNextRunForTheSameName) {
  Put("s", Noise(300000, 4));
  Put("other", "x");
  std::string stage;
  InKilledChild([&] {
    // A split that dies mid-way: a piece beside the source, a staging file,
    // and a rebuilt file of another name.
    AtomicFile piece(Path("s.D01"), "s");
    piece.Stream().WriteBuffer("partial", 7);
    AtomicFile rebuilt(Path("other"));
    rebuilt.Stream().WriteBuffer("partial", 7);
    UniqueFile staging = CreateTempFile("stage");
    Put("stage-path", staging.path);
    ::raise(SIGKILL);
  });
  stage = Get("stage-path");
  ::unlink(Path("stage-path").c_str());
  EXPECT_EQ(Listing().size(), 4u);  // s, other and two leftovers
  EXPECT_TRUE(FileExists(stage));

  // A file of a live run (ours) is never taken.
  AtomicFile live(Path("s.D02"), "s");

  SplitRequest r;
  r.SourcePath = Path("s");
  r.BlockSize = 200000;
  r.Compress = true;
  r.LevelIndex = 1;
  ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
  EXPECT_FALSE(FileExists(stage));
  std::set<std::string> names = Listing();
  names.erase(ExtractFileName(live.TempPath()));
  // The leftover of "other" stays until a run for "other" comes.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_TRUE(names.count("s.D01") && names.count("s.D02") && names.count("other"));
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.rfind(BesideStem("other"), 0) == 0; }),
            1);
  JoinPieceSet(Path("s.D01"), nullptr);  // rebuilds "s", sweeps only for "s"
  Put("other.D01", Get("s.D01"));
  Put("other.D02", Get("s.D02"));
  EXPECT_EQ(JoinPieceSet(Path("other.D01"), nullptr).Result, JoinOk);
  names = Listing();
  names.erase(ExtractFileName(live.TempPath()));
  EXPECT_EQ(names, (std::set<std::string>{"s", "s.D01", "s.D02", "other", "other.D01", "other.D02"}));
  EXPECT_TRUE(FileExists(live.TempPath()));
}

// A fallback temporary folder (the usual name is taken) goes with the run
// that made it; one left by a killed run goes with the next run that needs one.
TEST_F(LeftoverTest, FallbackTemporaryFolderIsRemoved) {
  ASSERT_EQ(::mkdir(Path("tmp").c_str(), 0700), 0);
  Put("tmp/partexa-" + std::to_string(::geteuid()), "in the way");
  ::setenv("TMPDIR", Path("tmp").c_str(), 1);
  // The folder is chosen once per process: this needs a process that has
  // not chosen it yet.
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) ::_exit(TempFolder().rfind(Path("tmp/"), 0) == 0 ? 0 : 77);
  int probed = 0;
  ASSERT_EQ(::waitpid(probe, &probed, 0), probe);
  if (WEXITSTATUS(probed) == 77) {
    ::unsetenv("TMPDIR");
    GTEST_SKIP() << "the temporary folder was chosen by an earlier test of this process";
  }
  InKilledChild([] {
    UniqueFile f = CreateTempFile("stage");
    ::raise(SIGKILL);
  });
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("tmp")), {}), 2);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CreateTempFile("stage");
    std::exit(0);  // a normal end: the folder goes
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("tmp")), {}), 1);
}

}  // namespace
}  // namespace partexa
