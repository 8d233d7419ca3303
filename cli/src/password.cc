#include "password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common.h"
#include "partexa/platform/memory.h"

namespace partexa::cli {

Secret::~Secret() { SecureWipe(text); }

namespace {

// Longest line taken as a password: more than any set accepts.
constexpr std::size_t kMaxPasswordLine = 4096;

// Reads one line from `fd` without its line end (LF or CR LF). False when
// nothing at all could be read; `tooLong` when the line is too long.
bool ReadLine(int fd, Secret& line, bool& tooLong) {
  line.text.clear();
  tooLong = false;
  bool any = false;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    if (line.text.size() >= kMaxPasswordLine) {
      tooLong = true;
      continue;
    }
    line.text.push_back(c);
  }
  c = 0;
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  return any;
}

}  // namespace

bool PasswordOptionGiven(const ParsedOptions& options) {
  return options.Has("password-file") || options.Has("password-stdin") || options.Has("ask-password");
}

std::optional<std::string> AskOnTerminal(const char* question) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool canHide = ::tcgetattr(tty, &saved) == 0;
  if (canHide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  const std::string prompt = question;
  if (::write(tty, prompt.data(), prompt.size()) < 0) {
    // Asked all the same: the answer is still read.
  }
  Secret answer;
  bool tooLong = false;
  const bool got = ReadLine(tty, answer, tooLong);
  if (canHide) ::tcsetattr(tty, TCSAFLUSH, &saved);
  ::close(tty);
  if (!got) return std::nullopt;
  std::string result(answer.text);  // a copy: the original is wiped
  return result;
}

int ReadPassword(const ParsedOptions& options, bool confirm, Secret& password, bool& given) {
  given = false;
  bool tooLong = false;
  if (const std::optional<std::string> file = options.Value("password-file")) {
    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      PrintError(*file + ": cannot open the password file: " + std::strerror(errno));
      return kExitFailure;
    }
    ReadLine(fd, password, tooLong);
    ::close(fd);
  } else if (options.Has("password-stdin")) {
    ReadLine(STDIN_FILENO, password, tooLong);
  } else if (options.Has("ask-password")) {
    std::optional<std::string> first = AskOnTerminal("Password: ");
    if (!first) {
      PrintError("--ask-password: no terminal to ask on, or no answer given");
      return kExitFailure;
    }
    password.text = *first;
    SecureWipe(*first);
    if (confirm) {
      std::optional<std::string> again = AskOnTerminal("Password again: ");
      const bool same = again && *again == password.text;
      if (again) SecureWipe(*again);
      if (!same) {
        PrintError("the passwords typed do not match");
        return kExitFailure;
      }
    }
  } else {
    return -1;
  }
  if (tooLong) {
    PrintError("the password line is too long");
    return kExitFailure;
  }
  given = true;
  return -1;
}

std::optional<std::string> CliPasswordPrompt::Ask() {
  if (hasGiven_) return given_.text;
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  return AskOnTerminal("This set has a password. Password: ");
}

}  // namespace partexa::cli
