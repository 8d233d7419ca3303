// partexa-cli's checksum and recovery commands, run as a separate program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "partexa/platform/atomic_file.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/scratch_dir.h"
#include "partexa/test_support/sparse_set.h"

namespace partexa {
namespace {

// Each test builds a set of pieces in a scratch folder, runs the program on it as a child process,
// and checks the exit status, the captured output and the files left behind. Cli returns the first
// two as one CliRun; MakeFile and Flip prepare and damage the files between runs. The steps within
// a test build on each other, so the damage one step leaves is what the next command meets.
// Statuses that recur are 0 for success, 1 for damage or a repair that cannot be done, 51 for a
// missing piece and 130 for an interrupted run.
struct CliRun {
  // Stays -1 when the program ended by a signal; a real exit status is 0 to 255, so the two cannot
  // be confused.
  int status = -1;
  std::string out, err;
};

// The scratch folder is both where Get, Put and Path look and where the program runs, so a test
// can pass bare file names as arguments.
class RecoveryCliTest : public ::testing::Test, public test_support::ScratchDir {
 protected:
  RecoveryCliTest() : ScratchDir("recovery-cli") {}

  // Forks, moves the child into the scratch folder and replaces it with the program, its output
  // going to two files there. The child inherits this process's environment, which is how a test
  // chooses the language. A failed chdir or exec shows as status 127.
  CliRun Cli(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Changed in the child alone: the test process keeps its own working folder.
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int o = ::open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // execv wants pointers to non-const char but does not write through them, hence the casts.
      // The strings belong to args, which is alive until the exec.
      std::vector<char*> argv{const_cast<char*>(PARTEXA_CLI)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      ::execv(PARTEXA_CLI, argv.data());
      ::_exit(127);
    }
    int w = 0;
    ::waitpid(pid, &w, 0);
    // Read after waitpid, when the output is complete, and before the two files are removed;
    // removing them keeps them out of the folder listings some tests make.
    CliRun r{WIFEXITED(w) ? WEXITSTATUS(w) : -1, Get(".out"), Get(".err")};
    ::unlink(Path(".out").c_str());
    ::unlink(Path(".err").c_str());
    return r;
  }
  // The seed is fixed, so a given size yields the same bytes in each run and a failure can be
  // repeated.
  void MakeFile(const std::string& name, std::size_t n) {
    std::mt19937 gen(3);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    Put(name, s);
  }
  // Changes the lowest bit of one byte, leaving the size as it was, so the damage shows in the
  // content alone. A second call with the same offset undoes the first. The offset must lie inside
  // the file.
  void Flip(const std::string& name, std::size_t at) {
    std::string c = Get(name);
    c[at] = static_cast<char>(c[at] ^ 1);
    Put(name, c);
  }
};

TEST_F(RecoveryCliTest, TestRepairAndJoinWithRecoveryPieces) {
  // With its 17-byte header the set holds 5017 bytes: five pieces of 1000 and a sixth of 17.
  MakeFile("v.bin", 5000);
  const std::string source = Get("v.bin");
  CliRun r = Cli({"split", "v.bin", "--block-bytes", "1000", "--recovery", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("v.bin.R01 to v.bin.R02"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("any 2 missing or damaged pieces"), std::string::npos) << r.out;
  r = Cli({"test", "v.bin.D01"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("complete and sound"), std::string::npos);
  r = Cli({"info", "v.bin.D01"});
  EXPECT_NE(r.out.find("Recovery:    2 pieces (2 present)"), std::string::npos) << r.out;

  // A damaged piece: test names it and exits 1; a missing one: 51.
  Flip("v.bin.D03", 10);
  r = Cli({"test", "v.bin.D01"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("v.bin.D03: damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("can rebuild them"), std::string::npos) << r.err;
  ::unlink(Path("v.bin.D05").c_str());
  r = Cli({"test", "v.bin.D01"});
  // D03 is still damaged here, so a missing piece takes precedence over a damaged one in the exit
  // status.
  EXPECT_EQ(r.status, 51);
  EXPECT_NE(r.err.find("v.bin.D05: missing"), std::string::npos) << r.err;

  // join --no-repair: the classic answer; join: rebuilt and reported.
  ::unlink(Path("v.bin").c_str());
  r = Cli({"join", "v.bin.D01", "--no-repair"});
  EXPECT_EQ(r.status, 51);
  EXPECT_FALSE(FileExists("v.bin"));
  // D03 and D05 are both bad, which is as many as the two recovery pieces can replace.
  r = Cli({"join", "v.bin.D01"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Rebuilt from the recovery pieces: v.bin.D03"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Rebuilt from the recovery pieces: v.bin.D05"), std::string::npos) << r.out;
  EXPECT_EQ(Get("v.bin"), source);

  // repair: the recovery pieces too; three lost of 2 cannot be.
  ::unlink(Path("v.bin.R02").c_str());
  // This succeeds only because the join also put D03 and D05 back on the disk: otherwise three
  // pieces would be bad with R02, one too many.
  r = Cli({"repair", "v.bin.D01"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rebuilt: v.bin.R02"), std::string::npos) << r.out;
  // Leaves D03 to D06 and R02, five pieces where six are needed. The commands below still name
  // D01, although it no longer exists.
  for (const char* f : {"v.bin.D01", "v.bin.D02", "v.bin.R01"}) ::unlink(Path(f).c_str());
  r = Cli({"repair", "v.bin.D01"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("v.bin.D01: missing"), std::string::npos) << r.err;
  r = Cli({"join", "v.bin.D01"});
  // The losses are those the repair has just met, but join reports the missing piece with 51 where
  // repair answers 1.
  EXPECT_EQ(r.status, 51);
  EXPECT_NE(r.err.find("v.bin.R01: missing"), std::string::npos) << r.err;
}

TEST_F(RecoveryCliTest, RawSetWithoutChecksumsIsNotCalledSound) {
  MakeFile("raw.bin", 3000);
  ASSERT_EQ(Cli({"split", "raw.bin", "--block-bytes", "1000"}).status, 0);
  // Nothing was recorded to compare the pieces with, so the command succeeds but has to say that
  // it could not verify them.
  CliRun r = Cli({"test", "raw.bin.D01"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("cannot be verified"), std::string::npos) << r.out;
  // The word must not appear at all, or a script or user could take the status 0 for a verified
  // set.
  EXPECT_EQ(r.out.find("sound"), std::string::npos) << r.out;
  // With --checksums a flipped byte is found.
  ASSERT_EQ(Cli({"split", "raw.bin", "--block-bytes", "1000", "--checksums"}).status, 0);
  EXPECT_TRUE(FileExists(Path("raw.bin.sha256")));
  Flip("raw.bin.D02", 0);
  r = Cli({"test", "raw.bin.D01"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("raw.bin.D02: damaged"), std::string::npos) << r.err;
  // Checksums locate the damage, but without recovery pieces there is nothing to rebuild from.
  EXPECT_NE(r.err.find("cannot rebuild"), std::string::npos) << r.err;
}

TEST_F(RecoveryCliTest, RecoveryBesidePiecesInOutputFolderAndInJson) {
  MakeFile("w.bin", 4000);
  const std::string source = Get("w.bin");
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
  CliRun r = Cli({"split", "w.bin", "--block-bytes", "1000", "--recovery", "1", "-o", "out", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The paths carry the folder as given to -o, relative to where the program ran.
  EXPECT_NE(r.out.find("\"recovery_pieces\":[\"out/w.bin.R01\"]"), std::string::npos) << r.out;
  // Asking for recovery pieces also writes the checksum file, without --checksums. Both go beside
  // the pieces, not beside the source.
  EXPECT_TRUE(FileExists(Path("out/w.bin.sha256")));
  EXPECT_FALSE(FileExists(Path("w.bin.sha256")));
  EXPECT_FALSE(FileExists(Path("w.bin.R01")));

  ::unlink(Path("out/w.bin.D02").c_str());
  r = Cli({"test", "out/w.bin.D01", "--json"});
  EXPECT_EQ(r.status, 51);
  EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("w.bin.D02: missing"), std::string::npos) << r.out;
  r = Cli({"join", "out/w.bin.D01", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"rebuilt\":[\"out/w.bin.D02\"]"), std::string::npos) << r.out;
  // The joined file lands in the folder of the pieces; the source is still in the parent folder,
  // so the comparison has to use this path.
  EXPECT_EQ(Get("out/w.bin"), source);
}

// Blocks above 7 MB take the extended header: checksums and recovery pieces
// cover such a set as they do a classic one.
TEST_F(RecoveryCliTest, ExtendedSetIsCheckedAndRepaired) {
  // Blocks of 8000000 make two full pieces and a last one of about 1000000.
  MakeFile("x.bin", 17000000);
  const std::string source = Get("x.bin");
  CliRun r = Cli({"split", "x.bin", "--block-bytes", "8000000", "--recovery", "1", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"piece_count\":3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"recovery_pieces\":[\"x.bin.R01\"]"), std::string::npos) << r.out;
  // The cross-check with the system's own tool is left out where that tool is not installed.
  if (std::system("command -v sha256sum >/dev/null 2>&1") == 0) {
    // The checksum file lists bare names, so sha256sum has to run inside the folder.
    EXPECT_EQ(std::system(("cd '" + dir_ + "' && sha256sum --quiet -c x.bin.sha256 >/dev/null 2>&1").c_str()), 0);
  }
  ::unlink(Path("x.bin.D03").c_str());  // the last piece, shorter than the others
  Flip("x.bin.D01", 3);                 // inside the extended header
  r = Cli({"test", "x.bin.D01"});
  EXPECT_EQ(r.status, 51);
  r = Cli({"repair", "x.bin.D01"});
  EXPECT_EQ(r.status, 1);  // two bad pieces, one recovery piece
  EXPECT_NE(r.err.find("x.bin.D01: damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("x.bin.D03: missing"), std::string::npos) << r.err;
  // Undoes the earlier flip, so D03 is the one bad piece left and the single recovery piece is
  // enough.
  Flip("x.bin.D01", 3);
  r = Cli({"repair", "x.bin.D01"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rebuilt: x.bin.D03"), std::string::npos) << r.out;
  ::unlink(Path("x.bin").c_str());
  ASSERT_EQ(Cli({"join", "x.bin.D01"}).status, 0);
  // Also proves the length of the rebuilt D03, which is shorter than the other pieces.
  EXPECT_EQ(Get("x.bin"), source);
}

TEST_F(RecoveryCliTest, RepairInJsonAndInSpanish) {
  MakeFile("j.bin", 3000);
  ASSERT_EQ(Cli({"split", "j.bin", "--block-bytes", "1000", "--recovery", "1"}).status, 0);
  ::unlink(Path("j.bin.D02").c_str());
  CliRun r = Cli({"repair", "j.bin.D01", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Position 0 means the object opens the output, with nothing printed before it.
  EXPECT_EQ(r.out.find("{\"command\":\"repair\",\"ok\":true,"), 0u) << r.out;
  EXPECT_NE(r.out.find("\"rebuilt\":[\"j.bin.D02\"]"), std::string::npos) << r.out;
  // Two lost, one recovery piece: the error object names both.
  ::unlink(Path("j.bin.D02").c_str());
  ::unlink(Path("j.bin.D03").c_str());
  r = Cli({"repair", "j.bin.D01", "--json"});
  EXPECT_EQ(r.status, 1);
  // In JSON the failure is reported on standard output, where a reader of the object looks for it.
  EXPECT_NE(r.out.find("\"ok\":false,\"exit_status\":1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("j.bin.D03: missing"), std::string::npos) << r.out;
  // The messages of the recovery commands follow the user's language.
  ::setenv("LANG", "es_ES.UTF-8", 1);
  ::unsetenv("LC_ALL");
  // LC_ALL outranks LANG, so it is cleared first. Both commands run before LANG is removed again.
  r = Cli({"test", "j.bin.D01"});
  CliRun repair = Cli({"repair", "j.bin.D01"});
  ::unsetenv("LANG");
  EXPECT_EQ(r.status, 51);
  EXPECT_NE(r.err.find("piezas defectuosas:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no pueden reconstruirlas"), std::string::npos) << r.err;
  // So do the library's words for the pieces and the shortfall.
  EXPECT_NE(r.err.find("j.bin.D03: falta"), std::string::npos) << r.err;
  // D02 and D03 are missing and the set has one recovery piece: 2 bad, 1 at most rebuilt.
  EXPECT_NE(r.err.find("el conjunto tiene 2 piezas defectuosas; sus piezas de recuperación reconstruyen 1 como máximo"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(repair.status, 1);
  EXPECT_NE(repair.err.find("el conjunto no se puede reparar:"), std::string::npos) << repair.err;
  EXPECT_NE(repair.err.find("j.bin.D02: falta"), std::string::npos) << repair.err;
  // A damaged piece: its reason too.
  Put("j.bin.D01", Get("j.bin.D01").substr(0, 10));
  ::setenv("LANG", "es_ES.UTF-8", 1);
  r = Cli({"test", "j.bin.D01"});
  ::unsetenv("LANG");
  // The piece was cut to its first 10 bytes, so the reason given is the two sizes.
  EXPECT_NE(r.err.find("j.bin.D01: dañada (10 bytes en lugar de 1000)"), std::string::npos) << r.err;
}

// join --no-repair does not skip the check: a damaged piece stops it with
// the damaged data's status, named, with the advice to repair; nothing is
// written.
TEST_F(RecoveryCliTest, JoinWithoutRepairStopsAtDamage) {
  MakeFile("d.bin", 5000);
  ASSERT_EQ(Cli({"split", "d.bin", "--block-bytes", "1000", "--recovery", "1"}).status, 0);
  ::unlink(Path("d.bin").c_str());
  Flip("d.bin.D03", 10);
  const CliRun r = Cli({"join", "d.bin.D01", "--no-repair"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("d.bin.D03: damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("repair the set"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(Path("d.bin")));
  // The same damage without the option is repaired and joined, so the refusal above came from
  // --no-repair.
  EXPECT_EQ(Cli({"join", "d.bin.D01"}).status, 0);
}

// Ctrl-C during the checksum pass of a set of many GiB (sparse pieces, so
// nothing is written to the disk): the command ends within half a second,
// with 130, and leaves nothing.
TEST_F(RecoveryCliTest, InterruptedChecksumPassEndsAtOnce) {
  test_support::MakeSparseSet(dir_, "big.img", 32);
  for (const char* command : {"test", "repair"}) {
    SCOPED_TRACE(command);
    // Forked here and not through Cli, which waits for the end: the test needs the process number
    // while the command runs.
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(PARTEXA_CLI, PARTEXA_CLI, command, "big.img.D01", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Time for the checksum pass to get under way. A command that had already finished would not
    // return 130, and the test would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taken before the signal is sent, so the measured time includes its delivery and the
    // program's own cleaning up.
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    int w = 0;
    ::waitpid(pid, &w, 0);
    const auto took = std::chrono::steady_clock::now() - sent;
    // The program must catch the signal and exit by itself with 128 + 2 = 130; death by SIGINT
    // would fail here.
    ASSERT_TRUE(WIFEXITED(w));
    EXPECT_EQ(WEXITSTATUS(w), 130);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      EXPECT_EQ(e.path().filename().string().find(".partexa-"), std::string::npos) << e.path();
    }
  }
}

// A run killed while it staged a piece leaves that file behind; whichever
// command opens the set next removes it: test, info, repair, and a join
// into another folder.
TEST_F(RecoveryCliTest, EveryCommandThatOpensTheSetSweepsDeadRunsFiles) {
  MakeFile("s.bin", 5000);
  ASSERT_EQ(Cli({"split", "s.bin", "--block-bytes", "1000", "--recovery", "1"}).status, 0);
  ::unlink(Path("s.bin").c_str());
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
  auto leftovers = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      // rfind from position 0 matches at the start of the name or not at all, so this counts names
      // that begin with the prefix.
      n += e.path().filename().string().rfind(".partexa-", 0) == 0 ? 1 : 0;
    }
    return n;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"test", "s.bin.D01"}, {"info", "s.bin.D01"}, {"repair", "s.bin.D01"}, {"join", "s.bin.D01", "-o", "out"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The staged file is never committed, so the real D02 stays whole. SIGKILL then ends the
      // process without running destructors, which would have had a chance to remove the file.
      AtomicFile staged(Path("s.bin.D02"), "s.bin");
      staged.Stream().WriteBuffer("partial", 7);
      ::raise(SIGKILL);
    }
    int w = 0;
    // The owner has to be gone before the next command looks at its file.
    ASSERT_EQ(::waitpid(pid, &w, 0), pid);
    // Exactly one: this round's file was made and the last round's was removed.
    ASSERT_EQ(leftovers(), 1);
    const CliRun r = Cli(command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(leftovers(), 0);
    ::unlink(Path("out/s.bin").c_str());
  }
}

TEST_F(RecoveryCliTest, BadRecoveryAmountIsAUsageError) {
  MakeFile("u.bin", 100);
  // 255 recovery pieces with even one data piece would make 256 shards, beyond the 255 a group can
  // hold.
  for (const char* bad : {"0", "255", "200%", "many"}) {
    const CliRun r = Cli({"split", "u.bin", "--recovery", bad});
    EXPECT_EQ(r.status, 2) << bad;
    // The amount is refused before any piece is written.
    EXPECT_FALSE(FileExists(Path("u.bin.D01")));
  }
}

}  // namespace
}  // namespace partexa
