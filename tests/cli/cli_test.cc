// The command-line front end, run as a separate program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/file.h"

namespace partexa {
namespace {

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/partexa-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = std::string(templ) + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + name; }
  void Put(const std::string& name, const std::string& content) {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs partexa-cli in the test folder with stdout and stderr in files
  // (so stderr is not a terminal).
  CliRun Cli(const std::vector<std::string>& args) {
    const std::string out = Path(".out"), err = Path(".err");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(PARTEXA_CLI)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(PARTEXA_CLI, argv.data());
      ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    CliRun r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = Get(".out");
    r.err = Get(".err");
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return r;
  }

  std::string dir_;
};

std::string Random(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(CliTest, SplitsAndJoinsAFewMegabytes) {
  const std::string content = Random(5 * 1048576 + 123);
  Put("data.bin", content);

  const CliRun split = Cli({"split", "data.bin", "--size", "1.38"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(split.err, "");  // no progress bar off a terminal
  EXPECT_EQ(split.out.find('\r'), std::string::npos);
  EXPECT_EQ(split.out.rfind("La division concluyo CORRECTAMENTE.\n\nArchivo : data.bin\nTamaño :    5.00 MB\n"
                            "NroBloques : 4\n",
                            0),
            0u)
      << split.out;
  EXPECT_NE(split.out.find("   Bloque(4) data.bin.D04  Size :    0.86 MB\n"), std::string::npos) << split.out;
  EXPECT_EQ(FileSizeOf(Path("data.bin.D01")), DisketteBlockSize);

  ASSERT_EQ(::rename(Path("data.bin").c_str(), Path("original.bin").c_str()), 0);
  const CliRun join = Cli({"join", "data.bin.D01", "--quiet"});
  ASSERT_EQ(join.status, 0) << join.err;
  EXPECT_EQ(join.out.rfind("La union concluyo CORRECTAMENTE.\n\nArchivo : data.bin\nNroBloques : 4\n", 0), 0u)
      << join.out;
  EXPECT_TRUE(Get("data.bin") == content);
}

TEST_F(CliTest, BlockSizeOptions) {
  Put("f", Random(1000));
  ASSERT_EQ(Cli({"split", "--block-bytes", "400", "f"}).status, 0);
  EXPECT_EQ(FileSizeOf(Path("f.D01")), 400);
  EXPECT_EQ(FileSizeOf(Path("f.D03")), 217);
  // The default is the diskette block: too large for this file.
  EXPECT_EQ(Cli({"split", "f"}).status, SplitFileTooSmall);
}

TEST_F(CliTest, ExitStatusAndMessages) {
  Put("small", Random(1000));
  Put("big", "");
  ASSERT_EQ(::truncate(Path("big").c_str(), 8 << 20), 0);
  Put("other.D01", std::string(100, 'x'));
  Put("set", Random(300));
  ASSERT_EQ(Cli({"split", "set", "--block-bytes", "100"}).status, 0);
  ASSERT_EQ(::unlink(Path("set.D03").c_str()), 0);

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // expected in stderr
  };
  for (const Case& c : std::vector<Case>{
           {{}, 2, "partexa-cli: no command given"},
           {{"cut", "small"}, 2, "unknown command"},
           {{"split"}, 2, "no file to split"},
           {{"split", "small", "extra"}, 2, "more than one file"},
           {{"split", "small", "--size"}, 2, "needs a value"},
           {{"split", "small", "--size", "1", "--block-bytes", "9"}, 2, "one block size"},
           {{"split", "small", "--size", "1,38"}, 2, "ILEGAL"},
           {{"split", "small", "--size", "4096"}, 2, "out of range"},
           {{"split", "small", "--block-bytes", "1.5"}, 2, "whole number"},
           {{"join", "small", "--size", "1"}, 2, "unknown option"},
           {{"split", "small", "--block-bytes", "17"}, 1, "18 bytes"},
           {{"split", "missing"}, 1, "partexa-cli: missing: cannot open: No such file or directory"},
           {{"split", "small", "--block-bytes", "1001"}, 5, "No se puede Dividir"},
           {{"split", "big", "--size", "7.5"}, 51, "bloques matores a 7MB"},
           {{"join", "other.D01"}, 50, "El archivo no es valido.\nVerifique"},
           {{"join", "set.D01"}, 51, "falta un archivo"},
           {{"join", "missing.D01"}, 1, "missing.D01"},
       }) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("partexa-cli: ", 0), 0u) << line;
    EXPECT_EQ(r.out, "") << line;
  }
  EXPECT_FALSE(FileExists(Path("small.D01")));
  EXPECT_FALSE(FileExists(Path("big.D01")));
}

TEST_F(CliTest, HelpAndVersion) {
  const CliRun help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("partexa-cli split SOURCE"), std::string::npos);
  const CliRun version = Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("partexa-cli ", 0), 0u);
}

}  // namespace
}  // namespace partexa
