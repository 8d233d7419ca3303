// The command-line front end, run as a separate program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test, public test_support::ScratchDir {
 protected:
  CliTest() : ScratchDir("cli-test") {}

  // Runs partexa-cli in the test folder with stdout and stderr in files
  // (so stderr is not a terminal) and `input` as standard input.
  CliRun Cli(const std::vector<std::string>& args, const std::string& input = "") {
    const std::string out = Path(".out"), err = Path(".err"), in = Path(".in");
    Put(".in", input);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int i = ::open(in.c_str(), O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(i, 0);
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
    ::unlink(in.c_str());
    return r;
  }

  // Runs partexa-cli on a terminal of its own, answering each password
  // question with the next of `answers`. All output is in `out`.
  CliRun OnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv{const_cast<char*>(PARTEXA_CLI)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(PARTEXA_CLI, argv.data());
      ::_exit(127);
    }
    CliRun r;
    std::size_t answered = 0;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;
      char buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<std::size_t>(n));
      std::size_t questions = 0;
      for (std::size_t at = r.out.find("Password"); at != std::string::npos; at = r.out.find("Password", at + 1))
        ++questions;
      while (answered < questions && answered < answers.size()) {
        const std::string line = answers[answered++] + "\n";
        EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      }
    }
    ::close(master);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
  }

  PieceSetHeader HeaderOf(const std::string& piece) const {
    return PieceSetHeader::DecodeFrom(reinterpret_cast<const uint8_t*>(Get(piece).data()));
  }

};

std::string Random(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Text that packs well, then noise.
std::string Sample(std::size_t n) {
  std::string s;
  while (s.size() < n / 2) s += "every piece of the set, glued back in order\n";
  s.resize(n / 2);
  return s + Random(n - n / 2);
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

TEST_F(CliTest, EveryLevelSplitsAndJoinsBack) {
  const std::string content = Sample(30000);
  const std::vector<std::string> names = {"raw",        "none",         "zlib-fast", "zlib-normal",
                                          "zlib-max",   "bzip2-fast",   "bzip2-normal", "bzip2-max",
                                          "ppm-fast",   "ppm-normal",   "ppm-max"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Put("f", content);
    const CliRun split = Cli({"split", "f", "--level", names[i], "--block-bytes", "4000"});
    ASSERT_EQ(split.status, 0) << split.err;
    const PieceSetHeader h = HeaderOf("f.D01");
    EXPECT_EQ(h.Compressed, i == 0 ? 0 : 1);
    EXPECT_EQ(h.HasPassword, 0);
    if (i >= 2) {
      const std::string data = Get("f.D01");
      EXPECT_EQ(data.substr(HeaderSize, 4), "AACS");
      EXPECT_EQ(static_cast<uint8_t>(data[HeaderSize + 20]), StagingLevelTable[i - 1]);
      const CliRun info = Cli({"info", "f.D01"});
      EXPECT_NE(info.out.find("Container:   level " + names[i] + " "), std::string::npos) << info.out;
    }
    Put("f", "older");
    const CliRun join = Cli({"join", "f.D01"});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_TRUE(Get("f") == content);
    std::system(("rm -f '" + dir_ + "'f*").c_str());
  }
  EXPECT_EQ(Cli({"split", "f", "--level", "ppm-ultra"}).status, 2);
}

TEST_F(CliTest, PasswordOptions) {
  const std::string content = Sample(50000);
  Put("pw", "contraseña\r\n");  // only the first line counts, without its line end
  Put("wrong", "contrasena\n");
  struct Case {
    const char* what;
    std::vector<std::string> split;  // password options of the split and the join
    std::string splitInput;
    std::vector<std::string> splitAnswers;  // on a terminal when not empty
    std::vector<std::string> join;
    std::string joinInput;
    std::vector<std::string> joinAnswers;
  };
  const std::vector<Case> cases = {
      {"file", {"--password-file", "pw"}, "", {}, {"--password-file", "pw"}, "", {}},
      {"stdin", {"--password-stdin"}, "contraseña\nnext line", {}, {"--password-stdin"}, "contraseña", {}},
      {"asked", {"--ask-password"}, "", {"contraseña", "contraseña"}, {"--ask-password"}, "", {"contraseña"}},
      {"asked by the join", {"--password-file", "pw"}, "", {}, {}, "", {"contraseña"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("f", content);
    std::vector<std::string> split = {"split", "f", "--level", "zlib-fast", "--block-bytes", "9000"};
    split.insert(split.end(), c.split.begin(), c.split.end());
    const CliRun s = c.splitAnswers.empty() ? Cli(split, c.splitInput) : OnTerminal(split, c.splitAnswers);
    ASSERT_EQ(s.status, 0) << s.err << s.out;
    EXPECT_EQ(s.out.find("contraseña"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(HeaderOf("f.D01").HasPassword, 1);
    Put("f", "older");

    // Wrong, and none without a terminal to ask on.
    EXPECT_EQ(Cli({"join", "f.D01", "--password-file", "wrong"}).status, JoinWrongPassword);
    EXPECT_EQ(Cli({"test", "f.D01", "--password-stdin"}, "contrasena\n").status, JoinWrongPassword);
    EXPECT_EQ(Cli({"join", "f.D01"}).status, JoinPasswordCancelled);
    EXPECT_EQ(Get("f"), "older");

    std::vector<std::string> join = {"join", "f.D01"};
    join.insert(join.end(), c.join.begin(), c.join.end());
    const CliRun j = c.joinAnswers.empty() ? Cli(join, c.joinInput) : OnTerminal(join, c.joinAnswers);
    ASSERT_EQ(j.status, 0) << j.err << j.out;
    EXPECT_EQ(j.out.find("contraseña"), std::string::npos) << "the password was echoed";
    EXPECT_TRUE(Get("f") == content);
    std::system(("rm -f '" + dir_ + "'f*").c_str());
  }

  // Typed twice differently: nothing is split.
  Put("f", content);
  EXPECT_EQ(OnTerminal({"split", "f", "--level", "zlib-fast", "--block-bytes", "9000", "--ask-password"},
                       {"one", "two"})
                .status,
            1);
  EXPECT_FALSE(FileExists(Path("f.D01")));
}

TEST_F(CliTest, PasswordRefusals) {
  Put("f", Sample(20000));
  Put("pw", "secret\n");
  Put("long", std::string(17, 'x') + "\n");
  Put("empty", "\n");
  Put("cyrillic", "пароль\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  for (const Case& c : std::vector<Case>{
           {{"split", "f", "--password-file", "pw"}, 2, "packing level"},
           {{"split", "f", "--level", "none", "--password-file", "pw"}, 2, "cannot be protected"},
           {{"split", "f", "--level", "zlib-fast", "--password", "secret"}, 2, "never taken as an argument"},
           {{"split", "f", "--level", "zlib-fast", "--password-file", "pw", "--password-stdin"}, 2, "one password"},
           {{"split", "f", "--level", "zlib-fast", "--password-file", "long"}, 1, "at most 16"},
           {{"split", "f", "--level", "zlib-fast", "--password-file", "empty"}, 1, "empty"},
           {{"split", "f", "--level", "zlib-fast", "--password-file", "cyrillic"}, 1, "code page 1252"},
           {{"split", "f", "--level", "zlib-fast", "--password-file", "absent"}, 1, "absent"},
           {{"info", "f", "--password-file", "pw"}, 2, "unknown option"},
       }) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << line;
    EXPECT_FALSE(FileExists(Path("f.D01"))) << line;
  }
  // 16 characters of the code page are allowed.
  Put("sixteen", "ñññññññññññññññ€\n");
  EXPECT_EQ(Cli({"split", "f", "--level", "zlib-fast", "--block-bytes", "1000", "--password-file", "sixteen"}).status,
            0);
}

TEST_F(CliTest, InfoAndTestNameWhatIsWrong) {
  Put("f", Sample(1200000));
  ASSERT_EQ(Cli({"split", "f", "--level", "zlib-fast", "--block-bytes", "100000"}).status, 0);
  const CliRun sound = Cli({"test", "f.D01"});
  EXPECT_EQ(sound.status, 0) << sound.err;
  EXPECT_NE(sound.out.find("sound"), std::string::npos);

  // A flipped byte in the second block (the data's second half is noise,
  // stored as it is): found, and named.
  std::string piece = Get("f.D05");
  piece[5000] ^= 1;
  Put("f.D05", piece);
  const CliRun damaged = Cli({"test", "f.D01"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("block 2 of 3"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.err.find("f.D05"), std::string::npos) << damaged.err;
  piece[5000] ^= 1;
  Put("f.D05", piece);

  // A missing piece: named by test, join and info.
  ASSERT_EQ(::rename(Path("f.D03").c_str(), Path("elsewhere").c_str()), 0);
  for (const char* command : {"test", "join"}) {
    const CliRun r = Cli({command, "f.D01"});
    EXPECT_EQ(r.status, JoinPieceMissing) << command;
    EXPECT_NE(r.err.find("Missing:\n  f.D03\n"), std::string::npos) << r.err;
  }
  const CliRun info = Cli({"info", "f.D01"});
  EXPECT_EQ(info.status, 0) << info.err;
  const int32_t count = HeaderOf("f.D01").PieceCount;
  EXPECT_NE(info.out.find("Pieces:      " + std::to_string(count) + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Source size: 1200000 bytes\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("level zlib-fast (code 1), block size 524288 bytes, 3 blocks, not protected"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("  f.D02  100000 bytes\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Pieces missing:\n  f.D03\n"), std::string::npos) << info.out;
  EXPECT_EQ(Cli({"info", "elsewhere"}).status, JoinNotPieceSet);
}

TEST_F(CliTest, OptionForms) {
  Put("f", Random(1000));
  struct Case {
    std::vector<std::string> args;
    int status;
    int32_t firstPiece;  // size of f.D01 when the split ran, else 0
  };
  for (const Case& c : std::vector<Case>{
           {{"split", "f", "--block-bytes=400"}, 0, 400},
           {{"split", "--block-bytes", "300", "f"}, 0, 300},
           {{"split", "f", "--level=none", "--block-bytes=500", "-q"}, 0, 500},
           {{"split", "--block-bytes=600", "--", "f"}, 0, 600},
           {{"split", "f", "--block-bytes="}, 2, 0},
           {{"split", "f", "--quiet=yes"}, 2, 0},
           {{"split", "f", "--level=none", "--level=raw"}, 2, 0},
           {{"split", "f", "-x"}, 2, 0},
           {{"split", "--", "-q"}, 1, 0},  // a file named "-q"
       }) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    ::unlink(Path("f.D01").c_str());
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_EQ(c.firstPiece != 0 ? FileSizeOf(Path("f.D01")) : 0, c.firstPiece) << line;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'partexa-cli split --help'."), std::string::npos) << r.err;
    }
    std::system(("rm -f '" + dir_ + "'f.D*").c_str());
  }
}

TEST_F(CliTest, HelpAndVersion) {
  const CliRun help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("partexa-cli split SOURCE"), std::string::npos);
  // A command's help, in every form, lists that command's options only.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"split", "--help"}, {"split", "-h"}, {"help", "split"}, {"split", "f", "--size=1", "--help"}}) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out.rfind("Usage: partexa-cli split SOURCE", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--block-bytes=N"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Cli({"info", "--help"}).out.find("--level"), std::string::npos);
  EXPECT_EQ(Cli({"help", "cut"}).status, 2);
  const CliRun version = Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("partexa-cli ", 0), 0u);
}

}  // namespace
}  // namespace partexa
