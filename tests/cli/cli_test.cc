// The command-line front end, run as a separate program.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "partexa/container/levels.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/recovery/header.h"
#include "partexa/recovery/sha256.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

// What one run of the program left behind. The status stays -1 when the process was ended by a
// signal or was never started; 127 means that the child could not enter the test folder or start
// the program. After a run on a terminal, err stays empty, because both streams arrive mixed in
// out.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Base of the tests below. Each run forks a child that enters the scratch folder and becomes
// partexa-cli, so tests name files relative to that folder while the parent reaches them through
// Path, Put and Get. The working files .in, .out and .err are removed after a run, which lets a
// test compare the folder's listing before and after a command.
class CliTest : public ::testing::Test, public test_support::ScratchDir {
 protected:
  CliTest() : ScratchDir("cli-test") {}

  // In a child process: becomes partexa-cli with `args`.
  [[noreturn]] static void Exec(const std::vector<std::string>& args) {
    // The first entry is the program's own name, as execv expects. The casts only satisfy its
    // signature, since execv does not write to the strings. The pointers lead into `args`, which
    // must live until the call. A successful execv does not return; after a failure _exit ends the
    // child at once, without running the exit handlers or flushing the buffers it inherited from
    // the test process.
    std::vector<char*> argv{const_cast<char*>(PARTEXA_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer, not by a count.
    argv.push_back(nullptr);
    ::execv(PARTEXA_CLI, argv.data());
    ::_exit(127);
  }

  // Waits for the run of `pid` and takes what it wrote to .out and .err.
  CliRun Collect(pid_t pid) {
    // The files are read only after waitpid has returned, when the child has ended and everything
    // it wrote is in them. They are removed right after, so the next run starts with none.
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    CliRun r;
    // WEXITSTATUS means something only for a process that exited by itself. One killed by a signal
    // gives -1, which equals none of the statuses the tests expect, so a crash cannot pass for an
    // ordinary failure.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = Get(".out");
    r.err = Get(".err");
    ::unlink(Path(".out").c_str());
    ::unlink(Path(".err").c_str());
    return r;
  }

  // Runs partexa-cli in the test folder with stdout and stderr in files
  // (so stderr is not a terminal) and `input` as standard input.
  // `env` holds NAME=VALUE settings added to the environment.
  CliRun Cli(const std::vector<std::string>& args, const std::string& input = "",
             const std::vector<std::string>& env = {}) {
    // The paths are built before the fork and start from the scratch folder, so parent and child
    // use the same files, whatever the child's working folder is.
    const std::string out = Path(".out"), err = Path(".err"), in = Path(".in");
    // Standard input is a regular file: the program reads `input` and then meets the end of the
    // file, so it cannot wait for more. With the default, it meets the end at once.
    Put(".in", input);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // From here to the exec this is the child. An EXPECT or a return would carry on with the
      // test in a second process, so a failure may only leave through _exit.
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int i = ::open(in.c_str(), O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(i, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // putenv keeps the pointer and does not copy the text. That holds here because `env` lives
      // in the child's memory until the exec, which hands the settings on. The parent's
      // environment stays as it was, so a language chosen for one run does not reach the next.
      for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
      Exec(args);
    }
    const CliRun r = Collect(pid);
    ::unlink(in.c_str());
    return r;
  }

  // Runs partexa-cli on a terminal of its own, answering each question
  // (each `cue` in its output: by default the password questions) with the
  // next of `answers`. All output is in `out`. `env` as for Cli.
  CliRun OnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers,
                    const std::vector<std::string>& env = {}, const std::string& cue = "Password",
                    unsigned short columns = 80) {
    // forkpty makes the terminal's far end the child's standard input, output and error, so the
    // program finds a terminal on all three. The parent keeps the master: what it reads there is
    // what the screen would show, and what it writes arrives as typed keys.
    int master = -1;
    winsize size{};
    // The size is handed to forkpty, so it is in place before the program starts and can ask for
    // the width.
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
      std::vector<char*> argv{const_cast<char*>(PARTEXA_CLI)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(PARTEXA_CLI, argv.data());
      ::_exit(127);
    }
    // Reads the terminal until the program closes it, and answers questions as they appear. On
    // Linux a read from the master fails once the other end is closed, and this is the normal way
    // out of the loop.
    CliRun r;
    std::size_t answered = 0;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      // Thirty seconds without output end the loop, so a program that waits for an answer nobody
      // gives cannot hang the test for good. Closing the master afterwards hangs up its terminal,
      // and then the child is waited for.
      if (::poll(&p, 1, 30000) <= 0) break;
      char buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<std::size_t>(n));
      // The questions are counted anew over the whole output after each read, because one read may
      // end in the middle of a cue or bring several. For a password asked twice, the first count
      // is 1 and sends the first answer; when the second question is in, the count is 2 and sends
      // the second.
      std::size_t questions = 0;
      for (std::size_t at = r.out.find(cue); at != std::string::npos; at = r.out.find(cue, at + 1))
        ++questions;
      // One answer goes out for each question seen and not yet answered, so nothing is typed ahead
      // of its question. Questions beyond the last answer get none.
      while (answered < questions && answered < answers.size()) {
        const std::string line = answers[answered++] + "\n";
        // The line end stands for the Enter key: a terminal in its usual line mode hands over a
        // line only when it is complete. A short write would leave half an answer, hence the check
        // on the length.
        EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      }
    }
    ::close(master);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
  }

  // Decodes the header at the start of a piece in the test folder. The string from Get is a
  // temporary that lives to the end of the return expression, long enough for the pointer into it.
  // The piece must exist and hold at least a whole header, so tests call this after a split has
  // succeeded.
  PieceSetHeader HeaderOf(const std::string& piece) const {
    return PieceSetHeader::DecodeFrom(reinterpret_cast<const uint8_t*>(Get(piece).data()));
  }

  // Runs partexa-cli with `content` fed to its standard input through a
  // pipe that stays open `linger` milliseconds after the last byte (stdout
  // and stderr as for Cli). Gives the process's id to `started` once it runs.
  CliRun CliFromPipe(const std::vector<std::string>& args, const std::string& content, int linger = 0,
                     const std::function<void(pid_t)>& started = nullptr) {
    // The parent writes to fds[1] and the child reads from fds[0]. Unlike the file used by Cli, a
    // pipe can be read only once and from front to back, and its end comes when every copy of the
    // write end is closed. For that reason the child closes its own copy before the exec; with it
    // open, the program would wait for an end that never comes.
    int fds[2];
    if (::pipe(fds) != 0) return CliRun{};
    const std::string out = Path(".out"), err = Path(".err");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fds[0], 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::close(fds[0]);
      ::close(fds[1]);
      Exec(args);
    }
    ::close(fds[0]);
    // A program that refuses its arguments exits without reading, and a write to a pipe with no
    // reader raises SIGPIPE, which would kill the test process. Ignored, it makes write fail
    // instead, and the loop below stops. The setting stays for the rest of the process; it comes
    // after the fork, so this child has not received it.
    std::signal(SIGPIPE, SIG_IGN);
    // write may take less than it was offered, so the position moves by what was really taken.
    // When the pipe is full the call waits for the program to read; content larger than the pipe
    // therefore goes in only as fast as it is consumed.
    for (std::size_t at = 0; at < content.size();) {
      const ssize_t n = ::write(fds[1], content.data() + at, std::min<std::size_t>(65536, content.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // The write end is still open here: the program has been sent all the content but has not met
    // the end of its input. A test can thus act on a process that is sure to be waiting for more,
    // as the interrupt test does.
    if (started) started(pid);
    if (linger > 0) ::usleep(static_cast<useconds_t>(linger) * 1000);
    ::close(fds[1]);
    // The write end has to be closed before this wait. In the other order the program would wait
    // for the end of its input and the test for the end of the program.
    return Collect(pid);
  }
};

// Bytes that do not pack. The seed is fixed, so a given length gives the same bytes in every run,
// and a shorter result is the beginning of a longer one. Sizes and positions that the tests count
// on therefore do not change from run to run.
std::string Random(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Text that packs well, then noise.
std::string Sample(std::size_t n) {
  // The loop may overshoot, so the text is cut to exactly half. The noise takes n - n / 2 bytes,
  // not n / 2, which keeps the total right for odd lengths: for n = 5 there are 2 bytes of text
  // and 3 of noise. The two halves make a packer meet both data that shrinks and data that does
  // not.
  std::string s;
  while (s.size() < n / 2) s += "every piece of the set, glued back in order\n";
  s.resize(n / 2);
  return s + Random(n - n / 2);
}

// A small JSON reader, enough to read --json output back: objects, arrays,
// strings (with escapes), numbers, true, false, null. Fails the test on
// anything that is not JSON.
struct Json {
  // The type tells which one of the fields below holds the value. Objects keep their members in
  // the order read, duplicates included. Parse makes the tree through Value and Str, which move
  // one shared position through the text; each expects it at the start of its item and leaves it
  // just after.
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // Gives the first member of that name. For an absent one the test fails, but the caller still
  // gets a null value to read, so one missing member does not end the run. That value is static
  // because a reference is returned. The reference to a found member lives only as long as the
  // object, so a lookup on a fresh Parse result is to be used within the same expression.
  const Json& operator[](const std::string& key) const {
    for (const auto& [k, v] : members)
      if (k == key) return v;
    static const Json missing;
    ADD_FAILURE() << "no member " << key;
    return missing;
  }
  bool Has(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return true;
    return false;
  }

  // Reads exactly one value. Anything but blanks after it fails the test, so a command that
  // printed a second object or a line of words next to its JSON would be caught here.
  static Json Parse(const std::string& text) {
    std::size_t at = 0;
    Json v = Value(text, at);
    Space(text, at);
    EXPECT_EQ(at, text.size()) << "text after the JSON value: " << text;
    return v;
  }

 private:
  static void Space(const std::string& t, std::size_t& at) {
    while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\t' || t[at] == '\r')) ++at;
  }
  // Steps over `word` if it stands at the position, else leaves the position alone, which lets the
  // caller try one word after another. Near the end fewer characters are left than the word has;
  // the comparison then differs and the answer is false.
  static bool Eat(const std::string& t, std::size_t& at, const char* word) {
    const std::size_t n = std::strlen(word);
    if (t.compare(at, n, word) != 0) return false;
    at += n;
    return true;
  }
  // Called with the position on the opening quote; leaves it after the closing one. Plain
  // characters are copied byte by byte, so UTF-8 text passes through unchanged.
  static std::string Str(const std::string& t, std::size_t& at) {
    std::string out;
    ++at;  // the opening quote
    while (at < t.size() && t[at] != '"') {
      const auto c = static_cast<unsigned char>(t[at]);
      if (c < 0x20) ADD_FAILURE() << "control character in a JSON string";
      if (c != '\\') {
        out += t[at++];
        continue;
      }
      const char e = t[++at];
      ++at;
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '"': case '\\': case '/': out += e; break;
        case 'u': {
          const unsigned code = static_cast<unsigned>(std::stoul(t.substr(at, 4), nullptr, 16));
          at += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: ADD_FAILURE() << "bad escape \\" << e;
      }
    }
    EXPECT_LT(at, t.size()) << "unterminated string";
    ++at;
    return out;
  }
  // Reads one value of any kind, calling itself for the contents of arrays and objects. The first
  // character decides the kind. On bad input it records a failure and, where it cannot go on,
  // gives back what it has read so far.
  static Json Value(const std::string& t, std::size_t& at) {
    Space(t, at);
    Json v;
    if (at >= t.size()) {
      ADD_FAILURE() << "JSON ends early";
      return v;
    }
    const char c = t[at];
    if (c == '{' || c == '[') {
      v.type = c == '{' ? Object : Array;
      ++at;
      Space(t, at);
      // An empty array or object ends here. The loop below takes for granted that an element
      // follows, and would try to read the closing bracket as one.
      if (at < t.size() && t[at] == (c == '{' ? '}' : ']')) {
        ++at;
        return v;
      }
      for (;;) {
        Space(t, at);
        if (c == '{') {
          if (at >= t.size() || t[at] != '"') {
            ADD_FAILURE() << "a key is not a string at " << at;
            return v;
          }
          std::string key = Str(t, at);
          Space(t, at);
          if (!Eat(t, at, ":")) ADD_FAILURE() << "no ':' at " << at;
          // The key was read in a statement of its own, before this call, so the position is
          // already past the colon when Value starts. Reading both within one argument list would
          // leave their order open.
          v.members.emplace_back(key, Value(t, at));
        } else {
          v.items.push_back(Value(t, at));
        }
        Space(t, at);
        // A comma means that another element must follow, so the loop starts again without looking
        // for the closing bracket. In an object, {"a":1,} therefore fails at the check that a key
        // begins with a quote.
        if (Eat(t, at, ",")) continue;
        if (!Eat(t, at, c == '{' ? "}" : "]")) ADD_FAILURE() << "unclosed at " << at << ": " << t;
        return v;
      }
    }
    if (c == '"') {
      v.type = String;
      v.s = Str(t, at);
    } else if (Eat(t, at, "true") || Eat(t, at, "false")) {
      v.type = Bool;
      // Eat has moved past the word, so its last letters tell which it was: "true" ends in u and
      // e, "false" in s and e.
      v.b = t[at - 1] == 'e' && t[at - 2] == 'u';
    } else if (Eat(t, at, "null")) {
      v.type = Null;
    } else {
      v.type = Number;
      std::size_t used = 0;
      // What is left must be a number. stod reads the longest number it finds and reports its
      // length, by which the position moves on; text that begins with no number makes it throw,
      // which ends the test as failed. A double holds whole numbers exactly up to 2^53, so the
      // file sizes of these tests compare without rounding.
      v.n = std::stod(t.substr(at), &used);
      at += used;
    }
    return v;
  }
};

// A set cut to diskette size, split and joined back with output in both languages. The source is
// 5242880 + 123 bytes, or 5.00 MB; three blocks of 1.38 MB take about 4.14 of them, and the fourth
// piece holds the remaining 0.86 MB.
TEST_F(CliTest, SplitsAndJoinsAFewMegabytes) {
  const std::string content = Random(5 * 1048576 + 123);
  Put("data.bin", content);

  const CliRun split = Cli({"split", "data.bin", "--size", "1.38"}, "", {"LANGUAGE=es"});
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

  // The source is moved away because join does not replace an existing file unless told to. This
  // first join can then create data.bin, while the later ones, which find it there, need --force.
  ASSERT_EQ(::rename(Path("data.bin").c_str(), Path("original.bin").c_str()), 0);
  const CliRun join = Cli({"join", "data.bin.D01"}, "", {"LANG=es_ES.UTF-8"});
  ASSERT_EQ(join.status, 0) << join.err;
  EXPECT_EQ(join.out.rfind("La union concluyo CORRECTAMENTE.\n\nArchivo : data.bin\nNroBloques : 4\n", 0), 0u)
      << join.out;
  // In English by default, and silent with --quiet.
  const CliRun english = Cli({"join", "data.bin.D01", "--force"});
  EXPECT_EQ(english.out.rfind("The join completed SUCCESSFULLY.\n\nFile : data.bin\nPieces : 4\n", 0), 0u)
      << english.out;
  // Standard output and standard error are added together, so a single comparison shows that
  // neither received anything.
  const CliRun quiet = Cli({"join", "data.bin.D01", "--force", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_TRUE(Get("data.bin") == content);
}

// The pieces hold the set's 17-byte header as well as the data: 1000 + 17 = 1017 bytes in blocks
// of 400 make 400, 400 and 217.
TEST_F(CliTest, BlockSizeOptions) {
  Put("f", Random(1000));
  ASSERT_EQ(Cli({"split", "--block-bytes", "400", "f"}).status, 0);
  EXPECT_EQ(FileSizeOf(Path("f.D01")), 400);
  EXPECT_EQ(FileSizeOf(Path("f.D03")), 217);
  // The default is the diskette block: this file fits in one piece.
  EXPECT_EQ(Cli({"split", "f"}).status, 0);
  // This split goes over the set of three pieces made above without --force, and the header now
  // counts a single piece of 1017 bytes.
  EXPECT_EQ(FileSizeOf(Path("f.D01")), 1000 + HeaderSize);
  EXPECT_EQ(HeaderOf("f.D01").PieceCount, 1);
}

// Where the locale writes a decimal comma, --size takes "0,5" as well as
// "0.5"; under the C locale the comma stays refused (ExitStatusAndMessages).
TEST_F(CliTest, SizeTakesTheLocalesDecimalComma) {
  // A locale of numbers alone, built for the test: none need be installed.
  Put("comma.def", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
  // The locale is compiled into the scratch folder, so the test does not depend on what the
  // machine has installed. The definition also makes the point a thousands separator, which gives
  // "0.5" a second possible reading that must not win.
  const std::string locales = Path("locales");
  ASSERT_EQ(::mkdir(locales.c_str(), 0700), 0);
  const std::string build =
      "localedef -c -i '" + Path("comma.def") + "' -f UTF-8 '" + locales + "/xx_XX.UTF-8' >/dev/null 2>&1";
  (void)std::system(build.c_str());  // warns of the categories it lacks
  // The exit status of localedef says little here, because it also warns of the categories left
  // out. Whether the compiled file exists is what decides if the test can go on.
  ASSERT_TRUE(FileExists(locales + "/xx_XX.UTF-8/LC_NUMERIC")) << build;
  // LOCPATH sends the C library to the new locale. LC_ALL and LANG are set to nothing because
  // LC_ALL, when it has a value, overrides LC_NUMERIC, and the test process may have passed one
  // down.
  const std::vector<std::string> comma{"LOCPATH=" + locales, "LC_ALL=", "LANG=", "LC_NUMERIC=xx_XX.UTF-8"};
  Put("f", Random(1 << 20));
  for (const char* size : {"0,5", "0.5", "0,5M"}) {
    const CliRun r = Cli({"split", "f", "--size", size}, "", comma);
    ASSERT_EQ(r.status, 0) << size << "\n" << r.err;
    EXPECT_EQ(FileSizeOf(Path("f.D01")), 524288) << size;
    // Half a megabyte is 524288 bytes. The source of 1048576 bytes and its 17-byte header fill two
    // such blocks and leave 17 bytes over, hence a third piece.
    EXPECT_EQ(HeaderOf("f.D01").PieceCount, 3) << size;
  }
  // A comma and a point in one number belong to neither way of writing it, so this is a usage
  // error.
  EXPECT_EQ(Cli({"split", "f", "--size", "1,5.0"}, "", comma).status, 2);
}

// One row for each way to fail. Status 2 is for arguments that make no sense by themselves, 1 for
// a request that was understood but could not be carried out, 50 for a file that is no piece set
// and 51 for a set with a piece missing.
TEST_F(CliTest, ExitStatusAndMessages) {
  Put("small", Random(1000));
  Put("big", "");
  ASSERT_EQ(::truncate(Path("big").c_str(), 8 << 20), 0);
  Put("other.D01", std::string(100, 'x'));
  Put("set", Random(300));
  // 300 bytes and the header are 317, cut into pieces of 100, 100, 100 and 17. The third is
  // removed, so the gap lies inside the set and not at its end, and the first piece is still there
  // to be read.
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
           {{"split", "small", "--size", "1,38"}, 2, "ILLEGAL"},
           {{"split", "small", "--size", "10X"}, 2, "Accepted sizes: a number of megabytes"},
           {{"split", "small", "--block-bytes", "1.5"}, 2, "whole number"},
           {{"join", "small", "--size", "1"}, 2, "unknown option"},
           {{"split", "small", "--block-bytes", "17"}, 1, "18 bytes"},
           {{"split", "missing"}, 1, "partexa-cli: missing: cannot open: No such file or directory"},
           {{"join", "other.D01"}, 50, "other.D01: not a piece set: it does not start with the header"},
           {{"join", "set.D01"}, 51, "a file is missing"},
           {{"join", "missing.D01"}, 1, "missing.D01"},
       }) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
    // Each message starts with the program's name and nothing goes to standard output, so a script
    // that reads the output does not take an error for a result.
    EXPECT_EQ(r.err.rfind("partexa-cli: ", 0), 0u) << line;
    EXPECT_EQ(r.out, "") << line;
  }
  EXPECT_FALSE(FileExists(Path("big.D01")));
}

// Each level in turn packs, is recognised by the bytes of its first piece, and joins back to the
// same content. The order of the names matters: the tests on the index below, and the lookup in
// the table of levels, count on it.
TEST_F(CliTest, EveryLevelSplitsAndJoinsBack) {
  const std::string content = Sample(30000);
  const std::vector<std::string> names = {"raw",        "none",         "zlib-fast", "zlib-normal",
                                          "zlib-max",   "bzip2-fast",   "bzip2-normal", "bzip2-max",
                                          "ppm-fast",   "ppm-normal",   "ppm-max",      "zstd-fast",
                                          "zstd-normal", "zstd-max"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Put("f", content);
    const CliRun split = Cli({"split", "f", "--level", names[i], "--block-bytes", "4000"});
    ASSERT_EQ(split.status, 0) << split.err;
    const PieceSetHeader h = HeaderOf("f.D01");
    // Only "raw", at index 0, writes the data as it is. "none", at index 1, already puts it in a
    // container without packing, and such a set carries the header's flag too.
    EXPECT_EQ(h.Compressed, i == 0 ? 0 : 1);
    EXPECT_EQ(h.HasPassword, 0);
    // From index 2 on the levels really pack, and the container follows the set's header: four
    // bytes of signature, different for the zstd levels from index 11 on, and the level at offset
    // 20. The table has no entry for "raw", hence i - 1: "zlib-fast", at index 2, is entry 1.
    if (i >= 2) {
      const std::string data = Get("f.D01");
      EXPECT_EQ(data.substr(HeaderSize, 4), i >= 11 ? "AACZ" : "AACS");
      EXPECT_EQ(static_cast<uint8_t>(data[HeaderSize + 20]), StagingLevelTable[i - 1]);
      const CliRun info = Cli({"info", "f.D01"});
      EXPECT_NE(info.out.find("Container:   level " + names[i] + " "), std::string::npos) << info.out;
    }
    // The file is overwritten with something else before the join. Otherwise a join that did
    // nothing would still leave the right content and pass.
    Put("f", "older");
    const CliRun join = Cli({"join", "f.D01", "--force"});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_TRUE(Get("f") == content);
    // The quotes end before f* so that the shell expands the pattern, while the folder's own name
    // stays protected. Removing everything keeps the pieces of one level from being read as part
    // of the next level's set.
    std::system(("rm -f '" + dir_ + "'f*").c_str());
  }
  EXPECT_EQ(Cli({"split", "f", "--level", "ppm-ultra"}).status, 2);
}

// The zstd levels keep every guarantee of the others: a password, recovery
// pieces that rebuild a lost piece, info and --json naming the level. The
// help gives the figures of the method table.
TEST_F(CliTest, ModernLevelKeepsTheSetsGuarantees) {
  // Half of the 300000 bytes are noise and cannot shrink, so the packed set is longer than 150000
  // bytes. Cut into blocks of 20000 it has at least eight pieces, and the f.D03 removed below is
  // sure to exist.
  const std::string content = Sample(300000);
  Put("f", content);
  Put("pw", "clave\n");
  const CliRun split = Cli({"split", "f", "--level", "zstd-normal", "--block-bytes", "20000", "--recovery", "1",
                            "--password-file", "pw", "--threads", "2", "--json"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(Json::Parse(split.out)["level"].s, "zstd-normal");
  const CliRun info = Cli({"info", "f.D01", "--json"});
  const Json i = Json::Parse(info.out);
  EXPECT_EQ(i["level"].s, "zstd-normal");
  EXPECT_EQ(i["container"]["level_code"].n, clZstdNormal);
  EXPECT_EQ(i["container"]["block_size"].n, BlockSizeForLevel(clZstdNormal));
  EXPECT_TRUE(i["container"]["protected"].b);

  // One piece is lost, as many as the single recovery piece can replace. The source goes too, so
  // the join has nothing to refuse to overwrite and what is compared below must come from the set.
  ASSERT_EQ(::unlink(Path("f.D03").c_str()), 0);
  ASSERT_EQ(::unlink(Path("f").c_str()), 0);
  const CliRun join = Cli({"join", "f.D01", "--password-file", "pw"});
  ASSERT_EQ(join.status, 0) << join.err;
  EXPECT_NE(join.out.find("f.D03"), std::string::npos) << "the rebuilt piece is named: " << join.out;
  EXPECT_TRUE(Get("f") == content);
  // This runs on the set as the join left it, with the password still required.
  EXPECT_EQ(Cli({"test", "f.D01", "--password-file", "pw", "-q"}).status, 0);

  const std::string help = Cli({"split", "--help"}).out;
  for (const auto& [name, code] : {std::pair{"zstd-fast", clZstdFast}, std::pair{"zstd-normal", clZstdNormal},
                                   std::pair{"zstd-max", clZstdMax}}) {
    // The expected line is built from the table's own figures, so a change there must show in the
    // help. The name is padded to 13 columns: "zstd-fast" has 9 letters and gets 4 blanks. The
    // block size is shifted right by 20 bits to give MiB. FindLevel must know the code, as its
    // result is used without a check.
    const LevelEntry& entry = *FindLevel(code);
    const std::string line = std::string(name) + std::string(13 - std::strlen(name), ' ') + "level " +
                             std::to_string(entry.strength) + ", blocks of " + std::to_string(entry.blockSize >> 20) +
                             " MiB";
    EXPECT_NE(help.find(line), std::string::npos) << line;
    // The window is stored as a power of two. It has to reach back over a whole block, or
    // repetitions far apart within the block would go unused.
    EXPECT_GE(1 << entry.window, entry.blockSize) << name << ": the window spans the whole block";
  }
}

// Every way of giving a password, for the split and for the join. Each row makes a protected set,
// fails to open it in several ways, and then opens it as the row says.
TEST_F(CliTest, PasswordOptions) {
  const std::string content = Sample(50000);
  Put("pw", "contraseña\r\n");  // only the first line counts, without its line end
  Put("wrong", "contrasena\n");
  // One way of giving the password on each side. If a list of answers has entries, that command
  // runs on a terminal and the answers are typed; otherwise it runs through Cli with the input
  // text on standard input.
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
    // A new password is asked for twice, which is why the split's row has two answers and the
    // join's only one. On a terminal the messages are in `out`, so the check below prints both
    // streams when it fails.
    const CliRun s = c.splitAnswers.empty() ? Cli(split, c.splitInput) : OnTerminal(split, c.splitAnswers);
    ASSERT_EQ(s.status, 0) << s.err << s.out;
    EXPECT_EQ(s.out.find("contraseña"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(HeaderOf("f.D01").HasPassword, 1);
    // The source gives way to a short marker. The refused joins run with -f and would be free to
    // replace it, so finding the marker intact afterwards shows that a wrong password is noticed
    // before the target is touched.
    Put("f", "older");

    // Wrong, and none without a terminal to ask on.
    EXPECT_EQ(Cli({"join", "f.D01", "-f", "--password-file", "wrong"}).status, JoinWrongPassword);
    EXPECT_EQ(Cli({"test", "f.D01", "--password-stdin"}, "contrasena\n").status, JoinWrongPassword);
    // Here standard input is an empty file and not a terminal, so there is nobody to ask. The join
    // ends with the status of a cancelled question instead of waiting.
    EXPECT_EQ(Cli({"join", "f.D01", "-f"}).status, JoinPasswordCancelled);
    EXPECT_EQ(Get("f"), "older");

    std::vector<std::string> join = {"join", "f.D01", "--force"};
    join.insert(join.end(), c.join.begin(), c.join.end());
    const CliRun j = c.joinAnswers.empty() ? Cli(join, c.joinInput) : OnTerminal(join, c.joinAnswers);
    ASSERT_EQ(j.status, 0) << j.err << j.out;
    EXPECT_EQ(j.out.find("contraseña"), std::string::npos) << "the password was echoed";
    EXPECT_TRUE(Get("f") == content);
    std::system(("rm -f '" + dir_ + "'f*").c_str());
  }

  // Typed twice differently: nothing is split.
  Put("f", content);
  // The two answers differ, so the password is in doubt. Splitting with either one could leave a
  // set that its owner cannot open.
  EXPECT_EQ(OnTerminal({"split", "f", "--level", "zlib-fast", "--block-bytes", "9000", "--ask-password"},
                       {"one", "two"})
                .status,
            1);
  EXPECT_FALSE(FileExists(Path("f.D01")));
}

// Passwords the program turns down. Status 2 marks options that cannot go together, seen from the
// arguments alone; status 1 marks a password that had to be read before it could be refused, or
// could not be read. The last two rows name a set that does not exist and still expect the
// password file's error, so that file is read first.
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
           // A folder is no password file: an I/O error naming it, for every command.
           {{"split", "f", "--level", "zlib-fast", "--password-file", "."}, 1, ".: cannot read the password file"},
           {{"join", "f.D01", "--password-file", "."}, 1, ".: cannot read the password file"},
           {{"test", "f.D01", "--password-file", "."}, 1, strerror(EISDIR)},
       }) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
    // One row passes the password as an argument, and others have it in a file. It must not be
    // repeated in the message, which may end up in a log.
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << line;
    // Each row is refused before any piece is written, so a set without the protection asked for
    // cannot be left behind.
    EXPECT_FALSE(FileExists(Path("f.D01"))) << line;
  }
  // 16 characters of the code page are allowed.
  Put("sixteen", "ñññññññññññññññ€\n");
  // The limit counts characters and not bytes: in UTF-8 each ñ takes two bytes and the € three, so
  // this password is well over 16 bytes long and still allowed.
  EXPECT_EQ(Cli({"split", "f", "--level", "zlib-fast", "--block-bytes", "1000", "--password-file", "sixteen"}).status,
            0);
}

// The files of process `pid` in `folder` (temporary names carry the pid).
std::vector<std::string> FilesOf(const std::string& folder, pid_t pid) {
  // The dashes on both sides keep one process id from matching inside another: "-12-" is not found
  // in a name with "-123-". A folder that cannot be opened gives an empty list.
  std::vector<std::string> names;
  const std::string mark = "-" + std::to_string(pid) + "-";
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::string(e->d_name).find(mark) != std::string::npos) names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

// SIGINT during a packed split and SIGTERM during a join, sent once the
// work has begun (its first temporary file is there): the program says
// "cancelled", ends with 128 + the signal, and leaves the older set (its
// recovery piece and checksum file included), the user's file and no
// temporary file.
TEST_F(CliTest, SignalsCancelSplitAndJoin) {
  // 300000 bytes and the header make three full pieces and a fourth of 17 bytes, along with the
  // recovery piece and the checksum file. Their contents are put together in one string, so a
  // change in any of them shows in a single comparison at the end.
  Put("f", Sample(300000));
  ASSERT_EQ(Cli({"split", "f", "--block-bytes", "100000", "--recovery", "1"}).status, 0);
  const std::string older =
      Get("f.D01") + Get("f.D02") + Get("f.D03") + Get("f.D04") + Get("f.R01") + Get("f.sha256");
  // The new source is much larger than the old one. Packing it at the strongest zlib level takes
  // long enough for the signal to arrive while the work is still going on.
  Put("f", Sample(16 << 20));
  const std::string temp = TempFolder();

  struct Case {
    std::vector<std::string> args;
    int signal;
    std::string folder;  // where its first temporary file shows that the work is under way
  };
  for (const Case& c : {Case{{"split", "f", "--level", "zlib-max", "--block-bytes", "3000000", "--recovery", "1"},
                             SIGINT, dir_},
                        Case{{"join", "big.D01", "--force"}, SIGTERM, dir_}}) {
    SCOPED_TRACE(c.args[0]);
    // The join needs a set of its own, made here out of the large file. It has to be ready before
    // the listing is taken. The short text in "big" plays the file that a finished join would
    // replace, so it tells whether the cancelled one touched it.
    if (c.args[0] == "join") {
      ASSERT_EQ(::rename(Path("f").c_str(), Path("big").c_str()), 0);
      ASSERT_EQ(Cli({"split", "big", "--level", "zlib-max", "--block-bytes", "3000000"}).status, 0);
      Put("big", "the user's file");
    }
    const std::set<std::string> before = Listing();
    // Cli would only return after the program had ended, but this test must act while it runs. It
    // therefore forks by itself and keeps the process id, both to find that process's temporary
    // files and to send it the signal.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      const int err = ::open(Path(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(PARTEXA_CLI)};
      for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(PARTEXA_CLI, argv.data());
      ::_exit(127);
    }
    int wstatus = 0;
    bool started = false;
    // Looks about once every millisecond until a file with the process's id in its name appears,
    // for some twenty seconds at most. If the process ends first, waitpid has already collected it
    // and the loop stops; the assertion below then ends the test before a signal could go to an id
    // that is no longer in use.
    for (int i = 0; i < 20000 && !started; ++i) {
      started = !FilesOf(c.folder, pid).empty();
      if (!started && ::waitpid(pid, &wstatus, WNOHANG) == pid) break;
      if (!started) ::usleep(1000);
    }
    ASSERT_TRUE(started) << "the work did not begin, or ended too soon";
    ::kill(pid, c.signal);
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    // The program has to catch the signal, clean up and exit by itself. Left to the system's
    // default it would be ended by the signal, and this would be false. The status is then 130 for
    // SIGINT and 143 for SIGTERM.
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + c.signal);
    EXPECT_NE(Get(".err").find("cancelled"), std::string::npos) << Get(".err");
    ::unlink(Path(".err").c_str());
    // The file of messages has been removed first, since it did not exist when `before` was taken.
    // Equal listings mean that no new piece, no partial file and no renamed leftover remains.
    EXPECT_EQ(Listing(), before);
    EXPECT_TRUE(FilesOf(temp, pid).empty());
  }
  EXPECT_EQ(Get("f.D01") + Get("f.D02") + Get("f.D03") + Get("f.D04") + Get("f.R01") + Get("f.sha256"), older);
  EXPECT_EQ(Get("big"), "the user's file");
}

// --- Standard input ---------------------------------------------------------------

// A recovery piece with its set's random identity (and the header's own
// digest, which covers it) zeroed: what two splits of the same bytes share.
std::string WithoutIdentity(std::string piece) {
  // The header tells its own length, and its digest is its last 32 bytes. The identity is at bytes
  // 16 to 31. The digest covers the identity, so two headers that differ only there differ in both
  // places, and both are blanked. If the length does not fit the piece, the bytes come back
  // unchanged after a failed check.
  const std::size_t length = recovery::RecoveryHeader::LengthFromPrefix(
      reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  EXPECT_GT(length, 0u);
  if (length == 0 || length > piece.size()) return piece;
  std::fill_n(piece.begin() + 16, 16, '\0');
  std::fill_n(piece.begin() + static_cast<std::ptrdiff_t>(length - 32), 32, '\0');
  return piece;
}

// A checksum file's lines, each but a data piece's line (of a set with
// no password) cut to its name: the digests two splits of the same bytes
// share.
std::string SharedChecksumLines(const std::string& text, bool password) {
  // A line is 64 hexadecimal digits, two characters and the name, so the name begins at 66. The
  // line of x.R01 becomes just "x.R01", because the random identity changes that piece's digest.
  // With a password every line is cut, since the random check block changes the data as well.
  std::string shared;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // A last line without a line end is still taken: substr then reaches to the end of the text,
    // and the position is set to its size to stop the loop.
    at = end == std::string::npos ? text.size() : end + 1;
    if ((password || line.find(".R") != std::string::npos) && line.size() > 66) line = line.substr(66);
    shared += line + "\n";
  }
  return shared;
}

// What a recovery piece records of its source: for a packed set the
// chunked digest of the source's bytes, for a raw one nothing.
void ExpectSourceDigest(const std::string& piece, const std::string& content, bool packed) {
  // An ASSERT here leaves only this function, not the test that called it. The length is checked
  // against the piece before the header is decoded, so the decoder is not led past the end of the
  // string.
  const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
  const std::size_t length = recovery::RecoveryHeader::LengthFromPrefix(bytes, piece.size());
  ASSERT_GT(length, 0u);
  ASSERT_LE(length, piece.size());
  const std::optional<recovery::RecoveryHeader> h = recovery::RecoveryHeader::DecodeFrom(bytes, length);
  ASSERT_TRUE(h.has_value());
  if (!packed) {
    EXPECT_EQ(h->SourceForm(), recovery::SourceDigestForm::None);
    return;
  }
  EXPECT_EQ(h->SourceForm(), recovery::SourceDigestForm::Chunked);
  // The digest is worked out again from the content the test sent, not copied from another piece.
  // An error shared by the file split and the pipe split would therefore still be found.
  recovery::ChunkedSha256 chunked(1);
  chunked.Update(content.data(), content.size());
  EXPECT_TRUE(h->SourceHash == chunked.Final());
}

// The same bytes split from a pipe and from a file: the same pieces, the
// same checksum file and the same recovery pieces (their random identity
// aside; with a password, the container's random check block aside, which
// the recovery data and the piece digests then follow).
TEST_F(CliTest, SplitOfStandardInputIsTheSplitOfTheFile) {
  // Each row splits the same bytes twice, into two folders, and compares the results file by file.
  // A pipe has no size to ask for and cannot be read again, yet the piece count, the digests and
  // the recovery data must come out as they do from a file.
  const std::string content = Sample(900000);
  struct Case {
    const char* level;
    bool password;
    std::vector<std::string> protection;
  };
  const std::vector<Case> cases = {
      {"raw", false, {"--checksums"}},        {"raw", false, {"--recovery", "2"}},
      {"none", false, {"--recovery", "1"}},   {"zlib-normal", false, {"--checksums"}},
      {"zlib-normal", true, {"--recovery", "2"}}, {"bzip2-fast", false, {"--recovery", "10%"}},
      {"ppm-fast", true, {"--checksums"}},    {"ppm-normal", false, {}},
      {"zstd-fast", false, {"--recovery", "1"}}, {"zstd-normal", true, {"--recovery", "1"}},
      {"zstd-max", false, {"--checksums"}},
  };
  Put("pw", "clave\n");
  ::mkdir(Path("file").c_str(), 0700);
  ::mkdir(Path("pipe").c_str(), 0700);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + (c.password ? " with a password " : " ") +
                 (c.protection.empty() ? "" : c.protection[0]));
    std::vector<std::string> options{"--level", c.level, "--block-bytes", "100000", "--quiet"};
    if (c.password) options.insert(options.end(), {"--password-file", "pw"});
    options.insert(options.end(), c.protection.begin(), c.protection.end());
    // The source exists only for the first split and is removed before the second. The second can
    // then get the bytes from nowhere but the pipe, though --name gives its pieces the same name.
    Put("src", content);
    std::vector<std::string> fromFile{"split", "src", "-o", "file"};
    fromFile.insert(fromFile.end(), options.begin(), options.end());
    ASSERT_EQ(Cli(fromFile).status, 0);
    ::unlink(Path("src").c_str());
    std::vector<std::string> fromPipe{"split", "-", "--name", "src", "-o", "pipe"};
    fromPipe.insert(fromPipe.end(), options.begin(), options.end());
    const CliRun piped = CliFromPipe(fromPipe, content);
    ASSERT_EQ(piped.status, 0) << piped.err;

    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path("file"))) names.insert(e.path().filename());
    std::set<std::string> piped_names;
    for (const auto& e : std::filesystem::directory_iterator(Path("pipe"))) piped_names.insert(e.path().filename());
    EXPECT_EQ(names, piped_names);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      std::string a = Get("file/" + name), b = Get("pipe/" + name);
      const bool recoveryPiece = name.find(".R") != std::string::npos;
      // The random part lies in the first piece: four bytes from offset 17 + 8 = 25 and a hundred
      // from offset 17 + 28 = 45. They are zeroed in both copies, so everything else in the piece
      // must still agree.
      if (name.find(".D01") != std::string::npos && c.password) {
        // The container's check block and its CRC, after the 17-byte header.
        for (std::string* piece : {&a, &b}) {
          std::fill_n(piece->begin() + HeaderSize + 8, 4, '\0');
          std::fill_n(piece->begin() + HeaderSize + 28, 100, '\0');
        }
      }
      // Only "raw" has no container and records no digest of its source; "none" stores its data in
      // one and counts as packed here. The level is turned into a string because comparing two
      // character pointers would compare addresses.
      if (recoveryPiece) ExpectSourceDigest(b, content, std::string(c.level) != "raw");
      // With a password the recovery data follows the random block and differs all through, so
      // only the sizes can be compared. Without one, blanking the identity and the digest is
      // enough for the rest to be equal.
      if (recoveryPiece && c.password) {
        EXPECT_EQ(a.size(), b.size());
      } else if (recoveryPiece) {
        EXPECT_TRUE(WithoutIdentity(a) == WithoutIdentity(b));
      } else if (name == "src.sha256") {
        EXPECT_EQ(SharedChecksumLines(a, c.password), SharedChecksumLines(b, c.password));
        // A set with checksums alone has no recovery piece and thus no line that depends on
        // chance. Without a password the two files must be equal to the last byte.
        if (!c.password && c.protection[0] == "--checksums") {
          EXPECT_EQ(a, b);
        }
      } else {
        EXPECT_TRUE(a == b) << "the pieces differ";
      }
    }
    if (!c.protection.empty()) {
      // The password file is given for each of these sets, also for those without a password, and
      // the status must be 0 all the same.
      const CliRun test = Cli({"test", "pipe/src.D01", "--password-file", "pw"});
      EXPECT_EQ(test.status, 0) << test.out << test.err;
    }
    // Both folders are emptied between rows, or files of a longer set would turn up in the next
    // row's lists of names.
    std::system(("rm -f '" + dir_ + "'file/* '" + dir_ + "'pipe/*").c_str());
  }
}

// The cases where standard input cannot serve as a source: there is no name for the pieces, the
// same input is wanted for the password, or a person's keyboard is at the other end. All three are
// usage errors, found before anything is written.
TEST_F(CliTest, StandardInputNeedsANameAndData) {
  const CliRun nameless = CliFromPipe({"split", "-", "--size", "1M"}, "data");
  EXPECT_EQ(nameless.status, 2);
  EXPECT_NE(nameless.err.find("--name NAME"), std::string::npos) << nameless.err;
  const CliRun password = CliFromPipe({"split", "-", "--name", "x", "--level", "zlib-fast", "--password-stdin"}, "d");
  EXPECT_EQ(password.status, 2);
  EXPECT_NE(password.err.find("--password-stdin"), std::string::npos) << password.err;
  const CliRun terminal = OnTerminal({"split", "-", "--name", "x"}, {});
  EXPECT_EQ(terminal.status, 2);
  EXPECT_NE(terminal.out.find("standard input is a terminal"), std::string::npos) << terminal.out;
  EXPECT_EQ(Listing(), std::set<std::string>{});
  // --name renames the pieces of a file too, and --json says so.
  Put("data.bin", Sample(5000));
  // 5000 bytes and the header make 5017, so blocks of 2000 give the three pieces listed below.
  const CliRun named = Cli({"split", "data.bin", "--name", "other", "--block-bytes", "2000", "--json"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("\"name\":\"other\""), std::string::npos) << named.out;
  EXPECT_EQ(Listing(), (std::set<std::string>{"data.bin", "other.D01", "other.D02", "other.D03"}));
  // The name may not lead to another folder: that is what --output-dir is for.
  EXPECT_EQ(Cli({"split", "data.bin", "--name", "../other"}).status, 1);
}

// Ctrl-C while the split waits for more of the stream: 130, and nothing
// left (the older set and its checksum file as they were).
TEST_F(CliTest, InterruptWhileReadingStandardInput) {
  ASSERT_EQ(CliFromPipe({"split", "-", "--name", "s", "--block-bytes", "3000", "--checksums"}, Sample(7000)).status,
            0);
  const std::set<std::string> before = Listing();
  const std::string older = Get("s.D01") + Get("s.sha256");
  // All 200000 bytes are sent, but the pipe stays open while the function runs. It waits for a new
  // file to show that the split is at work, sends the signal, and holds the pipe open for a fifth
  // of a second more. The program thus has to stop because of the signal and not because its input
  // came to an end.
  const CliRun cut = CliFromPipe({"split", "-", "--name", "s", "--level", "zlib-fast", "--block-bytes", "3000"},
                                 Sample(200000), 0, [&](pid_t pid) {
                                   // Once its first piece is there, it waits for the rest.
                                   for (int i = 0; i < 5000 && Listing().size() == before.size(); ++i) ::usleep(1000);
                                   ::kill(pid, SIGINT);
                                   ::usleep(200000);
                                 });
  EXPECT_EQ(cut.status, 130) << cut.err;
  EXPECT_NE(cut.err.find("cancelled"), std::string::npos) << cut.err;
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(Get("s.D01") + Get("s.sha256"), older);
}

// A later piece, a recovery piece or a stranger gets the same one line from
// every command, naming the file and where its set starts or what it is
// not, with status 50 and nothing else said before it; in both languages.
TEST_F(CliTest, LaterPiecesAndStrangersGetOneAnswerFromEveryCommand) {
  // Makes one file for each wrong answer to "which is the first piece". 5017 bytes in blocks of
  // 1000 give six pieces, so the copy named r.D09 has a number the set does not reach, though its
  // name fits.
  Put("r", Random(5000));
  ASSERT_EQ(Cli({"split", "r", "--block-bytes=1000", "--recovery=1", "-q"}).status, 0);
  Put("r.D09", Get("r.D02"));  // left from an older, longer set
  // Blocks above 7 MB: a set with the extended header.
  Put("x", Random(7340100));
  ASSERT_EQ(Cli({"split", "x", "--block-bytes=7340050", "-q"}).status, 0);
  Put("notes.txt", "a text that is no piece set\n");
  Put("tiny", "abc");
  Put("o.D03", Random(100));  // its first piece is gone
  // Only the header is kept, and the four bytes that hold the piece count are cleared. The file
  // still begins like a first piece, which separates this answer from the one for a stranger.
  std::string zero = Get("r.D01").substr(0, HeaderSize);
  zero[3] = zero[4] = zero[5] = zero[6] = 0;  // counts no pieces
  Put("zero.D01", zero);
  ::unlink(Path("r").c_str());
  ::unlink(Path("x").c_str());
  // The English text is compared in full and the Spanish one only as a beginning, so some Spanish
  // rows stop early. `first` tells a file that belongs to a set from a stranger: with nullptr the
  // JSON must not name a first piece at all.
  struct Case {
    const char* file;
    const char* english;
    const char* spanish;
    const char* first;  // --json's first_piece, or nullptr
  };
  const std::vector<Case> cases = {
      {"r.D03", "r.D03: not the first piece of its set; the set starts at r.D01",
       "r.D03: no es la primera pieza de su conjunto; el conjunto empieza en r.D01", "r.D01"},
      {"r.R01", "r.R01: a recovery piece of its set; the set starts at r.D01",
       "r.R01: es una pieza de recuperación de su conjunto; el conjunto empieza en r.D01", "r.D01"},
      {"r.D09", "r.D09: not a piece of the set that starts at r.D01, which has 6 pieces; it may be left from an "
                "older set",
       "r.D09: no es una pieza del conjunto que empieza en r.D01, que tiene 6 piezas", "r.D01"},
      {"x.D02", "x.D02: not the first piece of its set; the set starts at x.D01",
       "x.D02: no es la primera pieza de su conjunto; el conjunto empieza en x.D01", "x.D01"},
      {"o.D03", "o.D03: a piece of a set whose first piece, o.D01, is missing",
       "o.D03: es una pieza de un conjunto cuya primera pieza, o.D01, falta", "o.D01"},
      {"notes.txt", "notes.txt: not a piece set: it does not start with the header of a set's first piece",
       "notes.txt: no es un conjunto de piezas: no empieza con la cabecera", nullptr},
      {"tiny", "tiny: not a piece set: the file is too short to start with a set's header",
       "tiny: no es un conjunto de piezas: el archivo es demasiado corto", nullptr},
      {"zero.D01", "zero.D01: not a piece set: its header counts no pieces",
       "zero.D01: no es un conjunto de piezas: su cabecera no cuenta ninguna pieza", nullptr},
  };
  for (const Case& c : cases) {
    for (const char* command : {"join", "test", "info", "repair"}) {
      const CliRun english = Cli({command, c.file}, "", {"LC_ALL=C.UTF-8"});
      EXPECT_EQ(english.status, JoinNotPieceSet) << command << " " << c.file << "\n" << english.err;
      // Compared as a whole and not searched for, so any extra line, hint or warning would fail,
      // and all four commands must use the same words.
      EXPECT_EQ(english.err, std::string("partexa-cli: ") + c.english + "\n") << command;
      EXPECT_EQ(english.out, "") << command << " " << c.file;
      const CliRun spanish = Cli({command, c.file}, "", {"LANG=es_ES.UTF-8"});
      EXPECT_EQ(spanish.err.rfind(std::string("partexa-cli: ") + c.spanish, 0), 0u) << command << "\n" << spanish.err;
      // The Spanish text was only compared from its start; counting the line ends makes sure that
      // it, too, is a single line.
      EXPECT_EQ(std::count(spanish.err.begin(), spanish.err.end(), '\n'), 1) << command << "\n" << spanish.err;
    }
    const Json json = Json::Parse(Cli({"test", c.file, "--json"}).out);
    EXPECT_EQ(json["exit_status"].n, JoinNotPieceSet);
    EXPECT_EQ(json.Has("first_piece"), c.first != nullptr) << c.file;
    if (c.first) {
      EXPECT_EQ(json["first_piece"].s, c.first);
    }
  }
  EXPECT_FALSE(FileExists(Path("r")));
  // A first piece whose extended header is damaged is the set's, damaged.
  std::string head = Get("x.D01");
  // One flipped bit in the extended header breaks its checksum but leaves the file recognisable.
  // The answer must be a damaged set, with status 1, and not "not a piece set", with status 50,
  // which would send the user looking for another file.
  head[20] = static_cast<char>(head[20] ^ 1);
  Put("x.D01", head);
  for (const char* command : {"join", "test", "info"}) {
    const CliRun r = Cli({command, "x.D01"});
    EXPECT_EQ(r.status, 1) << command << "\n" << r.err;
    EXPECT_EQ(r.err, "partexa-cli: x.D01: the set's header is damaged: its checksum does not match\n") << command;
  }
}

// The progress lines a terminal received: each redraw goes back to the
// line's start, draws, and clears what is left of the line before.
std::vector<std::string> DrawnLines(const std::string& terminal) {
  // Takes each "clear to the end of the line" as the end of a drawing and goes back from it to the
  // nearest carriage return. "\r10%\x1b[K\r20%\x1b[K" gives "10%" and "20%". If no carriage return
  // comes before, start is npos and start + 1 wraps to 0, so the length is still counted from the
  // beginning of the text.
  std::vector<std::string> lines;
  for (std::size_t end = terminal.find("\x1b[K"); end != std::string::npos; end = terminal.find("\x1b[K", end + 1)) {
    const std::size_t start = terminal.rfind('\r', end);
    lines.push_back(terminal.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1)));
  }
  return lines;
}

// Counts the bytes that begin a UTF-8 character. The others have the form 10xxxxxx and are left
// out, so ñ, two bytes long, counts as one column. This suits text whose characters are each one
// column wide.
std::size_t Columns(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// On terminals of 40, 80 and 200 columns, split, join and test draw their
// passes in place, each line within the width (the last column left
// free), and end each pass with a line of its whole, then a line end.
// Nothing is drawn when standard error is no terminal, or with --quiet.
TEST_F(CliTest, ProgressLineFitsTheTerminal) {
  Put("f", Sample(1200000));
  for (const unsigned short columns : {40, 80, 200}) {
    SCOPED_TRACE(columns);
    const std::string width = std::to_string(columns);
    // The order matters: the split makes the set that the join and the test then read. Each width
    // has its own output folder, so the join finds no file there and asks no question that would
    // wait for an answer.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"split", "f", "--level", "zlib-fast", "--block-bytes", "300000", "-o", "."},
          std::vector<std::string>{"join", "f.D01", "-o", "out" + width},
          std::vector<std::string>{"test", "f.D01"}}) {
      ::mkdir(Path("out" + width).c_str(), 0700);
      const CliRun r = OnTerminal(command, {}, {"LANG=es_ES.UTF-8"}, "Password", columns);
      ASSERT_EQ(r.status, 0) << command[0] << "\n" << r.out;
      const std::vector<std::string> lines = DrawnLines(r.out);
      ASSERT_FALSE(lines.empty()) << command[0] << "\n" << r.out;
      for (const std::string& line : lines) {
        // Strictly less than the width. On many terminals a character in the last column leaves
        // the cursor about to wrap, and a redraw could then start on the wrong line.
        EXPECT_LT(Columns(line), columns) << command[0] << ": " << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      }
      // Every pass ends with its whole: 100 %, then a line end.
      std::size_t ends = 0;
      // A clear followed directly by a line end closes a pass; the redraws before it are followed
      // by a carriage return alone. Cutting at + 3 keeps the three bytes of the clear, so
      // DrawnLines still sees the final drawing and gives it as its last entry.
      for (std::size_t at = r.out.find("\x1b[K\r\n"); at != std::string::npos; at = r.out.find("\x1b[K\r\n", at + 1)) {
        ++ends;
        const std::string last = DrawnLines(r.out.substr(0, at + 3)).back();
        EXPECT_NE(last.find("100%"), std::string::npos) << command[0] << ": " << last;
        // At 40 columns there is no room for all the parts, so only the percentage is required
        // there.
        if (columns >= 80) {
          // In words: the bytes of the whole, the mean speed, the time it took.
          for (const char* word : {"B de ", "B/s", " en 0:0"}) EXPECT_NE(last.find(word), std::string::npos) << last;
        }
      }
      // A split packs, then cuts; a join and a test unpack the set as they
      // read it: one pass.
      EXPECT_EQ(ends, command[0] == "split" ? 2u : 1u) << command[0] << "\n" << r.out;
    }
  }
  EXPECT_EQ(Get("out40/f"), Get("f"));
  // Not a terminal, or quiet: nothing drawn.
  EXPECT_EQ(Cli({"test", "f.D01"}).err, "");
  EXPECT_EQ(OnTerminal({"test", "f.D01", "--quiet"}, {}).out.find("\x1b[K"), std::string::npos);
}

// On a terminal, join asks before it replaces a file, in the user's
// language, and reads the answer as that language does: y and Y are yes in
// every language, s and S in Spanish too.
TEST_F(CliTest, JoinAsksBeforeReplacingInTheUsersLanguage) {
  // The file in the set and the file in its way have different contents, so the content afterwards
  // tells whether the answer was taken as yes or no.
  Put("f", "the set's content");
  ASSERT_EQ(Cli({"split", "f", "-q"}).status, 0);
  const std::string english = "LC_ALL=C.UTF-8", spanish = "LANG=es_ES.UTF-8";
  // The language is a reference to one of the two strings above, so a row can be recognised by the
  // address it refers to. The strings must outlive the rows, and a row may not be given a
  // temporary.
  struct Case {
    const std::string& language;
    const char* answer;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {english, "y", true}, {english, "Y", true}, {english, "s", false}, {english, "n", false},
      {spanish, "s", true}, {spanish, "S", true}, {spanish, "y", true},  {spanish, "n", false},
  };
  for (const Case& c : cases) {
    const std::string what = c.language + ", answer " + c.answer;
    Put("f", "the user's file");
    // The cue is the end of the question, " n) ", which "(y or n) " and "(s o n) " share. The
    // answer is typed only once the whole question is on the screen.
    const CliRun r = OnTerminal({"join", "f.D01"}, {c.answer}, {c.language}, " n) ");
    const bool inSpanish = &c.language == &spanish;
    EXPECT_NE(r.out.find(inSpanish ? "partexa-cli: f ya existe; ¿reemplazarlo? (s o n) "
                                   : "partexa-cli: f already exists; replace it? (y or n) "),
              std::string::npos)
        << what << "\n" << r.out;
    // A refusal is a failure with status 1, so a script does not take the old file for a joined
    // one. The same "s" replaces the file in Spanish and refuses in English.
    EXPECT_EQ(r.status, c.replaced ? 0 : 1) << what << "\n" << r.out;
    EXPECT_EQ(Get("f"), c.replaced ? "the set's content" : "the user's file") << what;
    if (!c.replaced) {
      EXPECT_NE(r.out.find(inSpanish ? "f: no se reemplaza" : "f: not replaced"), std::string::npos)
          << what << "\n" << r.out;
    }
  }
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
  // This is byte 4 x 100000 + 5000 = 405000 of the set. The first block of 524288 bytes is all
  // text and packs to little, while the second holds 448576 bytes of noise that do not shrink, so
  // the position falls in the second. Flipping the same bit again below restores the piece for the
  // next part.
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
  // Without recovery pieces a gap cannot be filled, so both commands must give the status of a
  // missing piece and list the one that is gone.
  for (const char* command : {"test", "join"}) {
    const CliRun r = Cli({command, "f.D01"});
    EXPECT_EQ(r.status, JoinPieceMissing) << command;
    EXPECT_NE(r.err.find("Missing:\n  f.D03\n"), std::string::npos) << r.err;
  }
  const CliRun info = Cli({"info", "f.D01"});
  // info only describes a set and does not judge it, so it succeeds although a piece is missing,
  // and lists that piece.
  EXPECT_EQ(info.status, 0) << info.err;
  // The count is read from the header because it depends on how well the data packed. The block
  // count is fixed: 1200000 / 524288 is 2.29, so there are three.
  const int32_t count = HeaderOf("f.D01").PieceCount;
  EXPECT_NE(info.out.find("Pieces:      " + std::to_string(count) + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Source size: 1200000 bytes\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("level zlib-fast (code 1), block size 524288 bytes, 3 blocks, not protected"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("  f.D02  100000 bytes\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Pieces missing:\n  f.D03\n"), std::string::npos) << info.out;
  // In Spanish: the same lines, with no English label left.
  const CliRun spanish = Cli({"info", "f.D01"}, "", {"LANG=es_ES.UTF-8"});
  EXPECT_EQ(spanish.status, 0) << spanish.err;
  for (const std::string& text : {"Piezas:           " + std::to_string(count) + "\n",
                                  std::string("Tamaño original:  1200000 bytes\n"),
                                  std::string("nivel zlib-fast (código 1), bloques de 524288 bytes, 3 bloques, "
                                              "sin proteger"),
                                  std::string("Piezas que faltan:\n  f.D03\n"),
                                  std::string("Recuperación:     ninguna")}) {
    EXPECT_NE(spanish.out.find(text), std::string::npos) << text << "\n" << spanish.out;
  }
  for (const char* english : {"Pieces", "size", "Container", "Compressed", "Password", "protected", "Recovery"})
    EXPECT_EQ(spanish.out.find(english), std::string::npos) << english << "\n" << spanish.out;
  // This is the third piece under its new name. With no piece number in the name there is nothing
  // that leads to a set, so it is treated as a stranger.
  EXPECT_EQ(Cli({"info", "elsewhere"}).status, JoinNotPieceSet);
}

// A block above 7 MB makes a set with the extended header: info shows it,
// and test checks each piece's size against the header.
TEST_F(CliTest, ExtendedSetInfoAndTest) {
  const std::string content = Random(8 << 20);
  Put("big", content);
  const CliRun split = Cli({"split", "big", "--size", "7.5"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(FileSizeOf(Path("big.D01")), 7864320);
  ASSERT_EQ(Cli({"test", "big.D01"}).status, 0);

  // The extended header takes 52 bytes instead of 17. The set is 8388608 + 52 = 8388660 bytes
  // long, and after a first piece of 7864320 the last one has 524340.
  const int64_t last = (8 << 20) + 52 - 7864320;
  const CliRun info = Cli({"info", "big.D01"});
  ASSERT_EQ(info.status, 0) << info.err;
  for (const std::string& line :
       {std::string("Header:      extended, version 1\n"), std::string("Block size:  7864320 bytes\n"),
        std::string("Source size: 8388608 bytes\n"), std::string("  big.D01  7864320 bytes, expected 7864320\n"),
        "  big.D02  " + std::to_string(last) + " bytes, expected " + std::to_string(last) + "\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
  }

  // A single byte is cut off. The size of each piece follows from the extended header, so even
  // this loss is found by size and can be put down to one piece: 524339 bytes against 524340.
  ASSERT_EQ(::truncate(Path("big.D02").c_str(), last - 1), 0);
  const CliRun test = Cli({"test", "big.D01"});
  EXPECT_EQ(test.status, 1);
  EXPECT_NE(test.err.find("big.D02: piece 2 is " + std::to_string(last - 1) + " bytes; the set's header says " +
                          std::to_string(last) + " (the piece is truncated)"),
            std::string::npos)
      << test.err;
  EXPECT_NE(Cli({"info", "big.D01"}).out.find("(wrong size: damaged)"), std::string::npos);
  // With the source gone, status 1 cannot come from a refusal to replace it, and the check below
  // can tell that a failed join leaves no partial file.
  ASSERT_EQ(::unlink(Path("big").c_str()), 0);
  EXPECT_EQ(Cli({"join", "big.D01"}).status, 1);
  EXPECT_FALSE(FileExists(Path("big")));
}

// The ways an option can be written, and the ways to get it wrong. A source of 1017 bytes with its
// header is longer than each block size used, so the first piece is always full and its size shows
// which value was understood.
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
    // The first piece of the row before has just been removed, so the size below is that of a
    // piece this run has made. The sum is skipped for the rows that fail, where there is no file
    // to measure.
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_EQ(c.firstPiece != 0 ? FileSizeOf(Path("f.D01")) : 0, c.firstPiece) << line;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'partexa-cli split --help'."), std::string::npos) << r.err;
    }
    std::system(("rm -f '" + dir_ + "'f.D*").c_str());
  }
}

// The conventions of daily use: nothing replaced unless asked, an output
// folder, small files and later pieces.
TEST_F(CliTest, DailyUse) {
  // The rows that follow are one story and depend on their order: the second join is refused
  // because the first one created out/f, and the join into "." because f is there. A row put in
  // between can change what the later ones find.
  const std::string content = Random(2500);
  Put("f", content);
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char* out;  // expected in stdout ("" for nothing at all)
    const char* err;  // expected in stderr ("" for nothing at all)
  };
  // The 2517 bytes of the first row, header included, make three pieces of at most 1000. Short
  // options appear joined to each other and to their value, as in -qo and -o., and the language is
  // chosen by LANG in some rows and by LANGUAGE in another.
  const std::vector<Case> cases = {
      {"split in a folder", {"split", "f", "--block-bytes=1000", "-o", "out"}, {}, 0, "Pieces : 3", ""},
      {"no such folder", {"split", "f", "--output-dir=nowhere"}, {}, 1, "", "nowhere: no such folder"},
      {"no such folder, in Spanish", {"join", "f.D01", "-o", "nowhere"}, {"LANG=es_ES.UTF-8"}, 1, "",
       "nowhere: no existe esa carpeta (--output-dir)"},
      {"join beside the pieces", {"join", "out/f.D01"}, {}, 0, "File : f", ""},
      {"join refuses to replace", {"join", "out/f.D01"}, {}, 1, "", "out/f: the file exists; give --force"},
      {"join refuses to replace, in Spanish", {"join", "out/f.D01"}, {"LANG=es_ES.UTF-8"}, 1, "",
       "out/f: el archivo existe; dé --force para reemplazarlo"},
      {"join into a folder", {"join", "out/f.D01", "-qo", "."}, {}, 1, "", "./f: the file exists"},
      {"join with --force", {"join", "out/f.D01", "-o.", "--force", "--quiet"}, {}, 0, "", ""},
      {"later piece", {"join", "out/f.D03"}, {}, 50, "", "out/f.D03: not the first piece of its set; the set starts at "
                                                         "out/f.D01\n"},
      {"not a piece", {"test", "f"}, {}, 50, "", "f: not a piece set: it does not start with the header"},
      {"Spanish", {"test", "f"}, {"LANG=es_ES.UTF-8"}, 50, "", "f: no es un conjunto de piezas: no empieza con"},
      {"Spanish by LANGUAGE", {"test", "f"}, {"LC_ALL=C.UTF-8", "LANGUAGE=es"}, 50, "", "f: no es un conjunto de"},
      {"quiet test", {"test", "out/f.D01", "-q"}, {}, 0, "", ""},
      {"small file", {"split", "small", "--level", "zlib-max"}, {}, 0, "Pieces : 1", ""},
  };
  Put("small", "a few bytes");
  for (const Case& c : cases) {
    const CliRun r = Cli(c.args, "", c.env);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    // An empty expectation means total silence and is compared, not searched for, because an empty
    // text is found in any string and would prove nothing.
    if (c.out[0] == '\0') {
      EXPECT_EQ(r.out, "") << c.what;
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
    }
    if (c.err[0] == '\0') {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
    }
  }
  // f was replaced by the join with --force in between, so its content now comes from the set.
  EXPECT_TRUE(Get("f") == content);
  EXPECT_EQ(HeaderOf("small.D01").PieceCount, 1);
  ::unlink(Path("small").c_str());
  EXPECT_EQ(Cli({"join", "small.D01"}).status, 0);
  EXPECT_EQ(Get("small"), "a few bytes");
  // An empty file: a set of one piece holding only the header.
  Put("empty", "");
  ASSERT_EQ(Cli({"split", "empty"}).status, 0);
  // The header is written even when there is no data. It keeps the piece count, so the empty file
  // can be made again by the join below.
  EXPECT_EQ(FileSizeOf(Path("empty.D01")), HeaderSize);
  ::unlink(Path("empty").c_str());
  EXPECT_EQ(Cli({"join", "empty.D01"}).status, 0);
  EXPECT_EQ(FileSizeOf(Path("empty")), 0);
}

// --json: one object per command, read back; a failure is an object too.
TEST_F(CliTest, JsonOutput) {
  // The split's object is kept and serves as the measure for the other commands, which must report
  // the same size, level and number of pieces for the same set.
  const std::string content = Random(2500);
  Put("f", content);
  const CliRun split = Cli({"split", "f", "--block-bytes", "1000", "--level", "zlib-fast", "--json"});
  ASSERT_EQ(split.status, 0) << split.err;
  const Json s = Json::Parse(split.out);
  EXPECT_EQ(s["command"].s, "split");
  EXPECT_TRUE(s["ok"].b);
  EXPECT_EQ(s["source_size"].n, 2500);
  EXPECT_EQ(s["level"].s, "zlib-fast");
  ASSERT_EQ(s["pieces"].items.size(), static_cast<std::size_t>(s["piece_count"].n));
  EXPECT_EQ(s["pieces"].items[0]["path"].s, "f.D01");
  EXPECT_EQ(s["pieces"].items[0]["size"].n, static_cast<double>(FileSizeOf(Path("f.D01"))));

  for (const char* command : {"join", "test", "info"}) {
    std::vector<std::string> args = {command, "f.D01", "--json"};
    // Only join writes the file, and f is still there, so only join needs leave to replace it.
    if (std::string(command) == "join") args.push_back("-f");
    const CliRun r = Cli(args);
    ASSERT_EQ(r.status, 0) << command << r.err;
    const Json j = Json::Parse(r.out);
    EXPECT_EQ(j["command"].s, command);
    EXPECT_EQ(j["size"].n, 2500) << command;
    EXPECT_EQ(j["level"].s, "zlib-fast") << command;
    EXPECT_EQ(j["pieces"].items.size(), s["pieces"].items.size()) << command;
    // The fields about checking are asked only of the commands that read the data through.
    if (std::string(command) != "info") {
      EXPECT_TRUE(j["checksums"].b);
      EXPECT_GE(j["blocks_checked"].n, 1);
    }
  }
  EXPECT_TRUE(Get("f") == content);

  // A failure is an object too, with what is missing.
  ASSERT_EQ(::unlink(Path("f.D02").c_str()), 0);
  const CliRun missing = Cli({"test", "f.D01", "--json"});
  EXPECT_EQ(missing.status, JoinPieceMissing);
  const Json m = Json::Parse(missing.out);
  // A program that reads the output needs no second way to read errors: the object is complete,
  // carries the same status as the process, and lists the missing pieces as separate entries
  // instead of a sentence.
  EXPECT_FALSE(m["ok"].b);
  EXPECT_EQ(m["exit_status"].n, JoinPieceMissing);
  ASSERT_EQ(m["missing"].items.size(), 1u);
  EXPECT_EQ(m["missing"].items[0].s, "f.D02");

  // Names that are not UTF-8 and need escapes still give valid JSON.
  const std::string odd = "odd\"\\\n\xff.bin";
  Put(odd, "x");
  const CliRun oddSplit = Cli({"split", odd, "--json"});
  ASSERT_EQ(oddSplit.status, 0) << oddSplit.err;
  EXPECT_EQ(Json::Parse(oddSplit.out)["source"].s, "odd\"\\\n\xef\xbf\xbd.bin");
}

// Words that depend on what is said of a set: a stored set is called
// stored, not compressed, by every command; a count of one takes the
// singular (one piece, one recovery piece, one byte), in both languages.
TEST_F(CliTest, StoredSetsAndCountsInWords) {
  // Level "none" sets the header's compressed flag, since the data is in a container, yet nothing
  // has been packed. A message drawn from the flag alone would say the wrong thing, so the words
  // and the flag are checked separately.
  Put("s", Random(3000));
  const CliRun split = Cli({"split", "s", "--level=none", "--block-bytes=1000"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_NE(split.out.find("Compressed : stored (not compressed)\n"), std::string::npos) << split.out;
  EXPECT_EQ(split.out.find("[YES]"), std::string::npos) << split.out;
  EXPECT_NE(Cli({"info", "s.D01"}).out.find("Compressed:  stored (not compressed)\n"), std::string::npos);
  EXPECT_NE(Cli({"info", "s.D01"}, "", {"LANG=es_ES.UTF-8"}).out.find("Comprimido:       almacenado (sin comprimir)"),
            std::string::npos);
  for (const char* command : {"split", "join", "test", "info"}) {
    std::vector<std::string> args = {command, std::string(command) == "split" ? "s" : "s.D01", "--json"};
    if (std::string(command) == "split") args.push_back("--level=none");
    if (std::string(command) == "join") args.push_back("-f");
    const Json j = Json::Parse(Cli(args).out);
    EXPECT_TRUE(j["stored"].b) << command;
    EXPECT_TRUE(j["compressed"].b) << command;  // the header's flag, as it stands
  }
  const CliRun join = Cli({"join", "s.D01", "-f"}, "", {"LANG=es_ES.UTF-8"});
  EXPECT_NE(join.out.find("Comprimido : almacenado (sin comprimir)\n"), std::string::npos) << join.out;
  // The same noise at a packing level is no longer called stored: the level decides, not whether
  // the data became any smaller.
  ASSERT_EQ(Cli({"split", "s", "-q", "--level=zlib-fast"}).status, 0);
  EXPECT_FALSE(Json::Parse(Cli({"info", "s.D01", "--json"}).out)["stored"].b);

  // One of each: a one-byte file in one piece, one recovery piece.
  Put("one", "x");
  // One byte and the 17-byte header make a single piece of 18 bytes, the smallest set that holds
  // data. With one recovery piece as well, every count in the messages is one.
  const CliRun one = Cli({"split", "one", "--recovery=1"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("Recovery piece: one.R01, any 1 missing or damaged piece (data or recovery) can be "
                         "rebuilt\n"),
            std::string::npos)
      << one.out;
  EXPECT_NE(Cli({"test", "one.D01"}).out.find("(1 data piece, 1 recovery piece, checked against"), std::string::npos);
  const CliRun info = Cli({"info", "one.D01"});
  for (const char* line : {"Source size: 1 byte\n", "Recovery:    1 piece (1 present)", "  one.D01  18 bytes\n"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
  const CliRun spanish = Cli({"test", "one.D01"}, "", {"LANG=es_ES.UTF-8"});
  EXPECT_NE(spanish.out.find("(1 pieza de datos, 1 pieza de recuperación"), std::string::npos) << spanish.out;
  EXPECT_NE(Cli({"split", "one", "--recovery=1"}, "", {"LANG=es_ES.UTF-8"})
                .out.find("Pieza de recuperación: one.R01, se puede reconstruir 1 pieza cualquiera"),
            std::string::npos);
}

// What the commands say when they fail or warn, in English and in Spanish:
// usage errors, files the system refuses, damaged sets, and the checks and
// repairs with recovery pieces. Each row damages a set of its own, runs one
// command in both languages, and looks for the same texts in each (and for
// no English in the Spanish run).
TEST_F(CliTest, MessagesInBothLanguages) {
  // Recovery pieces of another set: other.bin.R01 and .R02.
  Put("other.bin", std::string(5000, 'o'));
  ASSERT_EQ(Cli({"split", "other.bin", "--block-bytes=1000", "--recovery=2", "-q"}).status, 0);
  // Flips one bit of byte 100. That is behind the 17-byte header, so the piece is still taken for
  // what its name says and only its content is wrong. The file must be longer than 100 bytes.
  const auto flip = [this](const std::string& name) {
    std::string c = Get(name);
    c[100] = static_cast<char>(c[100] ^ 1);
    Put(name, c);
  };
  // Recovery pieces whose record of piece 3 is wrong, signed anew.
  const auto forgeThirdRecord = [this](const std::string& name) {
    std::string bytes = Get(name);
    auto h = recovery::ReadRecoveryHeader(Path(name));
    ASSERT_TRUE(h);
    // Index 2 is piece 3. The header is encoded again at the same length and put back in place, so
    // the recovery data behind it does not move. The lie has to be the same in every recovery
    // piece of the set, or they would disagree about the set and give another message.
    h->DataHashes[2].fill(0x11);
    std::vector<uint8_t> head(h->EncodedLength());
    h->EncodeTo(head.data());
    bytes.replace(0, head.size(), reinterpret_cast<const char*>(head.data()), head.size());
    Put(name, bytes);
  };
  // A row either makes a set first or, with empty options, gives the command the plain source
  // file. `damage` may be empty as well, when the arguments alone are the trouble.
  struct Case {
    const char* what;
    std::size_t size;                  // of the source sN.bin
    std::vector<std::string> made;     // the split's options ({}: no set made)
    std::function<void(const std::string&)> damage;  // given "sN.bin"
    std::vector<std::string> command;  // the first piece or the source follows
    int status;
    std::vector<std::string> english, spanish;  // in stderr, in this order of rows
  };
  // Some messages carry figures that follow from the sizes. 200000 + 17 bytes in blocks of 100
  // make 2001 pieces; the message's 401 groups with 250 recovery pieces each come to 100250.
  // 1200017 bytes in blocks of 18 make 66668 pieces, above the 65535 allowed.
  const std::vector<Case> cases = {
      {"join, lost pieces beyond repair", 5000, {"--block-bytes=1000", "--recovery=1"},
       [this](const std::string& s) {
         ::unlink(Path(s + ".D02").c_str());
         ::unlink(Path(s + ".D03").c_str());
       },
       {"join"}, 51,
       {"because a file is missing", "bad pieces:", ".D02: missing", ".D03: missing",
        "the set has 2 bad pieces; its recovery pieces rebuild at most 1"},
       {"por que falta un archivo", "piezas defectuosas:", ".D02: falta", ".D03: falta",
        "el conjunto tiene 2 piezas defectuosas; sus piezas de recuperación reconstruyen 1 como máximo"}},
      {"join, damaged pieces beyond repair", 5000, {"--block-bytes=1000", "--recovery=1"},
       [&](const std::string& s) {
         // Two damaged pieces against a single recovery piece, one more than can be rebuilt.
         flip(s + ".D02");
         flip(s + ".D04");
       },
       {"join"}, 1,
       {"the set is damaged and its recovery pieces cannot rebuild it:", ".D02: damaged (does not match its checksum)",
        ".D04: damaged"},
       {"el conjunto está dañado y sus piezas de recuperación no pueden reconstruirlo:",
        ".D02: dañada (no coincide con su suma de control)", ".D04: dañada"}},
      {"join, a rebuilt piece that matches no record", 5000, {"--block-bytes=1000", "--recovery=2"},
       [&](const std::string& s) {
         // Piece 3 itself is untouched. Its record is wrong, so it is taken for damaged and
         // rebuilt from the others; the result again differs from the record, and the join must
         // stop instead of writing it.
         forgeThirdRecord(s + ".R01");
         forgeThirdRecord(s + ".R02");
       },
       {"join"}, 1, {".D03: the rebuilt piece does not match its recorded checksum, so it was not written"},
       {".D03: la pieza reconstruida no coincide con su suma de control registrada, así que no se escribió"}},
      {"repair, nothing to check", 3000, {"--block-bytes=1000"}, nullptr, {"repair"}, 1,
       {"the set has no recovery pieces (NAME.R01, ...) and no checksum file; nothing can be checked or rebuilt"},
       {"el conjunto no tiene piezas de recuperación (NOMBRE.R01, ...) ni archivo de sumas de control"}},
      {"test, recovery pieces of another set", 5000, {"--block-bytes=1000", "--recovery=1"},
       [this](const std::string& s) { Put(s + ".R01", Get("other.bin.R01")); }, {"test"}, 1,
       {"note: the recovery pieces s5.bin.R* disagree about the set", "s5.bin.R01: damaged"},
       {"nota: las piezas de recuperación s5.bin.R* no concuerdan sobre el conjunto", "s5.bin.R01: dañada"}},
      {"test, one recovery piece of another set", 5000, {"--block-bytes=1000", "--recovery=2"},
       [this](const std::string& s) { Put(s + ".R02", Get("other.bin.R02")); }, {"test"}, 1,
       {"s6.bin.R02: a recovery piece of another set; not used"},
       {"s6.bin.R02: una pieza de recuperación de otro conjunto; no se usa"}},
      {"test, a checksum file that matches no piece", 3000, {"--block-bytes=1000", "--checksums"},
       [this](const std::string& s) {
         std::string sums = Get(s + ".sha256");
         // The first digit of every line is overwritten, which spoils the digests but leaves the
         // names and the form of the file intact. After the last line end the position equals the
         // size and the loop ends.
         for (std::size_t line = 0; line < sums.size(); line = sums.find('\n', line) + 1) sums[line] = '0';
         Put(s + ".sha256", sums);
       },
       {"test"}, 1, {"s7.bin.D01: damaged (does not match its checksum)", "s7.bin.D04: damaged"},
       {"s7.bin.D01: dañada (no coincide con su suma de control)", "s7.bin.D04: dañada"}},
      {"split, too many recovery pieces", 200000, {}, nullptr, {"split", "--block-bytes=100", "--recovery=250"}, 1,
       {"too many recovery pieces asked for: 250 in each of 401 groups make 100250"},
       {"se han pedido demasiadas piezas de recuperación: 250 en cada uno de 401 grupos son 100250"}},
      {"split, a set too large for recovery pieces", 1200000, {}, nullptr,
       {"split", "--block-bytes=18", "--recovery=1"}, 1,
       {"recovery pieces cover sets of at most 65535 pieces; this set would have 66668"},
       {"las piezas de recuperación cubren conjuntos de 65535 piezas como máximo; este conjunto tendría 66668"}},
      {"join, recovery pieces of another set", 5000, {"--block-bytes=1000", "--recovery=1"},
       [this](const std::string& s) { Put(s + ".R01", Get("other.bin.R01")); }, {"join", "--force"}, 0,
       {"note: the recovery pieces s10.bin.R* disagree about the set"},
       {"nota: las piezas de recuperación s10.bin.R* no concuerdan sobre el conjunto"}},
      {"usage, an unknown option", 10, {}, nullptr, {"split", "--bogus"}, 2,
       {"partexa-cli: unknown option for split: --bogus\nTry 'partexa-cli split --help'.\n"},
       {"partexa-cli: opción desconocida para split: --bogus\nPruebe 'partexa-cli split --help'.\n"}},
      {"usage, a bad value", 10, {}, nullptr, {"split", "--recovery=0"}, 2,
       {"--recovery takes a count of pieces per group (1 to 254) or a percentage (1% to 100%): 0"},
       {"--recovery admite un número de piezas por grupo (de 1 a 254) o un porcentaje (del 1% al 100%): 0"}},
      {"usage, an option of another command", 10, {}, nullptr, {"join", "--level"}, 2,
       {"unknown option for join: --level"}, {"opción desconocida para join: --level"}},
      {"a file the system refuses", 3000, {}, nullptr, {"split", "--output-dir=/proc"}, 1,
       {".bin.D01: cannot create: "}, {".bin.D01: no se puede crear: "}},
      {"not a regular file", 10, {}, [this](const std::string& s) {
         ::unlink(Path(s).c_str());
         ::mkdir(Path(s).c_str(), 0700);
       },
       {"split"}, 1, {"s15.bin: not a regular file"}, {"s15.bin: no es un archivo normal"}},
      {"names that differ only in case", 3000, {"--block-bytes=1000"}, [this](const std::string& s) {
         // After this there are two candidates for piece 2, neither with the exact name: one all
         // in capitals and one with a small d. Choosing between them would be a guess, so the join
         // has to refuse.
         Put("S16.BIN.D02", Get(s + ".D02"));
         ASSERT_EQ(::rename(Path(s + ".D02").c_str(), Path(s + ".d02").c_str()), 0);
       },
       {"join"}, 1, {"s16.bin.D02: several files have this name without regard to case", "keep only one of them"},
       {"s16.bin.D02: varios archivos tienen este nombre sin distinguir mayúsculas de minúsculas",
        "deje solo uno de ellos"}},
      {"a truncated last piece", 3000, {"--block-bytes=1000"}, [this](const std::string& s) {
         // 3017 bytes make three full pieces and a last one of 17, here cut to 10. The header's
         // count is still met, so only the total length can show the loss.
         ASSERT_EQ(::truncate(Path(s + ".D04").c_str(), 10), 0);
       },
       {"join"}, 1, {"s17.bin.D04: the set is incomplete: its 4 pieces hold"},
       {"s17.bin.D04: el conjunto está incompleto: sus 4 piezas contienen"}},
      {"a damaged block", 5000, {"--block-bytes=1000", "--level=zlib-fast"}, [&](const std::string& s) {
         // This set has neither recovery pieces nor a checksum file. The damage shows only when
         // the block is unpacked, and as the one block runs through all six pieces, the message
         // can name no more than that range.
         flip(s + ".D03");
       },
       {"test"}, 1, {"s18.bin.D01: block 1 of 1 (in s18.bin.D01 to s18.bin.D06) is damaged: "},
       {"s18.bin.D01: bloque 1 de 1 (de s18.bin.D01 a s18.bin.D06) está dañado: "}},
      {"a packed set whose data is no container", 5000, {"--block-bytes=1000", "--level=zlib-fast"},
       [this](const std::string& s) {
         std::string c = Get(s + ".D01");
         // The set's own header stays sound and still says compressed; only the first byte after
         // it changes.
         c[HeaderSize] = static_cast<char>(c[HeaderSize] ^ 0x20);  // the container's signature
         Put(s + ".D01", c);
       },
       {"test"}, 1, {"s19.bin.D01: the set's data is not a container although the set says it is compressed"},
       {"s19.bin.D01: los datos del conjunto no son un contenedor aunque el conjunto dice estar comprimido"}},
      {"a block too small", 3000, {}, nullptr, {"split", "--block-bytes=10"}, 1,
       {"invalid block size 10 bytes: a block holds the 17-byte header"},
       {"tamaño de bloque no válido, 10 bytes: un bloque contiene la cabecera de 17 bytes"}},
      {"a password too long", 3000, {}, [this](const std::string&) { Put("pw", "abcdefghijklmnopqrstu\n"); },
       {"split", "--level=zlib-fast", "--password-file=pw"}, 1,
       {"the password is 21 characters long; at most 16 are allowed"},
       {"la contraseña tiene 21 caracteres; se permiten 16 como máximo"}},
  };
  int row = 0;
  for (const Case& c : cases) {
    // The files are numbered by row, and several expected texts contain that number, such as
    // s5.bin or s17.bin. A row added or removed in the middle shifts the names of all rows after
    // it, so their texts must be changed as well.
    const std::string stem = "s" + std::to_string(++row) + ".bin";
    Put(stem, Random(c.size));
    if (!c.made.empty()) {
      // When a set is made, its source is removed afterwards. A join then has a free target, and a
      // file found at the end can only have been written by the command under test.
      std::vector<std::string> split = {"split", stem, "-q"};
      split.insert(split.end(), c.made.begin(), c.made.end());
      ASSERT_EQ(Cli(split).status, 0) << c.what;
      ::unlink(Path(stem).c_str());
    }
    if (c.damage) c.damage(stem);
    std::vector<std::string> args = c.command;
    // The file goes right behind the command's name and before its options, so a row lists only
    // the words that matter to it.
    args.insert(args.begin() + 1, c.made.empty() ? stem : stem + ".D01");
    const CliRun english = Cli(args, "", {"LC_ALL=C.UTF-8"});
    // Both runs meet the same files, so the first must leave the damage as it is. The one row
    // whose join succeeds uses --force, because its second run finds the file the first has
    // written.
    const CliRun spanish = Cli(args, "", {"LANG=es_ES.UTF-8"});
    EXPECT_EQ(english.status, c.status) << c.what << "\n" << english.err;
    EXPECT_EQ(spanish.status, c.status) << c.what << "\n" << spanish.err;
    for (const std::string& text : c.english) {
      EXPECT_NE(english.err.find(text), std::string::npos) << c.what << ": " << text << "\n" << english.err;
      // A text left untranslated would appear in the Spanish run just as in the English one, and
      // would be caught here even if the Spanish texts were also present.
      EXPECT_EQ(spanish.err.find(text), std::string::npos) << c.what << ": English in Spanish\n" << spanish.err;
    }
    for (const std::string& text : c.spanish)
      EXPECT_NE(spanish.err.find(text), std::string::npos) << c.what << ": " << text << "\n" << spanish.err;
    // No class or function of the layers below speaks to the user.
    for (const CliRun* run : {&english, &spanish}) {
      for (const char* name : {"TPLX", "TCipher", "EPLX", "Stream read error", "LoadBlock"})
        EXPECT_EQ(run->err.find(name), std::string::npos) << c.what << ": " << run->err;
    }
    // Nothing is written on failure: no rebuilt file, no pieces.
    if (c.status != 0 || c.command.front() != "join") {
      EXPECT_FALSE(FileExists(Path(c.made.empty() ? stem + ".D01" : stem))) << c.what;
    }
  }
}

// Asking for help is a success and goes to standard output, where it can be piped into a pager.
TEST_F(CliTest, HelpAndVersion) {
  const CliRun help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("partexa-cli split SOURCE"), std::string::npos);
  // The exit statuses, a cancelled run's among them.
  for (const char* status : {"53 wrong", "2 wrong usage", "130 SIGINT", "143 SIGTERM", "129 SIGHUP"})
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  // A command's help, in every form, lists that command's options only.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"split", "--help"}, {"split", "-h"}, {"help", "split"}, {"split", "f", "--size=1", "--help"}}) {
    // In the last form the other arguments would make a valid split, but --help comes before them:
    // the usage is printed with status 0, although no file named f exists.
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out.rfind("Usage: partexa-cli split SOURCE", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--block-bytes=N"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("or a preset: fat32 (4 GiB - 1 byte), cd (700 MiB)"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Cli({"info", "--help"}).out.find("--level"), std::string::npos);
  // Help for a command that does not exist is a usage error, not the general help.
  EXPECT_EQ(Cli({"help", "cut"}).status, 2);
  const CliRun version = Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("partexa-cli ", 0), 0u);
}

// The help in both languages: the recovery commands and options are there,
// and in Spanish no sentence of the English help is left.
TEST_F(CliTest, HelpInBothLanguages) {
  // The expected texts are parts of single lines, because the help is broken into lines by hand.
  // Wrapping a paragraph differently in either language can separate the words of a row.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> english, spanish;  // each on one line of the help
  };
  const std::vector<Case> cases = {
      {{"--help"},
       {"repair  rebuild a set's missing and damaged pieces", "Run 'partexa-cli COMMAND --help'"},
       {"repair  reconstruye las piezas que faltan o están dañadas", "Ejecute 'partexa-cli ORDEN --help'",
        "  partexa-cli repair FIRST_PIECE [OPCIÓN]..."}},
      {{"split", "--help"},
       {"--checksums           also write SOURCE.sha256", "--recovery=N|P%       also write recovery pieces",
        "pieces: the guarantee then holds in each group."},
       {"--checksums           escribe también SOURCE.sha256",
        "--recovery=N|P%       escribe también piezas de recuperación", "garantía vale entonces en cada grupo."}},
      {{"join", "--help"},
       {"--no-repair           check the pieces, but rebuild none: damage",
        "the join). When they cannot be, the join fails and names every bad piece."},
       {"--no-repair           comprueba las piezas, pero no reconstruye",
        "la unión falla y nombra todas las piezas defectuosas."}},
      {{"test", "--help"},
       {"the recovery pieces can rebuild them, and the status is 0 only when every"},
       {"de recuperación pueden reconstruirlas, y el estado de salida es 0 solo si"}},
      {{"repair", "--help"},
       {"data pieces are sound, the recovery pieces are made anew. What is rebuilt",
        "-o, --output-dir=DIR"},
       {"están intactas, las piezas de recuperación se hacen de nuevo. Lo", "-o, --output-dir=DIR"}},
  };
  for (const Case& c : cases) {
    const CliRun english = Cli(c.args, "", {"LC_ALL=C.UTF-8"});
    const CliRun spanish = Cli(c.args, "", {"LANG=es_ES.UTF-8"});
    ASSERT_EQ(english.status, 0);
    ASSERT_EQ(spanish.status, 0);
    for (const std::string& text : c.english) EXPECT_NE(english.out.find(text), std::string::npos) << text;
    for (const std::string& text : c.spanish) EXPECT_NE(spanish.out.find(text), std::string::npos) << text;
    // Every English line with a sentence (a word and a blank after it) is
    // translated; option names, level lists and usage lines are the same.
    std::size_t start = 0;
    // Goes through the English help line by line; each turn starts just after the line end found
    // before. A line with an English article, "of" or "and" between blanks counts as a sentence
    // and must not appear in the Spanish help. This also covers sentences that no row above lists,
    // so a new line of help without a translation fails the test.
    for (std::size_t end; (end = english.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = english.out.substr(start, end - start);
      const bool sentence = line.find(" the ") != std::string::npos || line.find(" a ") != std::string::npos ||
                            line.find(" of ") != std::string::npos || line.find(" and ") != std::string::npos;
      if (sentence) {
        EXPECT_EQ(spanish.out.find(line), std::string::npos) << c.args[0] << ": " << line;
      }
    }
  }
}

}  // namespace
}  // namespace partexa
