// join --stdout, run as a separate program in a shell pipeline: the rebuilt
// bytes and nothing else on standard output, for every kind of set, and a
// damaged set found before the first byte goes out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

struct ShellRun {
  int status = -1;
  std::string err;
};

std::string Sample(std::size_t n, unsigned seed = 1) {
  std::string s;
  while (s.size() < n / 2) s += "a set joined into a pipe, byte for byte\n";
  s.resize(n / 2);
  std::mt19937 gen(seed);
  while (s.size() < n) s += static_cast<char>(gen());
  return s;
}

class StdoutTest : public ::testing::Test, public test_support::ScratchDir {
 protected:
  StdoutTest() : ScratchDir("stdout-test") {}

  // Runs `line` with bash in the test folder, `cli` standing for the
  // program; a pipeline fails when any of its commands does.
  ShellRun Shell(const std::string& line) {
    const std::string script = "set -o pipefail; cli='" + std::string(PARTEXA_CLI) + "'; " + line;
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int e = ::open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(e, 2);
      ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ShellRun r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.err = Get(".err");
    ::unlink(Path(".err").c_str());
    return r;
  }
  // Flips one byte of a file.
  void Flip(const std::string& name, std::size_t at) {
    std::string data = Get(name);
    data[at] = static_cast<char>(data[at] ^ 0x20);
    Put(name, data);
  }
};

// Each kind of set, joined into a pipe, gives the source back byte for
// byte, and makes no file.
TEST_F(StdoutTest, EachKindOfSetPipesIntoCmp) {
  struct Case {
    const char* what;
    std::size_t size;
    std::string split;  // options of the split
  };
  const std::vector<Case> cases = {
      {"raw", 300000, "--block-bytes 70000"},
      {"stored", 300000, "--level none --block-bytes 70000"},
      {"zlib, protected", 900000, "--level zlib-fast --block-bytes 100000 --password-file pw"},
      {"bzip2", 900000, "--level bzip2-fast --block-bytes 100000"},
      {"ppm", 300000, "--level ppm-fast --block-bytes 50000"},
      {"extended (blocks above 7 MB)", 8000000, "--block-bytes 7400000"},
      {"with recovery pieces", 300000, "--block-bytes 70000 --recovery 1"},
  };
  Put("pw", "clave\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("f", Sample(c.size));
    ASSERT_EQ(Shell("$cli split f -q " + c.split).status, 0);
    ASSERT_EQ(::rename(Path("f").c_str(), Path("orig").c_str()), 0);
    const std::set<std::string> before = Listing();
    for (const char* option : {"--stdout", "-c"}) {
      const ShellRun r = Shell("$cli join f.D01 --password-file pw " + std::string(option) + " | cmp - orig");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");  // quiet success: no terminal to report to
      EXPECT_EQ(Listing(), before);
    }
    for (const std::string& name : Listing())
      if (name != "pw") ::unlink(Path(name).c_str());
  }
}

// A numbered set of another tool goes to standard output too; with a
// checksum file that names its parts, a damaged part is found before the
// first byte goes out.
TEST_F(StdoutTest, NumberedSetOfAnotherToolPipesIntoCmp) {
  Put("orig", Sample(300000, 4));
  ASSERT_EQ(Shell("split -b 100000 orig n.bin.").status, 0);
  const std::set<std::string> before = Listing();
  ShellRun r = Shell("$cli join n.bin.aa -c | cmp - orig");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Listing(), before);
  ASSERT_EQ(Shell("sha256sum n.bin.a? > n.bin.sha256").status, 0);
  Flip("n.bin.ab", 10);
  r = Shell("$cli join n.bin.aa -c > out");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("n.bin.ab"), std::string::npos) << r.err;
  EXPECT_EQ(Get("out"), "");
  EXPECT_FALSE(std::filesystem::exists(Path("n.bin")));
}

// With recovery pieces a damaged piece is rebuilt before anything goes
// out; with checksums alone it is found and nothing goes out at all.
TEST_F(StdoutTest, DamagedSetIsFoundBeforeTheFirstByte) {
  struct Case {
    const char* what;
    const char* protection;
    int status;
  };
  for (const Case& c : {Case{"recovery pieces", "--recovery 1", 0}, Case{"checksums alone", "--checksums", 1}}) {
    SCOPED_TRACE(c.what);
    Put("g", Sample(400000, 2));
    ASSERT_EQ(Shell(std::string("$cli split g -q --block-bytes 100000 ") + c.protection).status, 0);
    ASSERT_EQ(::rename(Path("g").c_str(), Path("orig").c_str()), 0);
    Flip("g.D02", 5000);
    const ShellRun r = Shell("$cli join g.D01 -c > out");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("g.D02"), std::string::npos) << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(Get("out") == Get("orig"));
    } else {
      EXPECT_EQ(Get("out"), "") << "bytes of a damaged set went out";
    }
    EXPECT_FALSE(std::filesystem::exists(Path("g")));
    for (const std::string& name : Listing()) ::unlink(Path(name).c_str());
  }
}

// A packed block found damaged once output has begun stops the join with
// the damaged data's status, naming the block and its pieces, and says that
// what went out is not the whole file.
TEST_F(StdoutTest, DamagedBlockAfterTheFirstByteStopsTheJoin) {
  Put("h", Sample(3 * 524288, 3));
  ASSERT_EQ(Shell("$cli split h -q --level zlib-fast --block-bytes 200000").status, 0);
  ASSERT_EQ(::unlink(Path("h").c_str()), 0);
  const std::string last = "h.D0" + std::to_string(Listing().size());
  Flip(last, 1000);  // in the last block, stored as it is (noise)
  const ShellRun r = Shell("$cli join h.D01 -c > out");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("block 3 of 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(last), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("written to standard output before the failure are not the whole file"), std::string::npos)
      << r.err;
  EXPECT_EQ(Get("out"), Sample(3 * 524288, 3).substr(0, 2 * 524288));
  EXPECT_FALSE(std::filesystem::exists(Path("h")));
}

// Standard output on a terminal is refused before anything is read, and so
// are the options that need standard output or a file.
TEST_F(StdoutTest, RefusedOnATerminalAndBesideFileOptions) {
  Put("k", Sample(100000));
  ASSERT_EQ(Shell("$cli split k -q --block-bytes 30000").status, 0);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    ::execl(PARTEXA_CLI, PARTEXA_CLI, "join", "k.D01", "-c", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string out;
  for (char buf[512];;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
  EXPECT_NE(out.find("standard output is a terminal"), std::string::npos) << out;

  for (const char* option : {"--json", "-o ."}) {
    const ShellRun r = Shell(std::string("$cli join k.D01 -c ") + option + " > out");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(Get("out"), "");
  }
}

}  // namespace
}  // namespace partexa
